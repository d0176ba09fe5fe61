"""Secondary-photon production table: per nuclide the discrete lines and continuum
components of every photon-producing neutron reaction, thinned, checked and packed
into data/gamma.bin.xz.

Storage: a line's production cross section is σ_MT(E) × multiplicity(E). Capture
resonances make σ_102 long, so each reaction's σ is stored once per nuclide and each line
keeps only its multiplicity (lin-lin); the module multiplies the two at lookup. The
factors are thinned within XS_RTOL and MULT_RTOL, so every product (and every sum of
products for lines of equal energy) stays within 0.5 % of the unthinned data, except inside
resolved resonance ranges (XS_RTOL_RESOLVED, for the size budget).
"""
from __future__ import annotations

import argparse
import csv
import math
import os
import re
import sys
import time
from dataclasses import dataclass, field

import numpy as np

from tools import thinning
from tools.endf import Evaluation, read_evaluation
from tools.gamma_blob import GammaRow, SpectrumRow, Term, pack_gamma_table
from tools.photon_production import THERMAL_EV, product_on_union, read_photon_data
from tools.shared_paths import NUCDATA

# A thinned σ times a thinned multiplicity (also within DENSE_RTOL of its source law):
# (1 + 0.0039)(1 + 0.001 + 0.0001) − 1 < 0.5 %. Capture resonances make σ the long
# factor, so it gets the larger share.
XS_RTOL = 0.0039
# Inside resolved resonance ranges: thousands of resonances (U238: over 3000) at 0.39 %
# would take most of the size budget of all compiled tables.
XS_RTOL_RESOLVED = 0.03
MULT_RTOL = 0.001
# Floors below which a factor's error does not count: photons per reaction, and barns.
# 1e-6 photons per reaction times even a 1000 b resonance is 1e-3 b of photons.
MULT_ATOL = 1e-6
XS_ATOL = 1e-6
YIELD_RTOL = 0.005
ATOL = 1e-12
# Lines closer than this (relative) are one line: the same transition given by two
# reactions, up to the rounding of level-energy differences.
LINE_MERGE_RTOL = 1e-6
# Capture self-check: photon energy per capture against the capture Q-value.
Q_TOLERANCE = 0.15
# Continuum spectra: thinned over incident and photon energies, each within this share of
# the spectrum's integral (running integral), so the two together stay within twice it.
SPECTRUM_TOL = 0.05
SPECTRUM_CHECK_TOL = 2 * SPECTRUM_TOL
MF_NEEDED = [2, 3, 6, 12, 13, 15]


@dataclass
class NuclideResult:
    name: str
    row: GammaRow | None
    notes: list = field(default_factory=list)
    q_value: float | None = None
    energy_per_capture: float | None = None
    capture_xs: float | None = None
    seconds: float = 0.0
    # the capture photons per capture at thermal, for substitutes: {"lines": [(E, n)],
    # "continua": [(photon grid, density, n)]}
    capture_spectrum: dict | None = None
    # σ_γ (thinned), kept when the nuclide may need a substitute spectrum
    capture: tuple | None = None
    substitute: str | None = None


# ---------------------------------------------------------------- cross sections

def reaction_cross_sections(ev: Evaluation, mts: list[int], pointwise: dict | None = None,
                            reconstruct: bool = True) -> dict:
    """σ_MT on dense grids: the resonance-reconstructed cross sections where given (capture
    and fission above all), MF3 on its own interpolation laws for the other MTs."""
    out = {}
    if pointwise is None and reconstruct:
        try:
            from tools.neutron_xs import pointwise as reconstruct_pointwise
        except ImportError:
            reconstruct_pointwise = None
        if reconstruct_pointwise is not None:
            pointwise = reconstruct_pointwise(ev)
    for mt, (g, v) in (pointwise or {}).items():
        if mt in mts:
            out[mt] = (np.asarray(g, dtype=float), np.asarray(v, dtype=float))
    for mt in mts:
        if mt not in out and ev.has(3, mt):
            x, y = ev.mf3(mt).linearize(rtol=2e-4)
            while len(x) > 2 and x[-1] == x[-2]:
                x, y = x[:-1], y[:-1]
            out[mt] = (x, y)
    return out


def lin_lin(x, y, q) -> np.ndarray:
    """Lin-lin interpolation as the module reads a multiplicity: absent (NaN) outside
    [x[0], x[-1]], the later point at a doubled energy."""
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    q = np.atleast_1d(np.asarray(q, dtype=float))
    out = np.full(q.shape, np.nan)
    inside = (q >= x[0]) & (q <= x[-1])
    j = np.minimum(np.searchsorted(x, q[inside], side="right") - 1, len(x) - 2)
    x0, x1, y0, y1 = x[j], x[j + 1], y[j], y[j + 1]
    with np.errstate(divide="ignore", invalid="ignore"):
        out[inside] = y0 + (q[inside] - x0) / (x1 - x0) * (y1 - y0)
    return out


def resolved_ranges(ev: Evaluation) -> list[tuple[float, float]]:
    """Resolved resonance ranges whose resonances add to MF3 (where σ is long)."""
    try:
        from tools import resonance
        ranges = resonance.read_resonance_ranges(ev) if ev.lrp == 1 else []
        return [(r.el, r.eh) for r in ranges if resonance.adds_to_mf3(r)
                and not isinstance(r, resonance.UnresolvedRange)]
    except ImportError:
        return []


def in_ranges(x, ranges) -> np.ndarray:
    inside = np.zeros(len(x), dtype=bool)
    for lo, hi in ranges:
        inside |= (x >= lo) & (x <= hi)
    return inside


def thin_lin_lin_checked(x, y, rtol, atol: float, what: str):
    """A factor thinned by straight lines (it is read lin-lin), steps and ends kept;
    checked at every dense point, failing loudly."""
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    tx, ty = thin_linear(x, y, rtol, atol)
    same = np.zeros(len(x), dtype=bool)
    same[1:] |= x[1:] == x[:-1]
    same[:-1] |= x[1:] == x[:-1]
    err = np.abs(lin_lin(tx, ty, x) - y)
    if np.any(~same & ~(err <= (np.asarray(rtol) * np.abs(y) + atol) * (1 + 1e-9))):
        raise RuntimeError(f"thinning of {what} outside {rtol}")
    return tx, ty


# ---------------------------------------------------------------- spectra

def trapezoid_total(e, v) -> float:
    return float(np.sum(np.diff(e) * (v[1:] + v[:-1]) * 0.5))


def spectrum_cdf(e, v) -> np.ndarray:
    """Running integral by the trapezoid rule, as the dose calculation sums a spectrum."""
    return np.concatenate(([0.0], np.cumsum(np.diff(e) * (v[1:] + v[:-1]) * 0.5)))


def spectrum_values(s: SpectrumRow, grid) -> np.ndarray:
    """A spectrum on another photon grid as the module reads it: absent taken as 0, and
    at the first point of a doubled energy of the grid the value below the step."""
    v = np.nan_to_num(thinning.interpolate_on_grid(s.photon_energies, s.values, grid))
    below = np.zeros(len(grid), dtype=bool)
    below[:-1] = grid[1:] == grid[:-1]
    if np.any(below):
        idx = np.searchsorted(s.photon_energies, grid[below], side="left")
        hit = idx < len(s.photon_energies)
        hit[hit] &= s.photon_energies[idx[hit]] == grid[below][hit]
        sub = v[below]
        sub[hit] = s.values[idx[hit]]
        v[below] = sub
    return v


def interpolated_spectrum(a: SpectrumRow, b: SpectrumRow, e: float) -> tuple:
    """The module's spectrum between two incident energies: on the longer photon grid."""
    grid = b.photon_energies if len(b.photon_energies) > len(a.photon_energies) \
        else a.photon_energies
    frac = (e - a.incident_energy) / (b.incident_energy - a.incident_energy)
    va, vb = spectrum_values(a, grid), spectrum_values(b, grid)
    return grid, va + (vb - va) * frac


def cdf_distance(e1, v1, e2, v2) -> float:
    """Largest difference of the running integrals, relative to the first's total."""
    c1, c2 = spectrum_cdf(e1, v1), spectrum_cdf(e2, v2)
    total = abs(c1[-1])
    if total == 0.0:
        return 0.0 if not np.any(v2) else math.inf
    d1 = np.abs(np.interp(e1, e2, c2, right=c2[-1]) - c1)
    d2 = np.abs(np.interp(e2, e1, c1, right=c1[-1]) - c2)
    return float(max(d1.max(), d2.max()) / total)


def thin_incident_energies(spectra: list[SpectrumRow], tol: float) -> list[SpectrumRow]:
    """Drop the spectra that the module's interpolation between their kept neighbours
    rebuilds within tol (running integral, relative to the spectrum's total)."""
    m = len(spectra)
    if m <= 2:
        return spectra
    keep, a = [0], 0
    while a < m - 1:
        j = a + 1
        while j + 1 < m:
            cand = j + 1
            if any(cdf_distance(spectra[k].photon_energies, spectra[k].values,
                                *interpolated_spectrum(spectra[a], spectra[cand],
                                                       spectra[k].incident_energy)) > tol
                   for k in range(a + 1, cand)):
                break
            j = cand
        keep.append(j)
        a = j
    return [spectra[k] for k in keep]


def _histogram_bins(e, v):
    """(edges, values) when the points are a pure histogram (every interval flat)."""
    wide = np.diff(e) > 0
    if not np.all(v[:-1][wide] == v[1:][wide]):
        return None
    return np.concatenate((e[:1], e[1:][wide])), v[:-1][wide]


def merge_histogram(edges, vals, tol):
    """Coarser bins, each keeping the integral of the bins it replaces; a merge stands
    while the running integral inside it stays within tol of the total."""
    c = np.concatenate(([0.0], np.cumsum(np.diff(edges) * vals)))
    total = c[-1]
    out_e, out_v, a, m = [edges[0]], [], 0, len(vals)
    while a < m:
        j = a + 1
        while j < m:
            cand = j + 1
            slope = (c[cand] - c[a]) / (edges[cand] - edges[a])
            lin = c[a] + slope * (edges[a:cand + 1] - edges[a])
            if np.max(np.abs(lin - c[a:cand + 1])) > tol * total:
                break
            j = cand
        out_v.append((c[j] - c[a]) / (edges[j] - edges[a]))
        out_e.append(edges[j])
        a = j
    xs, ys = [out_e[0]], [out_v[0]]
    for k, val in enumerate(out_v):
        xs.append(out_e[k + 1])
        ys.append(val)
        if k + 1 < len(out_v) and out_v[k + 1] != val:
            xs.append(out_e[k + 1])
            ys.append(out_v[k + 1])
    return np.array(xs), np.array(ys)


def thin_linear(e, v, rtol: float, atol: float):
    """Fewest points from which straight lines (what the trapezoid sum of the dose
    calculation assumes) rebuild every point within rtol·|v| + atol; steps, the first
    and the last point kept."""
    n = len(e)
    forced = np.zeros(n, dtype=bool)
    forced[[0, -1]] = True
    same = e[1:] == e[:-1]
    forced[1:] |= same
    forced[:-1] |= same
    tol = rtol * np.abs(v) + atol
    next_forced = np.empty(n, dtype=np.int64)
    nxt = n - 1
    for i in range(n - 1, -1, -1):
        next_forced[i] = nxt
        if forced[i]:
            nxt = i

    def ok(a, j):
        if j - a < 2:
            return True
        k = slice(a + 1, j)
        lin = v[a] + (e[k] - e[a]) / (e[j] - e[a]) * (v[j] - v[a])
        return bool(np.all(np.abs(lin - v[k]) <= tol[k]))

    kept, a = [0], 0
    while a < n - 1:
        limit = next_forced[a]
        good, step = a + 1, 1
        while good < limit and ok(a, min(a + 2 * step, limit)):
            good = min(a + 2 * step, limit)
            step *= 2
        bad = min(a + 2 * step, limit)
        while bad - good > 1:
            mid = (good + bad) // 2
            if ok(a, mid):
                good = mid
            else:
                bad = mid
        kept.append(good)
        a = good
    return e[kept].copy(), v[kept].copy()


def thin_photon_energies(s: SpectrumRow, tol: float) -> tuple[SpectrumRow, bool]:
    """Fewer photon energies: histograms by merging bins (integral kept), other shapes by
    straight lines within tol of each value, with tol of the mean density as floor. Also
    says whether the result is a merged histogram."""
    e, v = s.photon_energies, s.values
    if len(e) <= 2 or not np.any(v):
        return s, False
    bins = _histogram_bins(e, v)
    if bins is not None and np.sum(np.diff(bins[0]) * bins[1]) > 0:
        te, tv = merge_histogram(bins[0], bins[1], tol)
        return SpectrumRow(s.incident_energy, te, tv), True
    # floor: tol of the mean density, so a long weak tail keeps its share of the integral
    mean = abs(trapezoid_total(e, v)) / (e[-1] - e[0]) if e[-1] > e[0] else 0.0
    te, tv = thin_linear(e, v, tol, tol * mean)
    return SpectrumRow(s.incident_energy, te, tv), False


def spectra_error(original: list[SpectrumRow], thin: list[SpectrumRow]) -> tuple:
    """Worst running-integral error of the module's rebuild of every original spectrum
    at its incident energy, and that energy."""
    inc = np.array([s.incident_energy for s in thin])
    worst = (0.0, None)
    for s in original:
        j = int(np.searchsorted(inc, s.incident_energy, side="right")) - 1
        if j >= 0 and inc[j] == s.incident_energy:
            e2, v2 = thin[j].photon_energies, thin[j].values
        else:
            j = min(max(j, 0), len(thin) - 2)
            e2, v2 = interpolated_spectrum(thin[j], thin[j + 1], s.incident_energy)
        d = cdf_distance(s.photon_energies, s.values, e2, v2)
        if d > worst[0]:
            worst = (d, s.incident_energy)
    return worst


def with_neighbour_points(originals: list[SpectrumRow], thinned: list) -> list[SpectrumRow]:
    """Each thinned spectrum also carries the photon energies of its neighbours (inside
    its own range, steps as pairs). The module reads two neighbouring spectra on the
    longer of their grids; with each other's points in it, neither loses its shape.
    Values at the added points: from the original spectrum, or from the merged bins of a
    histogram (which must stay flat to keep their integrals)."""
    own = [t for t, _ in thinned]
    out = []
    for k, (s, merged) in enumerate(thinned):
        e, v = s.photon_energies, s.values
        extra = []
        for nb in own[max(k - 1, 0):k + 2]:
            if nb is s:
                continue
            ne = nb.photon_energies
            for x in np.unique(ne):
                if x <= e[-1] and x not in e:
                    extra.append(x)
                    if np.count_nonzero(ne == x) > 1:
                        extra.append(x)  # the neighbour's step: a pair of points here
        if not extra:
            out.append(s)
            continue
        extra = np.array(sorted(extra))
        source = s if merged else originals[k]
        add_v = spectrum_values(source, extra) if not merged else \
            np.nan_to_num(thinning.interpolate_on_grid(e, v, extra))
        at = np.searchsorted(e, extra)
        ge = np.insert(e, at, extra)
        gv = np.insert(v, at, add_v)
        keep = np.ones(len(ge), dtype=bool)
        same3 = (ge[2:] == ge[1:-1]) & (ge[1:-1] == ge[:-2])  # at most two per energy
        keep[1:-1][same3] = False
        out.append(SpectrumRow(s.incident_energy, ge[keep], gv[keep]))
    return out


def thin_spectra(spectra: list[SpectrumRow], what: str) -> list[SpectrumRow]:
    """Fewer incident energies, then fewer photon energies per spectrum (each also keeping
    its neighbours' points), checked against every original spectrum; where that check
    fails, again with a finer tolerance, then with the photon energies as they were; the
    run fails if even that is beyond SPECTRUM_CHECK_TOL."""
    kept = thin_incident_energies(spectra, SPECTRUM_TOL)
    for tol in (SPECTRUM_TOL, SPECTRUM_TOL / 4):
        thin = with_neighbour_points(kept, [thin_photon_energies(s, tol) for s in kept])
        if spectra_error(spectra, thin)[0] <= SPECTRUM_CHECK_TOL:
            return thin
    err, at = spectra_error(spectra, kept)
    if err > SPECTRUM_CHECK_TOL:
        raise RuntimeError(f"{what}: spectrum at {at} eV rebuilt with a running-integral "
                           f"error of {err:.3%}")
    return kept


# ---------------------------------------------------------------- one nuclide

def _origin_mt(source: str) -> int:
    return int(re.search(r"MT(\d+)", source).group(1))


def build_nuclide(name: str, path: str, reconstruct: bool = True) -> NuclideResult:
    t0 = time.perf_counter()
    ev = read_evaluation(path, mfs=MF_NEEDED)
    res = build_row(name, ev, reconstruct=reconstruct)
    res.seconds = time.perf_counter() - t0
    return res


def build_row(name: str, ev: Evaluation, pointwise: dict | None = None,
              reconstruct: bool = True) -> NuclideResult:
    """The table row of one evaluation (None when it has no photon data), with its
    capture self-check figures. pointwise: reconstructed σ by MT, if already at hand."""
    res = NuclideResult(name, None)
    data = read_photon_data(ev)
    res.notes.extend(data.notes)
    factors = [ln.factor for ln in data.lines] + [c.factor for c in data.continua]
    keys = {f.mt for f in factors if f.mt is not None}
    mts = sorted({k if isinstance(k, int) else k[0] for k in keys} |
                 ({102} if ev.has(3, 102) else set()))
    if not data.lines and not data.continua:
        res.notes.append("no photon production data")
        return res
    xs = reaction_cross_sections(ev, mts, pointwise, reconstruct)
    resolved = resolved_ranges(ev)
    for key in sorted((k for k in keys if isinstance(k, tuple)), key=str):
        if key[0] in xs:  # σ_MT·y of the MF6 photons, shared by the lines of the MT
            g, v = xs[key[0]]
            yx, yy = data.photon_multiplicities[key[0]]
            xs[key] = product_on_union(g, v, yx, yy)
    if ev.has(3, 102):
        res.q_value = ev.mf3(102).c1

    row = GammaRow(name)
    index = {}

    def reaction_index(mt):
        if mt is None:
            return None
        if mt not in index:
            g, v = xs[mt]
            rtol = np.where(in_ranges(g, resolved), XS_RTOL_RESOLVED, XS_RTOL)
            row.reactions.append(thin_lin_lin_checked(g, v, rtol, XS_ATOL, f"{name} σ {mt}"))
            index[mt] = len(row.reactions) - 1
        return index[mt]

    def term(factor, what):
        if factor.mt is not None and factor.mt not in xs:
            res.notes.append(f"{what}: no cross section for MT {factor.mt}, left out")
            return None
        if len(factor.x) < 2 or not np.any(factor.y > 0):
            return None
        tx, ty = thin_lin_lin_checked(factor.x, factor.y, MULT_RTOL, MULT_ATOL,
                                      f"{name} {what}")
        return Term(reaction_index(factor.mt), tx, ty)

    # lines of (practically) equal energy become one line with several terms
    groups: list = []
    for line in sorted(data.lines, key=lambda ln: ln.energy):
        t = term(line.factor, f"{line.source} line {line.energy:.6g} eV")
        if t is None:
            continue
        mt = _origin_mt(line.source)
        if groups and line.energy - groups[-1][0] <= LINE_MERGE_RTOL * line.energy:
            groups[-1][1].append(t)
            groups[-1][2].append(mt)
        else:
            groups.append([line.energy, [t], [mt]])
    row.lines = [(e, terms) for e, terms, _ in groups]
    line_mts = [mts_ for _, _, mts_ in groups]

    comp_mts = []
    for c in data.continua:
        t = term(c.factor, f"{c.source} continuum")
        if t is None:
            continue
        spectra = [SpectrumRow(s.incident_energy, s.e, s.v) for s in c.spectra]
        for s in spectra:
            if s.photon_energies[0] != 0 or np.any(np.diff(s.photon_energies) < 0):
                raise RuntimeError(f"{name} {c.source}: spectrum grid not ascending from 0")
        spectra = thin_spectra(spectra, f"{name} {c.source}")
        row.components.append(([t], spectra))
        comp_mts.append(_origin_mt(c.source))

    if not row.lines and not row.components:
        res.notes.append("no photon production data")
        return res
    # reactions referenced by nothing (only MT102 for the self-check) are not stored
    used = {t.reaction for _, terms in row.lines for t in terms} | \
           {t.reaction for terms, _ in row.components for t in terms}
    res.row = _drop_unused_reactions(row, used)
    if 102 in xs:
        g, v = xs[102]
        res.capture_xs = float(lin_lin(g, v, THERMAL_EV)[0])
        res.energy_per_capture = capture_photon_energy(res.row, line_mts, comp_mts,
                                                       THERMAL_EV) / res.capture_xs \
            if res.capture_xs and res.capture_xs > 0 else None
        if res.capture_xs and res.capture_xs > 0:
            res.capture_spectrum = capture_spectrum(res.row, line_mts, comp_mts,
                                                    res.capture_xs)
    return res


def capture_spectrum(row: GammaRow, line_mts, comp_mts, sigma: float) -> dict:
    """Capture photons per capture at thermal: lines (E, photons) and continua."""
    lines = []
    for (energy, terms), mts in zip(row.lines, line_mts):
        y = sum(term_value(row, t, THERMAL_EV) for t, mt in zip(terms, mts) if mt == 102)
        if y > 0:
            lines.append((energy, y / sigma))
    continua = []
    for (terms, spectra), mt in zip(row.components, comp_mts):
        if mt != 102:
            continue
        one = GammaRow(row.name, row.reactions, [], [(terms, spectra)])
        for grid, density, y in continuum_at(one, THERMAL_EV):
            continua.append((grid, density, y / sigma))
    return {"lines": lines, "continua": continua}


def _drop_unused_reactions(row: GammaRow, used: set) -> GammaRow:
    keep = [i for i in range(len(row.reactions)) if i in used]
    remap = {old: new for new, old in enumerate(keep)}
    row.reactions = [row.reactions[i] for i in keep]
    for _, terms in row.lines:
        for t in terms:
            t.reaction = None if t.reaction is None else remap[t.reaction]
    for terms, _ in row.components:
        for t in terms:
            t.reaction = None if t.reaction is None else remap[t.reaction]
    return row


# ---------------------------------------------------------------- lookups (as the module)

def term_value(row: GammaRow, t: Term, e: float) -> float:
    v = float(np.nan_to_num(lin_lin(t.grid, t.values, e)[0]))
    if v != 0.0 and t.reaction is not None:
        g, x = row.reactions[t.reaction]
        v *= float(np.nan_to_num(lin_lin(g, x, e)[0]))
    return v


def lines_at(row: GammaRow, e: float) -> list[tuple[float, float]]:
    out = []
    for energy, terms in row.lines:
        v = sum(term_value(row, t, e) for t in terms)
        if v > 0:
            out.append((energy, v))
    return out


def continuum_at(row: GammaRow, e: float) -> list[tuple[np.ndarray, np.ndarray, float]]:
    """The continuum lookup: spectra interpolated between the bracketing incident
    energies on the longer photon grid, clamped outside."""
    out = []
    for terms, spectra in row.components:
        y = sum(term_value(row, t, e) for t in terms)
        if not y > 0 or not spectra:
            continue
        inc = [s.incident_energy for s in spectra]
        if len(spectra) == 1 or e < inc[0] or e > inc[-1]:
            s = spectra[0] if len(spectra) == 1 or e <= inc[0] else spectra[-1]
            out.append((s.photon_energies.copy(), s.values.copy(), y))
            continue
        j = min(int(np.searchsorted(inc, e, side="right")) - 1, len(spectra) - 2)
        grid, values = interpolated_spectrum(spectra[j], spectra[j + 1], e)
        out.append((grid.copy(), values, y))
    return out


def capture_photon_energy(row: GammaRow, line_mts, comp_mts, e: float) -> float:
    """eV·barn of photons from capture (MT102) at e: Σ E_γ × yield over the capture
    lines plus, per capture continuum, yield × ∫ E′ f(E′) dE′ (mean energy × photons)."""
    total = 0.0
    for (energy, terms), mts in zip(row.lines, line_mts):
        total += energy * sum(term_value(row, t, e) for t, mt in zip(terms, mts) if mt == 102)
    for (terms, spectra), mt in zip(row.components, comp_mts):
        if mt != 102:
            continue
        one = GammaRow(row.name, row.reactions, [], [(terms, spectra)])
        for grid, density, y in continuum_at(one, e):
            # Photon energy the continuum carries: y × ∫ E p(E) dE, trapezoid rule.
            energy_weighted = grid * density
            total += y * float(np.sum(np.diff(grid) * (energy_weighted[1:] + energy_weighted[:-1])
                                      * 0.5))
    return total


# ---------------------------------------------------------------- whole table

def neutron_files(nucdata: str) -> list[tuple[str, str]]:
    """(name, path) of every neutron evaluation listed in MANIFEST.tsv and present."""
    out = []
    with open(os.path.join(nucdata, "MANIFEST.tsv"), newline="") as f:
        for rec in csv.DictReader(f, delimiter="\t"):
            if rec["file"].startswith("neutrons/"):
                path = os.path.join(nucdata, rec["file"])
                if os.path.exists(path):
                    out.append((rec["name"], path))
    return out


def table_size(rows: list[GammaRow]) -> dict:
    doubles = 0
    for r in rows:
        doubles += sum(2 * len(g) for g, _ in r.reactions)
        for _, terms in r.lines:
            doubles += 1 + sum(2 * len(t.grid) for t in terms)
        for terms, spectra in r.components:
            doubles += sum(2 * len(t.grid) for t in terms)
            doubles += sum(1 + 2 * len(s.photon_energies) for s in spectra)
    return {
        "nuclides": len(rows),
        "with_lines": sum(1 for r in rows if r.lines),
        "with_continuum": sum(1 for r in rows if r.components),
        "with_both": sum(1 for r in rows if r.lines and r.components),
        "lines": sum(len(r.lines) for r in rows),
        "components": sum(len(r.components) for r in rows),
        "spectra": sum(len(s) for r in rows for _, s in r.components),
        "doubles": doubles,
    }


def q_check_lines(results: list[NuclideResult]) -> tuple[list[str], list[str]]:
    """Every nuclide's capture self-check; the second list holds those off by more
    than Q_TOLERANCE (or without capture photons)."""
    rows, off = [], []  # rows: every nuclide checked
    for r in results:
        if r.row is None or r.q_value is None or r.q_value <= 0:
            continue
        if r.energy_per_capture is None:
            text = f"{r.name}: no capture cross section at {THERMAL_EV} eV"
            rows.append(text)
            off.append(text)
            continue
        ratio = r.energy_per_capture / r.q_value
        text = (f"{r.name}: {r.energy_per_capture / 1e6:.4f} MeV per capture, "
                f"Q = {r.q_value / 1e6:.4f} MeV, ratio {ratio:.3f}")
        rows.append(text)
        if abs(ratio - 1.0) > Q_TOLERANCE:
            off.append(text)
    return rows, off


PROVENANCE_HEAD = """\
## Secondary-photon production (gamma.bin.xz)

Source: the neutron evaluations of ../shared/nucdata/neutrons (library per file in
MANIFEST.tsv). Read per nuclide: MF12 LO=1 (multiplicity × σ of the same MT), MF12 LO=2
(transition probability arrays, expanded through the level cascade of the same reaction
family, levels matched by energy; yield × σ of the level's MT), MF13 (production cross
sections as given), MF15 (continuum spectra of the MF12/MF13 LF=1 subsections) and the
photon products (ZAP=0) of MF6 (LAW=1 discrete lines and continuum; LAW=2 two-body
capture of H1 and He3, E_γ from kinematics with the recoil correction). An MT whose
photons are in both MF6 and MF12/MF13 is read from MF12/MF13 only. Reading MF6 adds
nuclides absent from a table built from MF12/13/15 alone (H1 with its 2.223 MeV line,
He3, Ca40, ...).

σ_MT: {xs_source}.

Storage: each reaction's σ once per nuclide, each line or component a multiplicity on its
own grid; the module multiplies at lookup. Both factors are read lin-lin: the law of the
dense reconstructed σ and of almost every multiplicity in the evaluations (other laws are
tabulated densely enough). Read log-log as the other tables are, a two-point multiplicity
from 1e-5 eV to 20 MeV would be off by up to 44 % at thermal (Na23 capture). A line's yield is therefore exactly
σ(E) × m(E) of the two thinned tables, not an interpolation of a product tabulated on one
shared grid; the answer is the same within the thinning tolerance. Lines of equal energy
(within {merge:g} relative) from different reactions are one line whose yield is the sum.
MF6 photons: σ_MT × photon multiplicity y(E) is one stored factor per MT, each line keeps
its fraction b(E) on the evaluation's incident grid, the continuum factor is 1.

Thinning (straight lines, as read): every σ within {xs:.2%} of its dense form (or
{xs_atol:g} b) and every multiplicity within {mult:.1%} of the evaluation's law (or
{mult_atol:g} photons per reaction), checked at every dense point here (the run fails
otherwise), so every line and continuum yield is within 0.5 % (below those floors, within
about 1e-3 b even under a 1000 b resonance). Deviation: inside resolved resonance ranges σ
is kept within {xs_res:.0%} (yields within about 3.1 %); at 0.39 % the resonances would take
most of the 100 MB that all compiled tables may use. For the same reason the spectra are
kept within {spectrum_tol:.0%} (see below): many are statistical-model spectra with point-to-point
scatter of several %, which a point-kernel dose does not resolve.

Primary photons (MF12/MF13 LP=2, MF6 negative E′, MF6 LAW=2), whose energy moves with the
neutron energy: stored as one line at their energy for a thermal neutron (0.0253 eV),
E_γ = EG + AWR/(AWR+1) × 0.0253 eV (MF6: |E′| at the lowest tabulated incident energy,
moved to 0.0253 eV). At high neutron energy their true energy is higher by up to
AWR/(AWR+1) × E; capture, where they matter, is thermal.

Continuum spectra: per eV, normalised as the evaluation normalises them (MF15: each
spectrum to 1; MF6 LAW=1: the continuum part, integrating to 1 minus the line fractions,
with the component yield σ × photon multiplicity). Histogram spectra (INT=1, LEP=1) are
stored as doubled points (keeps the integral); every photon grid starts at 0 (a (0, 0)
point and, for a non-zero first value, a step at the first energy). Interpolation
between incident energies is the module's (point-wise on the longer grid), not the
evaluation's unit-base law where one is given; at the first point of a doubled photon
energy the module takes the value below the step, so that a histogram keeps its steps.
Spectra are thinned too, over incident energies and over photon energies (histogram bins
merged keeping their integrals, other shapes by straight lines within {spectrum_tol:.0%} of each
value or of the mean density; each spectrum also keeps its neighbours' photon energies, so the
interpolation between them loses neither shape). Check: every tabulated spectrum, as the
module rebuilds it at its incident energy, has a running integral within {check:.0%} of
the spectrum's total of the original (the run fails otherwise).
"""  # noqa: E501  (Markdown written as it stands into PROVENANCE.md)


def _strongest_near(row, neutron_ev, photon_ev, tol):
    found = [v for e, v in lines_at(row, neutron_ev) if abs(e - photon_ev) <= tol]
    return max(found) if found else 0.0


def telling_values(results) -> list[str]:
    """A few values a reader can check against the evaluations by hand."""
    rows = {r.name: r.row for r in results if r.row is not None}
    out = []
    if "H1" in rows:
        out.append(f"- H1 2.2233 MeV capture line at 0.0253 eV: "
                   f"{_strongest_near(rows['H1'], THERMAL_EV, 2.2233e6, 1e3):.4f} b")
    if "H2" in rows:
        out.append(f"- H2 6.251 MeV capture line at 1e-5 eV: "
                   f"{_strongest_near(rows['H2'], 1e-5, 6.251e6, 2e3):.4f} b")
    if "O16" in rows:
        row = rows["O16"]
        terms = next((t for e, t in row.lines if abs(e - 6.1299e6) < 2e3), [])
        grid = np.unique(np.concatenate([t.grid for t in terms])) if terms else []
        peak = max((sum(term_value(row, t, g) for t in terms), g) for g in grid) \
            if len(grid) else (0.0, 0.0)
        out.append(f"- O16 6.13 MeV line: peak {peak[0]:.4f} b at {peak[1] / 1e6:.3f} MeV")
    return (["Telling values:"] + out + [""]) if out else []


def provenance(results, sizes, seconds, xs_source) -> str:
    rows, off = q_check_lines(results)
    out = [PROVENANCE_HEAD.format(xs_source=xs_source, merge=LINE_MERGE_RTOL,
                                  xs=XS_RTOL, mult=MULT_RTOL, xs_atol=XS_ATOL,
                                  xs_res=XS_RTOL_RESOLVED,
                                  mult_atol=MULT_ATOL, spectrum_tol=SPECTRUM_TOL,
                                  check=SPECTRUM_CHECK_TOL)]
    out.append(f"Rows: {sizes['nuclides']} nuclides ({sizes['with_lines']} with lines, "
               f"{sizes['with_continuum']} with continuum, {sizes['with_both']} both); "
               f"{sizes['lines']} lines, {sizes['components']} continuum components, "
               f"{sizes['spectra']} spectra; {sizes['doubles']} doubles "
               f"({sizes['doubles'] * 8 / 1e6:.1f} MB).\n")
    out.extend(telling_values(results))
    none = sorted(r.name for r in results if r.row is None)
    out.append(f"Evaluations without photon production data ({len(none)}): "
               + " ".join(none) + "\n")
    out.append(f"Capture self-check at {THERMAL_EV} eV: photon energy per capture (capture "
               "lines Σ E_γ × yield plus capture continua yield × mean energy, divided by "
               "σ_γ) against the capture Q-value (MF3 MT102 QM). Off by more than "
               f"{Q_TOLERANCE:.0%} ({len(off)} of {len(rows)}):")
    out.extend("- " + o for o in off)
    notes = [(r.name, n) for r in results for n in r.notes if n != "no photon production data"]
    if notes:
        out.append(f"\nReader notes ({len(notes)}):")
        out.extend(f"- {name}: {n}" for name, n in notes)
    return "\n".join(out) + "\n"


def finish_table(results: list[NuclideResult], out_dir, seconds: float, xs_source: str) -> str:
    """Pack and write gamma.bin.xz; the PROVENANCE section as markdown."""
    from tools.blob import write_xz
    rows = [r.row for r in results if r.row is not None]
    raw = pack_gamma_table(rows)
    xz_bytes = write_xz(os.path.join(out_dir, "gamma.bin.xz"), raw)
    sizes = table_size(rows)
    text = provenance(results, sizes, seconds, xs_source)
    return text + (f"\nBlob: {len(raw)} bytes unpacked (embedded as is), {xz_bytes} bytes "
                   "as xz.\n")


XS_RECONSTRUCTED = "MF3 plus the resonance contributions of MF2 (tools/neutron_xs.py) for " \
    "MT 1, 2, 18 and 102; MF3 alone for the other MTs"
XS_MF3_ONLY = "MF3 alone (no resonance reconstruction available: capture in resonance " \
    "ranges is only its background)"


# ---------------------------------------------------------------- substitute capture spectra

# A source spectrum must balance within this share of its Q-value to lend itself.
SOURCE_BALANCE = 0.05
# σ_γ of a substitute spectrum, above 1 eV (resonances): its photons are a neighbour's
# anyway, and at the 3 % of evaluated rows these rows would take 7 MB of the size budget.
# Below 1 eV (thermal capture) at XS_RTOL.
SUBSTITUTE_XS_RTOL = 0.2
SUBSTITUTE_GRID = np.array([1e-5, 2.0e7])


def _needs_substitute(r: NuclideResult) -> float:
    """Share of the capture Q-value missing from the nuclide's capture photons (0: none)."""
    if r.q_value is None or r.q_value <= 0:
        return 1.0 if r.row is None else 0.0
    if r.energy_per_capture is None:
        return 1.0
    missing = 1.0 - r.energy_per_capture / r.q_value
    return missing if missing > Q_TOLERANCE else 0.0


def _pick_source(name, sources):
    """Nearest complete spectrum: same element first (nearest A), else nearest Z."""
    from tools.removal import Z_OF, split_name
    sym, a, _ = split_name(name)
    best = None
    for src in sources:
        ssym, sa, meta = split_name(src)
        if meta or not ssym:
            continue
        key = (abs(Z_OF[ssym] - Z_OF[sym]), abs(sa - a), sa)
        if best is None or key < best[0]:
            best = (key, src)
    return None if best is None else best[1]


def _substitute_terms(spectrum, energy_per_capture, q_value, share, reaction):
    """Lines and components of a source spectrum with photon energies × Q/E_source (so
    the photon energy per capture is Q) and photons × share, each a constant
    multiplicity times σ_γ (the reaction)."""
    f = q_value / energy_per_capture
    lines = [(e * f, [Term(reaction, SUBSTITUTE_GRID.copy(), np.full(2, n * share))])
             for e, n in spectrum["lines"]]
    comps = [([Term(reaction, SUBSTITUTE_GRID.copy(), np.full(2, n * share))],
              [SpectrumRow(SUBSTITUTE_GRID[0], grid * f, density / f)])
             for grid, density, n in spectrum["continua"]]
    return lines, comps


def add_substitutes(results: dict, extra_capture: dict) -> list[str]:
    """Give every nuclide with a capture cross section capture photons: a labelled
    substitute (see PROVENANCE) where the evaluation has none or too few. results: the
    per-nuclide results (changed in place, new ones added); extra_capture: {name: (grid,
    σ_γ, Q)} of rows without an evaluation. Returns the PROVENANCE lines."""
    sources = {n: r for n, r in results.items()
               if r.capture_spectrum and r.q_value and r.q_value > 0 and r.energy_per_capture
               and abs(r.energy_per_capture / r.q_value - 1) <= SOURCE_BALANCE}
    todo = []
    for name, r in results.items():
        share = _needs_substitute(r)
        if share > 0 and r.capture is not None:
            todo.append((name, r, share))
    for name, (g, v, q) in extra_capture.items():
        if name in results:
            continue
        r = NuclideResult(name, None, q_value=q)
        r.capture = (g, v)
        results[name] = r
        todo.append((name, r, 1.0))
    notes = []
    for name, r, share in sorted(todo, key=lambda t: t[0].encode()):
        src = _pick_source(name, sorted(sources, key=str.encode))
        if src is None:
            continue
        if r.q_value is None or r.q_value <= 0:
            from tools.resonance_rows import capture_q_ev
            try:
                r.q_value = capture_q_ev(name)
            except (KeyError, AttributeError, ValueError):
                notes.append(f"| {name} | none: no mass for its capture Q-value | | | | | |")
                continue
        s = sources[src]
        row = r.row if r.row is not None else GammaRow(name)
        row.reactions.append(r.capture)
        lines, comps = _substitute_terms(s.capture_spectrum, s.energy_per_capture,
                                         r.q_value, share, len(row.reactions) - 1)
        row.lines = sorted(row.lines + lines, key=lambda t: t[0])
        row.components = row.components + comps
        r.row = row
        sigma = float(lin_lin(*r.capture, THERMAL_EV)[0])
        have = (r.energy_per_capture or 0.0) if share < 1.0 else 0.0
        r.capture_xs = sigma
        r.energy_per_capture = have + share * r.q_value
        r.substitute = src
        what = "topped up" if share < 1.0 else "substitute"
        notes.append(f"| {name} | {what} | {src} | {s.energy_per_capture / 1e6:.4f} | "
                     f"{r.q_value / 1e6:.4f} | {share:.3f} | {sigma:.4g} |")
    return notes


SUBSTITUTE_HEAD = """
### Substitute capture spectra

Every nuclide with a capture cross section and no (or too few) capture photons in its
evaluation, and every row built from resonance parameters, gets a labelled substitute: the
capture photons per capture at 0.0253 eV of the nearest evaluated nuclide whose own capture
photons balance its Q-value within {bal:.0%} (same element first, nearest mass number; else
nearest Z), photon energies multiplied by Q/E_source so that the photon energy per capture
is the nuclide's own capture Q-value, photon numbers kept, each line and component a
constant multiplicity times the nuclide's own σ_γ(E) (kept within {xs_sub:.0%} above 1 eV, where
resonances make it long, and {xs:.2%} below). Q: MF3 MT102 QM of the evaluation
where it has one, else from the atomic masses M(A) + m_n − M(A+1) (python3-periodictable's
isotope masses). "topped up": the evaluation's capture photons carry more than {tol:.0%}
less energy than Q; the substitute is added with its photon numbers × the missing share.
The shapes are a neighbour's: line energies are not the nuclide's own (e.g. lead's 7.37 MeV
line of Pb207 is not reproduced by a substitute), but the energy balance is.

| nuclide | kind | source | source E per capture (MeV) | Q (MeV) | share of Q added | σ_γ at 0.0253 eV (b) |
|---|---|---|---|---|---|---|
"""  # noqa: E501  (a Markdown table row cannot be wrapped)


def write_capture_reference(out_dir, results):
    """data/thermal_capture.tsv: the capture cross section at 0.0253 eV that each row's
    capture photons rest on (for the energy balance of `make validate`)."""
    out = ["# nuclide\tcapture at 0.0253 eV (b)\tcapture Q (eV)\tsubstitute source",
           "# the σ_γ of the generator's reconstruction (or of the resonance-parameter row) "
           "that the capture photons of data/gamma.bin.xz rest on; written by tools/generate.py"]
    for r in results:
        sigma = r.capture_xs
        if sigma is None and r.capture is not None:
            sigma = float(lin_lin(*r.capture, THERMAL_EV)[0])
        if sigma is None or not sigma > 0:
            continue
        q = "" if r.q_value is None else f"{r.q_value:.8g}"
        out.append(f"{r.name}\t{sigma:.6g}\t{q}\t{r.substitute or ''}")
    with open(os.path.join(out_dir, "thermal_capture.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


class GammaBuilder:
    """Per-nuclide hook of tools/generate.py."""

    name = "gamma"

    def per_nuclide(self, nuclide, evaluation, pointwise):
        t0 = time.perf_counter()
        res = build_row(nuclide.name, evaluation, pointwise, reconstruct=False)
        if pointwise and 102 in pointwise and _needs_substitute(res) > 0:
            g, v = pointwise[102]
            if np.any(v > 0):
                if res.q_value is None and evaluation.has(3, 102):
                    res.q_value = evaluation.mf3(102).c1
                rtol = np.where(g > 1.0, SUBSTITUTE_XS_RTOL, XS_RTOL)
                res.capture = thin_lin_lin_checked(g, v, rtol, XS_ATOL, f"{nuclide.name} σ 102")
        res.seconds = time.perf_counter() - t0
        return res

    def finish(self, results, out_dir, context):
        results = dict(results)
        extra = {}
        from tools.resonance_rows import capture_q_ev, capture_row
        for name, part in context.get("resonance_parts", {}).items():
            g, v = capture_row(part)
            rtol = np.where(g > 1.0, SUBSTITUTE_XS_RTOL, XS_RTOL)
            extra[name] = (*thin_lin_lin_checked(g, v, rtol, XS_ATOL, f"{name} σ 102"),
                           capture_q_ev(name))
        notes = add_substitutes(results, extra)
        ordered = [results[k] for k in sorted(results, key=lambda n: n.encode())]
        write_capture_reference(out_dir, ordered)
        seconds = sum(r.seconds for r in ordered)
        have_xs = any(r.capture_xs for r in ordered)
        return finish_table(ordered, out_dir, seconds,
                            XS_RECONSTRUCTED if have_xs else XS_MF3_ONLY) + \
            SUBSTITUTE_HEAD.format(bal=SOURCE_BALANCE, tol=Q_TOLERANCE, xs_sub=SUBSTITUTE_XS_RTOL,
                                   xs=XS_RTOL) + "\n".join(notes) + "\n"


BUILDER = GammaBuilder()


def main(argv=None) -> int:
    """Stand-alone run (the table alone, e.g. for a subset): python3 -m tools.gamma."""
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--nucdata", default=str(NUCDATA))
    ap.add_argument("--out", default="data")
    ap.add_argument("--only", nargs="*", help="nuclide names (for a quick look)")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--mf3-only", action="store_true",
                    help="skip the resonance reconstruction (quick, capture understated)")
    args = ap.parse_args(argv)
    files = [(n, p, not args.mf3_only) for n, p in neutron_files(args.nucdata)]
    if args.only:
        files = [f for f in files if f[0] in set(args.only)]
    files.sort(key=lambda f: -os.path.getsize(f[1]))
    t0 = time.perf_counter()
    if args.jobs > 1:
        from multiprocessing import Pool
        with Pool(args.jobs) as pool:
            results = pool.starmap(build_nuclide, files, chunksize=1)
    else:
        results = [build_nuclide(*f) for f in files]
    results.sort(key=lambda r: r.name.encode())
    src = XS_RECONSTRUCTED if any(r.capture_xs for r in results) and not args.mf3_only \
        else XS_MF3_ONLY
    print(finish_table(results, args.out, time.perf_counter() - t0, src))
    slow = sorted(results, key=lambda r: -r.seconds)[:5]
    print("slowest: " + ", ".join(f"{r.name} {r.seconds:.1f} s" for r in slow))
    return 0


if __name__ == "__main__":
    sys.exit(main())
