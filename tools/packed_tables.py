"""The two large tables as the library stores them: each record compressed on its own
(tools/packed_record.py), so that the library decodes only the records a process reads.

removal_xs: the grid table of tools/blob.py at version 2. Header and row directory as in
version 1, except that a row's last two words are the byte offset and size of its packed
record (grid then values, both exact) instead of the offsets of its doubles; the header's
data_offset and data_count give the records area and its size in bytes.

gamma: the table of tools/gamma_blob.py cut into one record per nuclide (from its name
length word to the word before the next nuclide), its cross sections, multiplicities and
spectrum values stored as float32, every count, energy and grid exact:

    b"DRVGAMP1", nuclide count (u64)
    per nuclide, in byte order of names: name offset, name length, record offset,
        record size (bytes), record words (5 x u64, offsets from the start of the blob)
    names, zero-padded to a multiple of 8
    packed records

Standard library only, as tools/embed.py.
"""

import re
import struct

# Part of the package `tools` when a test imports it; beside embed.py, run by its path, at
# build time.
if __package__:
    from . import packed_record
else:
    import packed_record

GRID_MAGIC = b"DRVKGRID"
GRID_HEADER = struct.Struct("<8sIIQQQQ")
GRID_ROW = struct.Struct("<5Q")
PACKED_GRID_VERSION = 2

GAMMA_MAGIC = b"DRVGAM01"
PACKED_GAMMA_MAGIC = b"DRVGAMP1"
GAMMA_HEADER_WORDS = 6  # magic, nuclide count, four totals
DIRECTORY_ENTRY = struct.Struct("<5Q")


class Malformed(ValueError):
    """The dense table does not have the layout its magic promises."""


def _pad8(n):
    return (n + 7) // 8 * 8


def grid_records(raw):
    """(record, runs) of each row of a version 1 grid table (checked by the caller): its
    grid then its values, all exact."""
    count = GRID_HEADER.unpack_from(raw)[2]
    records = []
    for r in range(count):
        _, _, points, grid_off, value_off = GRID_ROW.unpack_from(
            raw, GRID_HEADER.size + r * GRID_ROW.size)
        record = raw[grid_off:grid_off + 8 * points] + raw[value_off:value_off + 8 * points]
        records.append((record, [(2 * points, 0)]))
    return records


def pack_grid_table(raw):
    """Version 1 grid table (checked by the caller) -> version 2, one packed record per row."""
    _, _, count, keys_offset, keys_size, _, _ = GRID_HEADER.unpack_from(raw)
    records, directory = [], []
    records_offset = _pad8(keys_offset + keys_size)
    position = records_offset
    for r, (record, runs) in enumerate(grid_records(raw)):
        key_off, key_len, points, _, _ = GRID_ROW.unpack_from(
            raw, GRID_HEADER.size + r * GRID_ROW.size)
        packed = packed_record.pack_record(record, runs)
        directory.append(GRID_ROW.pack(key_off, key_len, points, position, len(packed)))
        records.append(packed)
        position += len(packed)
    head = GRID_HEADER.pack(GRID_MAGIC, PACKED_GRID_VERSION, count, keys_offset, keys_size,
                            records_offset, position - records_offset)
    keys = raw[keys_offset:keys_offset + keys_size]
    return (head + b"".join(directory) + keys + bytes(records_offset - keys_offset - keys_size)
            + b"".join(records))


class _Runs:
    """(exact, single) word counts of a record, in order, as it is walked."""

    def __init__(self):
        self.runs = []

    def add(self, n, single):
        """A run is exact words then single words: single words extend the last run,
        exact words extend it only while it has no single words."""
        if n == 0:
            return
        if single:
            if self.runs:
                self.runs[-1][1] += n
            else:
                self.runs.append([0, n])
        elif self.runs and self.runs[-1][1] == 0:
            self.runs[-1][0] += n
        else:
            self.runs.append([n, 0])


def gamma_records(raw):
    """(name, first word, end word, runs) of each nuclide record of a dense gamma table."""
    if raw[:8] != GAMMA_MAGIC:
        raise Malformed(f"does not start with {GAMMA_MAGIC.decode()}")
    if len(raw) % 8 or len(raw) < 8 * GAMMA_HEADER_WORDS:
        raise Malformed(f"{len(raw)} bytes, not a whole header and whole words")
    words = len(raw) // 8
    pos = GAMMA_HEADER_WORDS

    def word():
        nonlocal pos
        if pos >= words:
            raise Malformed("the table ends inside a record")
        pos += 1
        return struct.unpack_from("<Q", raw, 8 * (pos - 1))[0]

    def take(n, runs, single=False):
        nonlocal pos
        if n > words - pos:
            raise Malformed("an array runs past the end of the table")
        pos += n
        runs.add(n, single)

    def counted(runs):
        n = word()
        runs.add(1, False)
        return n

    def yield_terms(runs, reactions):
        for _ in range(counted(runs)):
            if counted(runs) > reactions:
                raise Malformed("a yield term names a reaction the nuclide does not have")
            n = counted(runs)
            take(n, runs)
            take(n, runs, single=True)

    count = struct.unpack_from("<Q", raw, 8)[0]
    records = []
    for _ in range(count):
        start = pos
        runs = _Runs()
        length = counted(runs)
        name = raw[8 * pos:8 * pos + length]
        take((length + 7) // 8, runs)
        if not re.fullmatch(rb"[A-Za-z0-9_]+", name):
            raise Malformed(f"unexpected nuclide name {name!r}")
        if records and not records[-1][0] < name:
            raise Malformed(f"nuclide {name!r} out of byte order")
        reactions = counted(runs)
        for _ in range(reactions):
            n = counted(runs)
            take(n, runs)
            take(n, runs, single=True)
        for _ in range(counted(runs)):  # lines
            take(1, runs)  # photon energy
            yield_terms(runs, reactions)
        for _ in range(counted(runs)):  # continuum components
            yield_terms(runs, reactions)
            for _ in range(counted(runs)):  # spectra
                take(1, runs)  # incident energy
                n = counted(runs)
                take(n, runs)
                take(n, runs, single=True)
        records.append((name, start, pos, [tuple(r) for r in runs.runs]))
    if pos != words:
        raise Malformed("bytes left after the last nuclide")
    return records


def pack_gamma_table(raw):
    """Dense gamma table -> the per-nuclide packed form above."""
    records = gamma_records(raw)
    names = b"".join(name + bytes(-len(name) % 8) for name, _, _, _ in records)
    names_offset = 16 + DIRECTORY_ENTRY.size * len(records)
    position = names_offset + len(names)
    directory, packed = [], []
    name_pos = names_offset
    for name, start, end, runs in records:
        p = packed_record.pack_record(raw[8 * start:8 * end], runs)
        directory.append(DIRECTORY_ENTRY.pack(name_pos, len(name), position, len(p), end - start))
        packed.append(p)
        name_pos += _pad8(len(name))
        position += len(p)
    return (PACKED_GAMMA_MAGIC + struct.pack("<Q", len(records)) + b"".join(directory) + names
            + b"".join(packed))


def stored_records(stored):
    """The packed records of either stored table, in order."""
    if stored[:8] == PACKED_GAMMA_MAGIC:
        count = struct.unpack_from("<Q", stored, 8)[0]
        entries = (DIRECTORY_ENTRY.unpack_from(stored, 16 + k * DIRECTORY_ENTRY.size)
                   for k in range(count))
        return [stored[off:off + size] for _, _, off, size, _ in entries]
    count = GRID_HEADER.unpack_from(stored)[2]
    entries = (GRID_ROW.unpack_from(stored, GRID_HEADER.size + r * GRID_ROW.size)
               for r in range(count))
    return [stored[off:off + size] for _, _, _, off, size in entries]
