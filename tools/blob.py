"""Binary layout of the keyed grid tables the module embeds, and the deterministic
xz packing of every embedded blob.

Layout (all integers unsigned little-endian, all doubles IEEE little-endian):

    header, 48 bytes
        magic        8 bytes  b"DRVKGRID"
        version      u32      1
        row_count    u32
        keys_offset  u64      byte offset of the keys area
        keys_size    u64      bytes in the keys area (before padding)
        data_offset  u64      byte offset of the doubles area (multiple of 8)
        data_count   u64      doubles in the doubles area
    row directory, row_count entries of 5 x u64 = 40 bytes, rows sorted by key bytes
        key_offset   byte offset of the key, from the start of the blob
        key_length   bytes of the key (ASCII, no terminator)
        point_count  points in the row's grid and values (>= 2)
        grid_offset  byte offset of the grid doubles, from the start of the blob
        value_offset byte offset of the value doubles, from the start of the blob
    keys area, zero-padded to a multiple of 8
    doubles area

Every offset into the doubles area is a multiple of 8, so with the blob placed on an
8-byte boundary the module reads the doubles in place. Rows with identical grids share
one copy of it (the dose tables share one grid among six geometries).
"""

import lzma
import struct

import numpy as np

MAGIC = b"DRVKGRID"
VERSION = 1
HEADER = struct.Struct("<8sIIQQQQ")
ROW = struct.Struct("<QQQQQ")

# xz settings are part of the output: changing them changes the committed bytes. The
# delta filter over 8 bytes subtracts each byte from the same byte of the previous double,
# which turns slowly varying exponents and leading mantissa bytes into runs of small
# numbers; with it the fastest LZMA2 preset packs the tables smaller than preset 9 alone,
# about five times faster. Any xz decoder reads it.
XZ_FILTERS = [{"id": lzma.FILTER_DELTA, "dist": 8}, {"id": lzma.FILTER_LZMA2, "preset": 1}]


def _pad8(n):
    return (n + 7) // 8 * 8


def pack_grid_table(rows):
    """Serialise rows, a mapping {key: (grid, values)} or an iterable of (key, grid, values),
    to the layout above.

    Keys are sorted by their bytes; equal keys, short rows and unequal lengths are errors."""
    triples = ([(k, g, v) for k, (g, v) in rows.items()] if isinstance(rows, dict) else rows)
    items = sorted(((k.encode("ascii"), np.asarray(g, "<f8"), np.asarray(v, "<f8"))
                    for k, g, v in triples), key=lambda r: r[0])
    for (k1, _, _), (k2, _, _) in zip(items, items[1:]):
        if k1 == k2:
            raise ValueError(f"duplicate key {k1!r}")
    for k, g, v in items:
        if g.ndim != 1 or g.shape != v.shape or g.size < 2:
            raise ValueError(f"row {k!r}: grid and values must be equal, 1-D, >= 2 points")

    keys = b"".join(k for k, _, _ in items)
    keys_offset = HEADER.size + ROW.size * len(items)
    data_offset = keys_offset + _pad8(len(keys))

    chunks, offsets_by_bytes, directory = [], {}, []
    key_pos, data_bytes = keys_offset, 0

    def place(arr):
        nonlocal data_bytes
        raw = arr.tobytes()
        if raw in offsets_by_bytes:
            return offsets_by_bytes[raw]
        off = data_offset + data_bytes
        chunks.append(raw)
        data_bytes += len(raw)
        offsets_by_bytes[raw] = off
        return off

    for k, g, v in items:
        grid_off = place(g)
        # values are never shared: two rows with equal values are a coincidence
        val_off = data_offset + data_bytes
        chunks.append(v.tobytes())
        data_bytes += v.nbytes
        directory.append(ROW.pack(key_pos, len(k), g.size, grid_off, val_off))
        key_pos += len(k)

    header = HEADER.pack(MAGIC, VERSION, len(items), keys_offset, len(keys), data_offset,
                         data_bytes // 8)
    return (header + b"".join(directory) + keys + b"\0" * (_pad8(len(keys)) - len(keys))
            + b"".join(chunks))


def unpack_grid_table(blob):
    """Inverse of pack_grid_table: a list of (key, grid, values) in stored order."""
    magic, version, count, keys_off, keys_size, data_off, data_count = HEADER.unpack_from(blob)
    if magic != MAGIC or version != VERSION:
        raise ValueError("not a grid table blob")
    rows = []
    for i in range(count):
        k_off, k_len, n, g_off, v_off = ROW.unpack_from(blob, HEADER.size + i * ROW.size)
        key = bytes(blob[k_off:k_off + k_len]).decode("ascii")
        grid = np.frombuffer(blob, "<f8", n, g_off)
        values = np.frombuffer(blob, "<f8", n, v_off)
        rows.append((key, grid, values))
    return rows


def xz_compress(raw):
    """Deterministic xz: fixed filter chain and check, single-threaded."""
    return lzma.compress(raw, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64, filters=XZ_FILTERS)


def write_xz(path, raw):
    """Write raw as xz to path, leaving the file untouched when its bytes would not change."""
    packed = xz_compress(raw)
    try:
        with open(path, "rb") as f:
            if f.read() == packed:
                return len(packed)
    except FileNotFoundError:
        pass
    with open(path, "wb") as f:
        f.write(packed)
    return len(packed)


def read_xz(path):
    with lzma.open(path, "rb") as f:
        return f.read()
