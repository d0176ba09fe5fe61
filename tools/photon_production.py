"""Readers for the photon-production data of a neutron evaluation (MF12, MF13, MF15 and
the photon products of MF6), turned into discrete lines and continuum components whose
production cross sections are a tabulated factor, optionally times a reaction's σ."""
from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

from tools.endf import Evaluation, Reader, Tab1

# Neutron mass energy, eV: the recoil correction of two-body capture photons.
NEUTRON_MASS_EV = 939.56542e6
# Incident energy at which primary photons (energy moving with the neutron energy) are
# placed: thermal, where capture photons matter most for a shield.
THERMAL_EV = 0.0253

# Discrete-level reaction families: MT = base + level number; level 0 is the ground state.
LEVEL_FAMILIES = [(50, 51, 90), (600, 601, 648), (650, 651, 698), (700, 701, 748),
                  (750, 751, 798), (800, 801, 848)]


@dataclass
class Factor:
    """A production cross section factor: y(E) on its own grid, times σ_MT(E) when mt is
    an MT, times σ_MT(E)·(photon multiplicity of MF6) when mt is (MT, "y"), alone (barns)
    when mt is None. x ascending; lin-lin between the points (the source record's own
    law, reproduced on a dense grid where it is another law)."""
    mt: int | tuple | None
    x: np.ndarray
    y: np.ndarray


@dataclass
class Line:
    energy: float       # photon energy, eV
    factor: Factor
    source: str         # e.g. "MF12 MT102"
    primary: bool = False


@dataclass
class Spectrum:
    incident_energy: float
    e: np.ndarray       # photon energies, eV, from 0
    v: np.ndarray       # per eV


@dataclass
class Continuum:
    factor: Factor
    spectra: list[Spectrum]
    source: str


@dataclass
class PhotonData:
    lines: list[Line] = field(default_factory=list)
    continua: list[Continuum] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)
    # MF6 LAW=1 photon multiplicity y(E) per MT: factors with mt = (MT, "y") multiply
    # σ_MT(E)·y(E)
    photon_multiplicities: dict = field(default_factory=dict)


# ---------------------------------------------------------------- tabulations

# Dense factors reproduce their source law within this, under the module's interpolation.
DENSE_RTOL = 1e-4


def refine_lin_lin(x, y, func, rtol: float = DENSE_RTOL, max_passes: int = 60):
    """Insert midpoints until straight lines follow func (e.g. a product of two lin-lin
    factors, quadratic between points) within rtol."""
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    for _ in range(max_passes):
        x0, x1, y0, y1 = x[:-1], x[1:], y[:-1], y[1:]
        wide = x1 > x0 * (1 + 1e-12)
        mid = 0.5 * (x0 + x1)
        true = np.zeros(len(mid))
        true[wide] = func(mid[wide])
        bad = wide & (np.abs(0.5 * (y0 + y1) - true) > rtol * np.abs(true) + 1e-300)
        if not np.any(bad):
            break
        idx = np.flatnonzero(bad)
        x = np.insert(x, idx + 1, mid[idx])
        y = np.insert(y, idx + 1, true[idx])
    return x, y


def dense(tab: Tab1) -> tuple[np.ndarray, np.ndarray]:
    """Points from which lin-lin interpolation reproduces the TAB1 with its own laws
    (histograms become doubled points; log laws are refined)."""
    x, y = tab.linearize(rtol=DENSE_RTOL)
    return _drop_trailing_step(x, y)


def _drop_trailing_step(x, y):
    # A doubled last energy would leave the module a zero-width final interval; the
    # value above the last point is undefined anyway.
    while len(x) > 2 and x[-1] == x[-2]:
        x, y = x[:-1], y[:-1]
    return x, y


def product_on_union(ax, ay, bx, by, b_law: int = 2) -> tuple[np.ndarray, np.ndarray]:
    """a(E)·b(E) on the union of both grids inside the overlap of their ranges; a
    interpolated lin-lin (already dense), b with the given law (1 histogram, else lin-lin)."""
    lo, hi = max(ax[0], bx[0]), min(ax[-1], bx[-1])
    if not lo < hi:
        return np.zeros(0), np.zeros(0)

    def b_at(q, side="right"):
        if b_law == 1:
            return by[np.clip(np.searchsorted(bx, q, side=side) - 1, 0, len(bx) - 1)]
        return _lin_with_steps(bx, by, q, side)

    def product(q, side="right"):
        return _lin_with_steps(ax, ay, q, side) * b_at(q, side)

    grid = np.union1d(ax[(ax >= lo) & (ax <= hi)], bx[(bx >= lo) & (bx <= hi)])
    # a step of either factor (a doubled energy, or a histogram edge of b) stays a step:
    # two points, the value below it and the value above it
    steps = set(ax[1:][ax[1:] == ax[:-1]]) | set(bx[1:][bx[1:] == bx[:-1]])
    if b_law == 1:
        steps |= set(bx[1:-1])
    steps = np.array(sorted(e for e in steps if lo < e < hi))
    values = product(grid)
    if len(steps):
        at = np.searchsorted(grid, steps)
        values = np.insert(values, at, product(steps, "left"))
        grid = np.insert(grid, at, steps)
    return refine_lin_lin(grid, values, product)


def _lin_with_steps(x, y, q, side="right"):
    """Lin-lin interpolation; at a doubled energy the later value (side "left": the
    earlier one, the limit from below)."""
    j = np.clip(np.searchsorted(x, q, side=side) - 1, 0, len(x) - 2)
    x0, x1, y0, y1 = x[j], x[j + 1], y[j], y[j + 1]
    with np.errstate(divide="ignore", invalid="ignore"):
        t = np.where(x1 > x0, (q - x0) / np.where(x1 > x0, x1 - x0, 1.0), 1.0)
    return y0 + (y1 - y0) * t


def spectrum_points(e, v, law: int) -> tuple[np.ndarray, np.ndarray]:
    """A photon spectrum as points for the module's interpolation, starting at E′ = 0.
    law 1 (histogram: v[k] holds on [e[k], e[k+1]), the last value unused) becomes
    doubled points, which keeps the integral; other laws are taken point by point."""
    e = np.asarray(e, dtype=float)
    v = np.asarray(v, dtype=float)
    if law == 1 and len(e) >= 2:
        xs = np.repeat(e, 2)[1:-1]          # e0 e1 e1 e2 e2 ... e_{n-1}
        ys = np.repeat(v[:-1], 2)           # v0 v0 v1 v1 ... v_{n-2}
        # equal neighbours need no step point
        keep = np.ones(len(xs), dtype=bool)
        for k in range(1, len(xs) - 1):
            if xs[k] == xs[k + 1] and ys[k] == ys[k + 1]:
                keep[k] = False
        xs, ys = xs[keep], ys[keep]
    else:
        xs, ys = e.copy(), v.copy()
    if xs[0] > 0:
        head_x = [0.0, xs[0]] if ys[0] != 0 else [0.0]
        xs = np.concatenate((head_x, xs))
        ys = np.concatenate((np.zeros(len(head_x)), ys))
    xs, ys = _drop_trailing_step(xs, ys)
    return xs, ys


def spectrum_from_tab1(tab: Tab1, incident: float) -> Spectrum:
    laws = set(tab.interp)
    if laws == {1}:
        e, v = spectrum_points(tab.x, tab.y, 1)
    elif laws <= {2}:
        e, v = spectrum_points(tab.x, tab.y, 2)
    else:
        x, y = dense(tab)
        e, v = spectrum_points(x, y, 2)
    return Spectrum(incident, e, v)


def trapezoid(x, y):
    return float(np.sum(np.diff(x) * (y[1:] + y[:-1]) * 0.5))


# ---------------------------------------------------------------- MF12 / MF13 / MF15

def primary_energy(eg: float, awr: float) -> float:
    """A primary photon's energy at a thermal neutron: EG + AWR/(AWR+1)·E."""
    return eg + awr / (awr + 1.0) * THERMAL_EV


def read_mf15(ev: Evaluation, mt: int) -> list[tuple[Tab1, list[Spectrum]]]:
    """Per partial distribution: its weight p(E) and its spectra."""
    r = ev.reader(15, mt)
    _, _, _, _, nc, _ = r.cont()
    parts = []
    for _ in range(nc):
        p = r.tab1()
        head, _, _ = r.tab2()
        spectra = [spectrum_from_tab1(t, t.c2) for t in (r.tab1() for _ in range(head[5]))]
        parts.append((p, spectra))
    return parts


def _mf12_mf13_subsections(r: Reader, nk: int) -> list[Tab1]:
    if nk > 1:
        r.tab1()  # the total, equal to the sum of the partials
    return [r.tab1() for _ in range(nk)]


def read_mf12_mf13(ev: Evaluation, mf: int, mt: int, out: PhotonData, awr: float) -> None:
    """LO=1 multiplicities (MF12) or production cross sections (MF13), one subsection per
    photon; LF=1 subsections are continua with their spectra in MF15 of the same MT."""
    r = ev.reader(mf, mt)
    _, _, lo, lg, nk, _ = r.cont()
    if mf == 12 and lo == 2:
        return  # transition arrays: expanded family by family in read_level_cascades
    factor_mt = mt if mf == 12 else None
    source = f"MF{mf} MT{mt}"
    for tab in _mf12_mf13_subsections(r, nk):
        x, y = dense(tab)
        if tab.l2 == 1:  # LF=1: continuum
            if not ev.has(15, mt):
                out.notes.append(f"{source}: continuum without MF15 spectra, left out")
                continue
            for p, spectra in read_mf15(ev, mt):
                px, py = dense(p)
                fx, fy = product_on_union(x, y, px, py)
                out.continua.append(Continuum(Factor(factor_mt, fx, fy), spectra, source))
        else:
            primary = tab.l1 == 2
            energy = primary_energy(tab.c1, awr) if primary else tab.c1
            out.lines.append(Line(energy, Factor(factor_mt, x, y), source, primary))


def _family(mt: int):
    for base, first, last in LEVEL_FAMILIES:
        if first <= mt <= last:
            return base
    return None


def read_transition_arrays(ev: Evaluation) -> dict[int, tuple[float, list, int]]:
    """MF12 LO=2 sections: MT -> (level energy, [(lower level energy, TP, GP)], LP)."""
    arrays = {}
    for mt in ev.mts(12):
        r = ev.reader(12, mt)
        _, _, lo, lg, ns, _ = r.cont()
        if lo != 2:
            continue
        head, data = r.list()
        es_ns, lp, nt = head[0], head[2], head[5]
        width = lg + 1
        trans = []
        for i in range(nt):
            es_i, tp = data[i * width], data[i * width + 1]
            gp = data[i * width + 2] if lg == 2 else 1.0
            trans.append((float(es_i), float(tp), float(gp)))
        arrays[mt] = (float(es_ns), trans, lp)
    return arrays


def _find_level(levels: dict[float, list], energy: float):
    best = None
    for es in levels:
        if abs(es - energy) <= max(2e-5 * energy, 1.0):
            if best is None or abs(es - energy) < abs(best - energy):
                best = es
    return best


def cascade_lines(level: float, levels: dict[float, list],
                  missing: set | None = None) -> dict[tuple[float, float], float]:
    """Photon lines (upper, lower level energy) -> photons per reaction reaching `level`,
    following each transition down through the levels of the same family.  A level
    keeps decaying whether its transition emitted a photon (GP) or converted."""
    lines: dict[tuple[float, float], float] = {}

    def walk(lev: float, weight: float, depth: int):
        if depth > 200:
            raise ValueError(f"level cascade from {level} eV does not end")
        for es_i, tp, gp in levels[lev]:
            key = (lev, es_i)
            lines[key] = lines.get(key, 0.0) + weight * tp * gp
            if es_i <= 0.0:
                continue
            nxt = _find_level(levels, es_i)
            if nxt is None:
                if missing is not None:
                    missing.add(es_i)
                continue
            walk(nxt, weight * tp, depth + 1)

    walk(level, 1.0, 0)
    return lines


def read_level_cascades(ev: Evaluation, out: PhotonData, awr: float) -> None:
    """Expand every MF12 LO=2 section into lines: yield per reaction times σ_MT."""
    arrays = read_transition_arrays(ev)
    by_family: dict = {}
    for mt, (es, trans, lp) in arrays.items():
        by_family.setdefault(_family(mt) or -mt, {})[es] = trans
    missing_by_family: dict = {}
    for mt, (es, trans, lp) in sorted(arrays.items()):
        levels = by_family[_family(mt) or -mt]
        missing: set = set()
        lines = cascade_lines(es, levels, missing)
        if missing:
            entry = missing_by_family.setdefault(_family(mt) or -mt, [set(), []])
            entry[0] |= missing
            entry[1].append(mt)
        if not ev.has(3, mt):
            out.notes.append(f"MF12 MT{mt}: no MF3 cross section, left out")
            continue
        x3 = ev.mf3(mt).x
        grid = np.array([x3[0], x3[-1]])
        for (upper, lower), yld in sorted(lines.items()):
            if yld <= 0.0:
                continue
            energy = upper - lower
            primary = lp == 2 and upper == es
            if primary:
                energy = primary_energy(energy, awr)
            out.lines.append(Line(energy, Factor(mt, grid, np.array([yld, yld])),
                                  f"MF12 MT{mt} (LO=2)", primary))
    for levels_missing, mts in missing_by_family.values():
        shown = ", ".join(f"{e:.6g}" for e in sorted(levels_missing)[:5])
        more = f" and {len(levels_missing) - 5} more" if len(levels_missing) > 5 else ""
        out.notes.append(f"MF12 MT{mts[0]}-{mts[-1]} (LO=2, {len(mts)} sections): cascades "
                         f"stop at levels without a transition array ({shown} eV{more})")


# ---------------------------------------------------------------- MF6

def _skip_law(r: Reader, law: int) -> None:
    if law in (1, 2, 5):
        head, _, _ = r.tab2()
        for _ in range(head[5]):
            r.list()
    elif law == 6:
        r.cont()
    elif law == 7:
        head, _, _ = r.tab2()
        for _ in range(head[5]):
            h2, _, _ = r.tab2()
            for _ in range(h2[5]):
                r.tab1()
    elif law not in (0, 3, 4):
        raise ValueError(f"MF6 LAW={law}: layout unknown")


def _tab2_law(interp: list[int]) -> int:
    # 2-D codes 11-15 / 21-25 act point-wise like their last digit for discrete lines
    law = interp[0] % 10 if interp else 2
    return 1 if law == 1 else 2


def read_mf6(ev: Evaluation, mt: int, out: PhotonData, awr: float) -> None:
    """Photon products (ZAP=0) of MF6: LAW=1 discrete lines and continuum, LAW=2
    two-body capture (line energy from kinematics)."""
    r = ev.reader(6, mt)
    _, _, _, _, nk, _ = r.cont()
    source = f"MF6 MT{mt}"
    for _ in range(nk):
        ytab = r.tab1()
        zap, law = ytab.c1, ytab.l2
        if zap != 0:
            _skip_law(r, law)
            continue
        yx, yy = dense(ytab)
        if law == 1:
            _read_law1(r, mt, yx, yy, out, awr, source)
        elif law == 2:
            head, _, _ = r.tab2()
            for _ in range(head[5]):
                r.list()
            if not ev.has(3, mt):
                out.notes.append(f"{source}: no MF3 cross section, left out")
                continue
            q = ev.mf3(mt).c2  # QI
            a = awr / (awr + 1.0)
            e_avail = q + a * THERMAL_EV
            e_gamma = e_avail - e_avail ** 2 / (2.0 * (awr + 1.0) * NEUTRON_MASS_EV)
            out.lines.append(Line(e_gamma, Factor(mt, yx, yy), source + " (LAW=2)", True))
        else:
            out.notes.append(f"{source}: photon LAW={law} not read")
            _skip_law(r, law)


def _read_law1(r: Reader, mt, yx, yy, out: PhotonData, awr, source) -> None:
    head, _, interp = r.tab2()
    lep = head[3]
    law_e = _tab2_law(interp)
    incident, discrete, spectra = [], [], []
    for _ in range(head[5]):
        h, data = r.list()
        e_in, nd, na, nep = h[1], h[2], h[3], h[5]
        width = na + 2
        pts = data.reshape(nep, width)
        incident.append(e_in)
        discrete.append([(float(pts[k, 0]), float(pts[k, 1])) for k in range(nd)])
        cont = pts[nd:, :2]
        if len(cont) >= 2:
            e, v = spectrum_points(cont[:, 0], cont[:, 1], 1 if lep == 1 else 2)
            spectra.append(Spectrum(e_in, e, v))
        else:
            spectra.append(None)
    incident = np.asarray(incident)
    out.photon_multiplicities[mt] = (yx, yy)

    # Discrete lines: positive E′ matched across incident energies by energy; negative
    # E′ are primary photons (|E′| moves with E), matched by their rank.
    keys: list = []
    fractions: dict = {}
    for i, lines in enumerate(discrete):
        rank = 0
        for e_out, b in lines:
            if e_out < 0:
                key = ("primary", rank)
                rank += 1
            else:
                key = next((k for k in keys if k[0] == "line"
                            and abs(k[1] - e_out) <= 1e-6 * e_out), ("line", e_out))
            if key not in fractions:
                keys.append(key)
                fractions[key] = np.zeros(len(incident))
                fractions[(key, "energy")] = np.full(len(incident), np.nan)
            fractions[key][i] += b
            fractions[(key, "energy")][i] = abs(e_out)
    for key in keys:
        b = fractions[key]
        energies = fractions[(key, "energy")]
        known = ~np.isnan(energies)
        if key[0] == "primary":
            # |E′| at the lowest tabulated incident energy, moved to a thermal neutron
            i0 = int(np.flatnonzero(known)[0])
            energy = energies[i0] + awr / (awr + 1.0) * (THERMAL_EV - incident[i0])
        else:
            energy = key[1]
        # the line's factor is its fraction b(E) alone: the photon multiplicity y(E) goes
        # with σ_MT into the reaction factor (mt, "y"), shared by all lines of the MT
        unit = np.ones(2)
        if len(incident) == 1:  # one incident energy: fractions hold over the yield's range
            fx, fy = yx[[0, -1]].copy(), np.full(2, b[0])
        else:
            fx, fy = product_on_union(yx[[0, -1]], unit, incident, b, law_e)
        if len(fx) and np.any(fy > 0):
            out.lines.append(Line(float(energy), Factor((mt, "y"), fx, fy), source,
                                  key[0] == "primary"))

    present = [s for s in spectra if s is not None]
    if present:
        top = max(s.e[-1] for s in present)
        filled = [s if s is not None else Spectrum(e_in, np.array([0.0, top]), np.zeros(2))
                  for s, e_in in zip(spectra, incident)]
        out.continua.append(Continuum(Factor((mt, "y"), yx[[0, -1]].copy(), np.ones(2)),
                                      filled, source))


# ---------------------------------------------------------------- all of it

def read_photon_data(ev: Evaluation) -> PhotonData:
    """Every photon-production representation of an evaluation; an MT given in both MF6
    and MF12/MF13 is read from MF12/MF13 only (noted)."""
    out = PhotonData()
    awr = ev.awr
    legacy = set(ev.mts(12)) | set(ev.mts(13))
    for mt in ev.mts(12):
        read_mf12_mf13(ev, 12, mt, out, awr)
    read_level_cascades(ev, out, awr)
    for mt in ev.mts(13):
        read_mf12_mf13(ev, 13, mt, out, awr)
    for mt in ev.mts(6):
        if mt in legacy:
            out.notes.append(f"MF6 MT{mt}: photons also in MF12/MF13; MF6 copy left out")
            continue
        read_mf6(ev, mt, out, awr)
    return out
