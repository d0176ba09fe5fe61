"""ENDF-6 text reader: files the records of one evaluation by (MF, MT) and parses
CONT / LIST / TAB1 / TAB2 records, with the TAB1 interpolation laws."""
from __future__ import annotations

import lzma
import re
from dataclasses import dataclass, field

import numpy as np

# Exponent sign without an 'E' (Fortran style "1.234567+5", "-2.5-3"): a sign that
# follows a digit or a decimal point.
_BARE_EXPONENT = re.compile(r"(?<=[0-9.])([+-])")


def parse_float(text: str) -> float:
    """One 11-column float field in any of the spellings found in ENDF files:
    '1.234567+5', '2.05394E-5', '15236.9656', '.0010184826'; blank is 0."""
    s = text.replace(" ", "")
    if not s:
        return 0.0
    s = s.replace("D", "E").replace("d", "e")
    if "E" not in s and "e" not in s:
        s = _BARE_EXPONENT.sub(r"E\1", s)
    return float(s)


def parse_int(text: str) -> int:
    s = text.strip()
    return int(s) if s else 0


def parse_floats(fields: list[str]) -> np.ndarray:
    """Many float fields at once (one regex pass instead of one per field)."""
    cleaned = []
    for f in fields:
        s = f.replace(" ", "")
        cleaned.append(s if s else "0")
    joined = " ".join(cleaned).replace("D", "E").replace("d", "e")
    if "E" not in joined and "e" not in joined:
        joined = _BARE_EXPONENT.sub(r"E\1", joined)
    else:
        # mixed spellings: fix only the tokens without an exponent letter
        joined = " ".join(t if ("E" in t or "e" in t) else _BARE_EXPONENT.sub(r"E\1", t)
                          for t in joined.split(" "))
    return np.array(joined.split(" "), dtype=float)


def _fields(line: str) -> list[str]:
    return [line[i:i + 11] for i in range(0, 66, 11)]


# ---------------------------------------------------------------- interpolation

def interpolate_interval(law: np.ndarray, x: np.ndarray, x1, x2, y1, y2) -> np.ndarray:
    """Value at x inside [x1, x2] for ENDF laws 1-6, element-wise.  Log laws fall back
    to lin-lin where a logarithm is undefined (zeros, sign changes), never NaN."""
    x = np.asarray(x, dtype=float)
    dx = x2 - x1
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        zero_width = dx <= 0
        t_lin = np.where(zero_width, 1.0, (x - x1) / np.where(zero_width, 1.0, dx))
        lin = y1 + (y2 - y1) * t_lin
        out = lin.copy()
        out = np.where(law == 1, np.where(x >= x2, y2, y1), out)

        xpos = (x1 > 0) & (x2 > 0) & (x > 0) & ~zero_width
        ypos = (y1 * y2 > 0)
        t_log = np.log(np.where(xpos, x / np.where(xpos, x1, 1.0), 1.0)) / np.where(
            xpos, np.log(np.where(xpos, x2 / np.where(xpos, x1, 1.0), 2.0)), 1.0)
        ratio = np.where(ypos, y2 / np.where(ypos, y1, 1.0), 1.0)
        lnr = np.log(np.abs(ratio))

        m3 = (law == 3) & xpos
        out = np.where(m3, y1 + (y2 - y1) * t_log, out)
        m4 = (law == 4) & ypos & ~zero_width
        out = np.where(m4, y1 * np.exp(t_lin * lnr), out)
        m5 = (law == 5) & ypos & xpos
        out = np.where(m5, y1 * np.exp(t_log * lnr), out)
        # Gamow law with threshold T = 0: y = (A/x) exp(-B/sqrt(x))
        m6 = (law == 6) & ypos & xpos
        if np.any(m6):
            sx1, sx2, sx = np.sqrt(np.abs(x1)), np.sqrt(np.abs(x2)), np.sqrt(np.abs(x))
            denom = 1.0 / np.where(m6, sx1, 1.0) - 1.0 / np.where(m6, sx2, 2.0)
            prod = np.where(m6, (x2 * y2) / np.where(m6, x1 * y1, 1.0), 1.0)
            b = np.log(np.abs(prod)) / np.where(denom != 0, denom, 1.0)
            a = x1 * y1 * np.exp(b / np.where(m6, sx1, 1.0))
            g = (a / np.where(m6, x, 1.0)) * np.exp(-b / np.where(m6, sx, 1.0))
            out = np.where(m6 & (denom != 0), g, out)
        out = np.where(zero_width, y2, out)
    return out


@dataclass
class Tab1:
    """A TAB1 record: y(x) in NBT regions, each with its interpolation law."""
    c1: float
    c2: float
    l1: int
    l2: int
    nbt: list[int]
    interp: list[int]
    x: np.ndarray
    y: np.ndarray

    def laws(self) -> np.ndarray:
        """Interpolation law of each interval j (between points j and j+1)."""
        n = len(self.x)
        j = np.arange(max(n - 1, 0))
        nbt = np.asarray(self.nbt, dtype=np.int64)
        region = np.searchsorted(nbt, j + 2, side="left")
        region = np.minimum(region, len(self.interp) - 1)
        return np.asarray(self.interp, dtype=np.int64)[region]

    def evaluate(self, xs) -> np.ndarray:
        """Values at xs; 0 outside [x_first, x_last]; at a doubled energy the later point."""
        xs = np.atleast_1d(np.asarray(xs, dtype=float))
        x, y = self.x, self.y
        n = len(x)
        if n == 0:
            return np.zeros_like(xs)
        if n == 1:
            return np.where(xs == x[0], y[0], 0.0)
        j = np.searchsorted(x, xs, side="right") - 1
        j = np.clip(j, 0, n - 2)
        out = interpolate_interval(self.laws()[j], xs, x[j], x[j + 1], y[j], y[j + 1])
        return np.where((xs < x[0]) | (xs > x[-1]), 0.0, out)

    def evaluate_left(self, xs) -> np.ndarray:
        """Left limits at xs: at a doubled energy the earlier point, 0 at or below the
        first point (a threshold starts from zero)."""
        xs = np.atleast_1d(np.asarray(xs, dtype=float))
        x, y = self.x, self.y
        n = len(x)
        if n < 2:
            return np.zeros_like(xs)
        j = np.clip(np.searchsorted(x, xs, side="left") - 1, 0, n - 2)
        out = interpolate_interval(self.laws()[j], xs, x[j], x[j + 1], y[j], y[j + 1])
        return np.where((xs <= x[0]) | (xs > x[-1]), 0.0, out)

    def linearize(self, rtol: float = 1e-3, atol: float = 0.0) -> tuple[np.ndarray, np.ndarray]:
        """Points on which lin-lin interpolation reproduces the TAB1 within rtol
        (relative to |y|, plus atol).  Only intervals with laws other than 1 and 2 are
        subdivided; a histogram interval gets a step at its upper end."""
        x, y = self.x, self.y
        if len(x) < 2:
            return x.copy(), y.copy()
        laws = self.laws()
        xs_out = [x[:1]]
        ys_out = [y[:1]]
        for j in range(len(x) - 1):
            x1, x2, y1, y2, law = x[j], x[j + 1], y[j], y[j + 1], laws[j]
            if law == 1 and x2 > x1 and y1 != y2:
                xs_out.append(np.array([x2, x2]))
                ys_out.append(np.array([y1, y2]))
                continue
            if law == 2 or x2 <= x1:
                xs_out.append(np.array([x2]))
                ys_out.append(np.array([y2]))
                continue
            pts = refine_grid(lambda q, law=law, x1=x1, x2=x2, y1=y1, y2=y2:
                              interpolate_interval(np.full(len(q), law), q, x1, x2, y1, y2),
                              np.array([x1, x2]), rtol, atol)
            xs_out.append(pts[1:])
            ys_out.append(interpolate_interval(np.full(len(pts) - 1, law), pts[1:],
                                               x1, x2, y1, y2))
        gx = np.concatenate(xs_out)
        gy = np.concatenate(ys_out)
        gy[-1] = y[-1]
        return gx, gy


def refine_grid(func, seed: np.ndarray, rtol: float, atol: float = 0.0,
                max_passes: int = 60, min_dx_rel: float = 1e-12) -> np.ndarray:
    """Bisect the intervals of an ascending seed grid until lin-lin interpolation of
    func reproduces it at every interval midpoint within rtol·|f| + atol.  func takes an
    array of x and returns values (one array) or a 2-D array (one row per function);
    every row must pass.  Zero-width intervals (steps) are kept as they are."""
    grid = np.asarray(seed, dtype=float)
    vals = np.atleast_2d(func(grid))
    todo = np.ones(len(grid) - 1, dtype=bool)
    for _ in range(max_passes):
        x1, x2 = grid[:-1], grid[1:]
        cand = todo & (x2 - x1 > min_dx_rel * np.abs(x2))
        if not np.any(cand):
            break
        idx = np.nonzero(cand)[0]
        xm = 0.5 * (x1[idx] + x2[idx])
        fm = np.atleast_2d(func(xm))
        lin = 0.5 * (vals[:, idx] + vals[:, idx + 1])
        err = np.abs(fm - lin) > rtol * np.abs(fm) + atol
        bad = np.any(err, axis=0)
        if not np.any(bad):
            break
        bi = idx[bad]
        # insert the midpoints of failed intervals; both halves stay on the to-do list
        grid = np.insert(grid, bi + 1, xm[bad])
        vals = np.insert(vals, bi + 1, fm[:, bad], axis=1)
        new_todo = np.zeros(len(grid) - 1, dtype=bool)
        shifted = bi + np.arange(len(bi))
        new_todo[shifted] = True
        new_todo[shifted + 1] = True
        todo = new_todo
    return grid


# ---------------------------------------------------------------- records

class Reader:
    """Cursor over the lines of one section."""

    def __init__(self, lines: list[str]):
        self.lines = lines
        self.pos = 0

    def at_end(self) -> bool:
        return self.pos >= len(self.lines)

    def _line(self) -> str:
        line = self.lines[self.pos]
        self.pos += 1
        return line

    def cont(self) -> tuple:
        f = _fields(self._line())
        return (parse_float(f[0]), parse_float(f[1]), parse_int(f[2]), parse_int(f[3]),
                parse_int(f[4]), parse_int(f[5]))

    def text(self) -> str:
        return self._line()[:66]

    def _floats(self, count: int) -> np.ndarray:
        nlines = -(-count // 6)
        fields = []
        for _ in range(nlines):
            fields.extend(_fields(self._line()))
        return parse_floats(fields[:count]) if count else np.zeros(0)

    def _ints(self, count: int) -> list[int]:
        nlines = -(-count // 6)
        out = []
        for _ in range(nlines):
            out.extend(parse_int(f) for f in _fields(self._line()))
        return out[:count]

    def list(self) -> tuple[tuple, np.ndarray]:
        head = self.cont()
        return head, self._floats(head[4])

    def tab1(self) -> Tab1:
        c1, c2, l1, l2, nr, npts = self.cont()
        pairs = self._ints(2 * nr)
        xy = self._floats(2 * npts)
        return Tab1(c1, c2, l1, l2, pairs[0::2], pairs[1::2], xy[0::2].copy(), xy[1::2].copy())

    def tab2(self) -> tuple[tuple, list[int], list[int]]:
        head = self.cont()
        pairs = self._ints(2 * head[4])
        return head, pairs[0::2], pairs[1::2]


# ---------------------------------------------------------------- evaluation

_LIBRARY_NAMES = {0: "ENDF/B", 1: "ENDF/A", 2: "JEFF", 3: "EFF", 4: "ENDF/B-HE", 5: "CENDL",
                  6: "JENDL", 21: "SG-23", 31: "INDL/V", 32: "INDL/A", 33: "FENDL",
                  34: "IRDF", 35: "BROND", 36: "INGDB-90", 37: "FENDL/A"}
_ROMAN = {1: "I", 2: "II", 3: "III", 4: "IV", 5: "V", 6: "VI", 7: "VII", 8: "VIII", 9: "IX",
          10: "X"}


@dataclass
class Evaluation:
    """One material of an ENDF-6 file: MF1 header fields and the raw lines per section."""
    path: str
    za: float = 0.0
    awr: float = 0.0
    mat: int = 0
    liso: int = 0
    lis: int = 0
    elis: float = 0.0
    lrp: int = 0
    lfi: int = 0
    emax: float = 0.0
    nlib: int = 0
    nmod: int = 0
    nver: int = 0
    lrel: int = 0
    nsub: int = 0
    nfor: int = 0
    awi: float = 0.0
    text: list[str] = field(default_factory=list)
    library: str = ""
    sections: dict = field(default_factory=dict)

    def has(self, mf: int, mt: int) -> bool:
        return (mf, mt) in self.sections

    def reader(self, mf: int, mt: int) -> Reader:
        return Reader(self.sections[(mf, mt)])

    def mf3(self, mt: int) -> Tab1:
        r = self.reader(3, mt)
        r.cont()
        return r.tab1()

    def mts(self, mf: int) -> list[int]:
        return sorted(mt for (f, mt) in self.sections if f == mf)


def _open_text(path: str):
    if str(path).endswith(".xz"):
        return lzma.open(path, "rt", encoding="ascii", errors="replace")
    return open(path, "r", encoding="ascii", errors="replace")


def read_evaluation(path, mfs=None) -> Evaluation:
    """Read an .endf or .endf.xz file line by line.  mfs, if given, limits which files
    (MF numbers) are kept besides MF1; the others are skipped without parsing."""
    keep = None if mfs is None else set(mfs) | {1}
    sections: dict = {}
    mat_seen = 0
    with _open_text(path) as fh:
        for raw in fh:
            line = raw.rstrip("\r\n")
            if len(line) < 75:
                line = line.ljust(80)
            try:
                mat = int(line[66:70])
                mf = int(line[70:72])
                mt = int(line[72:75])
            except ValueError:
                continue  # tape identification or damaged line
            if mat <= 0 or mf == 0 or mt == 0:
                continue
            if mat_seen == 0:
                mat_seen = mat
            elif mat != mat_seen:
                break  # only the first material of a tape
            if keep is not None and mf not in keep:
                continue
            sections.setdefault((mf, mt), []).append(line.ljust(80)[:80])
    ev = Evaluation(path=str(path), mat=mat_seen, sections=sections)
    if (1, 451) in sections:
        _read_header(ev)
    return ev


def _read_header(ev: Evaluation) -> None:
    r = ev.reader(1, 451)
    ev.za, ev.awr, ev.lrp, ev.lfi, ev.nlib, ev.nmod = r.cont()
    ev.elis, sta, ev.lis, ev.liso, _, ev.nfor = r.cont()
    ev.awi, ev.emax, ev.lrel, _, ev.nsub, ev.nver = r.cont()
    _, _, _, _, nwd, _ = r.cont()
    ev.text = [r.text() for _ in range(min(nwd, len(r.lines) - r.pos))]
    ev.library = _library_name(ev)


def _library_name(ev: Evaluation) -> str:
    # Text line 3 reads e.g. "---- ENDF/B-VIII.1    MATERIAL  125" or "---JEFF-3.3 ..."
    if len(ev.text) >= 3:
        m = re.match(r"^\s*-+\s*(\S+)", ev.text[2])
        if m and re.match(r"(ENDF|JEFF|JENDL|CENDL|BROND|FENDL|TENDL|EFF|IRDF)", m.group(1)):
            return m.group(1)
    name = _LIBRARY_NAMES.get(ev.nlib, f"NLIB{ev.nlib}")
    if ev.nlib in (0, 1, 4):
        return f"{name}-{_ROMAN.get(ev.nver, str(ev.nver))}.{ev.lrel}"
    return f"{name}-{ev.nver}.{ev.lrel}"


__all__ = ["parse_float", "parse_int", "parse_floats", "Tab1", "Reader", "Evaluation",
           "read_evaluation", "interpolate_interval", "refine_grid"]
