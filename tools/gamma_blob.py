"""Binary layout of the secondary-photon production table (data/gamma.bin.xz), read in
place by src/core/gamma_data.cpp.

Every field is one little-endian 8-byte word (u64 or IEEE double), so every double sits
on an 8-byte boundary of the blob:

    b"DRVGAM01"
    nuclide count, then the totals of yield terms, lines, components and spectra
    per nuclide, in byte order of names:
        name length, name bytes (ASCII) zero-padded to a multiple of 8
        reaction count; per reaction: n, grid[n] (eV), cross section[n] (barns)
        line count; per line (ascending energy): photon energy (eV), yield
        component count; per component: yield, spectrum count,
            per spectrum (ascending incident energy): incident energy (eV), n,
            photon energies[n] (eV, from 0), values[n] (per eV)
    yield: term count; per term: reaction (0 none, else 1-based index into the
        nuclide's reactions), n, grid[n] (eV), values[n]

A term's production cross section is values(E) times, when a reaction is named, the
reaction's cross section at E, both read lin-lin; a yield is the sum of its terms.
"""
from __future__ import annotations

import struct
from dataclasses import dataclass, field

import numpy as np

MAGIC = b"DRVGAM01"


@dataclass
class Term:
    reaction: int | None       # 0-based index into GammaRow.reactions, or None
    grid: np.ndarray
    values: np.ndarray


@dataclass
class SpectrumRow:
    incident_energy: float
    photon_energies: np.ndarray
    values: np.ndarray


@dataclass
class GammaRow:
    name: str
    reactions: list = field(default_factory=list)    # [(grid, xs)]
    lines: list = field(default_factory=list)        # [(energy, [Term])]
    components: list = field(default_factory=list)   # [([Term], [SpectrumRow])]


def _u64(v: int) -> bytes:
    return struct.pack("<Q", v)


def _f64(v: float) -> bytes:
    return struct.pack("<d", float(v))


def _arrays(*arrays) -> bytes:
    n = len(arrays[0])
    if any(len(a) != n for a in arrays):
        raise ValueError("parallel arrays of unequal length")
    return _u64(n) + b"".join(np.ascontiguousarray(a, dtype="<f8").tobytes() for a in arrays)


def _yield(terms, nreactions: int) -> bytes:
    out = [_u64(len(terms))]
    for t in terms:
        if t.reaction is not None and not 0 <= t.reaction < nreactions:
            raise ValueError(f"term names reaction {t.reaction} of {nreactions}")
        out.append(_u64(0 if t.reaction is None else t.reaction + 1))
        out.append(_arrays(t.grid, t.values))
    return b"".join(out)


def pack_gamma_table(rows: list[GammaRow]) -> bytes:
    rows = sorted(rows, key=lambda r: r.name.encode("ascii"))
    names = [r.name for r in rows]
    if len(set(names)) != len(names):
        raise ValueError("duplicate nuclide name")
    totals = [0, 0, 0, 0]
    body = []
    for r in rows:
        name = r.name.encode("ascii")
        body.append(_u64(len(name)) + name + b"\0" * (-len(name) % 8))
        body.append(_u64(len(r.reactions)))
        body.extend(_arrays(g, x) for g, x in r.reactions)
        body.append(_u64(len(r.lines)))
        energies = [e for e, _ in r.lines]
        if energies != sorted(energies):
            raise ValueError(f"{r.name}: line energies not ascending")
        for energy, terms in r.lines:
            body.append(_f64(energy) + _yield(terms, len(r.reactions)))
            totals[0] += len(terms)
        totals[1] += len(r.lines)
        body.append(_u64(len(r.components)))
        for terms, spectra in r.components:
            body.append(_yield(terms, len(r.reactions)) + _u64(len(spectra)))
            totals[0] += len(terms)
            for s in spectra:
                body.append(_f64(s.incident_energy) + _arrays(s.photon_energies, s.values))
            totals[3] += len(spectra)
        totals[2] += len(r.components)
    head = MAGIC + _u64(len(rows)) + b"".join(_u64(t) for t in totals)
    return head + b"".join(body)


class _Words:
    def __init__(self, blob: bytes):
        self.blob = blob
        self.pos = 0

    def u64(self) -> int:
        v = struct.unpack_from("<Q", self.blob, self.pos)[0]
        self.pos += 8
        return v

    def f64(self) -> float:
        v = struct.unpack_from("<d", self.blob, self.pos)[0]
        self.pos += 8
        return v

    def doubles(self, n: int) -> np.ndarray:
        a = np.frombuffer(self.blob, "<f8", n, self.pos)
        self.pos += 8 * n
        return a

    def arrays(self, k: int):
        n = self.u64()
        return [self.doubles(n) for _ in range(k)]

    def terms(self):
        out = []
        for _ in range(self.u64()):
            reaction = self.u64()
            g, v = self.arrays(2)
            out.append(Term(None if reaction == 0 else reaction - 1, g, v))
        return out


def unpack_gamma_table(blob: bytes) -> list[GammaRow]:
    """Inverse of pack_gamma_table (rows in stored order)."""
    if blob[:8] != MAGIC:
        raise ValueError("not a gamma table blob")
    w = _Words(blob)
    w.pos = 8
    count = w.u64()
    for _ in range(4):
        w.u64()
    rows = []
    for _ in range(count):
        n = w.u64()
        name = blob[w.pos:w.pos + n].decode("ascii")
        w.pos += (n + 7) // 8 * 8
        row = GammaRow(name)
        row.reactions = [tuple(w.arrays(2)) for _ in range(w.u64())]
        for _ in range(w.u64()):
            energy = w.f64()
            row.lines.append((energy, w.terms()))
        for _ in range(w.u64()):
            terms = w.terms()
            spectra = []
            for _ in range(w.u64()):
                e_in = w.f64()
                e, v = w.arrays(2)
                spectra.append(SpectrumRow(e_in, e, v))
            row.components.append((terms, spectra))
        rows.append(row)
    if w.pos != len(blob):
        raise ValueError("trailing bytes after the gamma table")
    return rows
