"""The compressed form of one table record (a row of removal_xs, a nuclide of the gamma
table) in the library, written by tools/embed.py and decoded by src/core/packed_record.cpp
on the record's first read. Standard library only: embed.py runs under the interpreter
being built for, which may have no NumPy.

A record is a sequence of 8-byte little-endian words (counts, energies, values). Packed:

    u32 size of the inflated stream
    zlib stream (RFC 1950) of:
        u32 run count R, then R pairs (u32 exact words, u32 single words)
        the exact words, delta-coded and split into 8 byte planes
        the single words as float32, delta-coded and split into 4 byte planes

Read back, each run is its exact words unchanged and then its single words widened to
double. Delta coding stores each word minus the one before it (as unsigned integers,
wrapping; the first minus 0), so an ascending grid becomes small numbers; the byte planes
(every word's first byte, then every second byte, ...) put the near-constant high bytes
together. Both make the words several times more compressible by zlib.
"""

import struct
import zlib
from array import array

LEVEL = 9
_MASK64 = (1 << 64) - 1
_MASK32 = (1 << 32) - 1


def _delta(words, mask):
    out = array(words.typecode, bytes(len(words) * words.itemsize))
    previous = 0
    for i, w in enumerate(words):
        out[i] = (w - previous) & mask
        previous = w
    return out


def _undelta(words, mask):
    out = array(words.typecode, bytes(len(words) * words.itemsize))
    total = 0
    for i, d in enumerate(words):
        total = (total + d) & mask
        out[i] = total
    return out


def _planes(data, width):
    return b"".join(data[k::width] for k in range(width))


def _unplanes(data, width):
    n = len(data) // width
    out = bytearray(len(data))
    for k in range(width):
        out[k::width] = data[k * n:(k + 1) * n]
    return bytes(out)


def _u64(data):
    words = array("Q")
    words.frombytes(data)
    return words


def _u32(data):
    words = array("I")
    words.frombytes(data)
    return words


def pack_record(record, runs):
    """`record`: the record's bytes (whole 8-byte words); `runs`: (exact, single) word
    counts covering it in order. The single words are doubles rounded to float32."""
    if len(record) % 8:
        raise ValueError("a record is whole 8-byte words")
    exact, single = bytearray(), array("d")
    pos = 0
    for n_exact, n_single in runs:
        exact += record[8 * pos:8 * (pos + n_exact)]
        pos += n_exact
        single.frombytes(record[8 * pos:8 * (pos + n_single)])
        pos += n_single
    if 8 * pos != len(record):
        raise ValueError(f"runs cover {pos} words of a {len(record) // 8}-word record")
    floats = array("f", single)  # rounds to nearest
    head = struct.pack(f"<I{2 * len(runs)}I", len(runs), *(c for run in runs for c in run))
    stream = (head + _planes(_delta(_u64(bytes(exact)), _MASK64).tobytes(), 8)
              + _planes(_delta(_u32(floats.tobytes()), _MASK32).tobytes(), 4))
    return struct.pack("<I", len(stream)) + zlib.compress(stream, LEVEL)


def unpack_record(packed):
    """The record's bytes as the library reads them back (single words widened)."""
    (size,) = struct.unpack_from("<I", packed)
    stream = zlib.decompress(packed[4:])
    if len(stream) != size:
        raise ValueError(f"record inflates to {len(stream)} bytes, not {size}")
    (count,) = struct.unpack_from("<I", stream)
    runs = struct.unpack_from(f"<{2 * count}I", stream, 4)
    n_exact, n_single = sum(runs[0::2]), sum(runs[1::2])
    start = 4 + 8 * count
    if start + 8 * n_exact + 4 * n_single != len(stream):
        raise ValueError("record runs do not match its length")
    exact = _undelta(_u64(_unplanes(stream[start:start + 8 * n_exact], 8)), _MASK64)
    floats = array("f")
    floats.frombytes(_undelta(_u32(_unplanes(stream[start + 8 * n_exact:], 4)), _MASK32).tobytes())
    single = array("d", floats)
    out, e, s = [], 0, 0
    for k in range(count):
        out.append(exact[e:e + runs[2 * k]].tobytes())
        e += runs[2 * k]
        out.append(single[s:s + runs[2 * k + 1]].tobytes())
        s += runs[2 * k + 1]
    return b"".join(out)
