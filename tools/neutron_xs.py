"""Pointwise 0 K neutron cross sections of one evaluation: MF3 backgrounds plus the
resolved and unresolved resonance contributions of MF2, on dense lin-lin grids."""
from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

from tools.endf import Evaluation, refine_grid
from tools import resonance as res

# Lin-lin midpoint tolerance of the dense grids (relative), and the absolute floor in barns
# below which a value counts as converged (interference minima of capture reach 1e-9 b).
RTOL = 1e-3
ATOL_BARN = 1e-8
# Seed points per decade inside a resonance range before refinement.
SEED_PER_DECADE = 8

RESONANCE_MTS = {1: "total", 2: "elastic", 18: "fission", 102: "capture"}


@dataclass
class Reconstruction:
    """Dense grids of MT 1, 2, 18, 102 and what went into them."""
    grid: np.ndarray
    values: dict                       # mt -> values on grid
    ranges: list = field(default_factory=list)
    added_ranges: list = field(default_factory=list)
    warnings: list = field(default_factory=list)
    rtol: float = RTOL
    atol: float = ATOL_BARN


def _mf3_points(ev: Evaluation, mt: int):
    """Linearised abscissae of an MF3 section and its doubled energies."""
    t = ev.mf3(mt)
    gx, _ = t.linearize(RTOL / 4)
    doubled = t.x[1:][t.x[1:] == t.x[:-1]]
    return gx, doubled


def _log_seed(el: float, eh: float) -> np.ndarray:
    lo = max(el, 1e-5)
    if eh <= lo:
        return np.array([el, eh])
    n = max(2, int(np.ceil(np.log10(eh / lo) * SEED_PER_DECADE)) + 1)
    return np.geomspace(lo, eh, n)


def _background(ev: Evaluation, mts):
    return {mt: ev.mf3(mt) for mt in mts if ev.has(3, mt)}


def _range_sum(bg, rng, e, left: bool):
    """Rows total, elastic, capture, fission of background + abn × resonance part."""
    part = rng.evaluate(e)
    rows = []
    for mt in (1, 2, 102, 18):
        t = bg.get(mt)
        b = np.zeros(len(e)) if t is None else (t.evaluate_left(e) if left else t.evaluate(e))
        rows.append(b + rng.abn * part[RESONANCE_MTS[mt]])
    return np.array(rows)


def reconstruct(ev: Evaluation, rtol: float = RTOL, atol: float = ATOL_BARN) -> Reconstruction:
    """MF3 MT 1, 2, 18, 102 plus the MF2 contributions (only when LRP = 1)."""
    bg = _background(ev, (1, 2, 18, 102))
    ranges = res.read_resonance_ranges(ev) if ev.lrp in (0, 1) and ev.has(2, 151) else []
    added = [r for r in ranges if res.adds_to_mf3(r)] if ev.lrp == 1 else []
    warnings = []

    pts, doubled = [], []
    for mt in bg:
        gx, dbl = _mf3_points(ev, mt)
        pts.append(gx)
        doubled.append(dbl)
    base = np.unique(np.concatenate(pts)) if pts else np.zeros(0)
    lo, hi = (base[0], base[-1]) if len(base) else (1e-5, ev.emax)

    for rng in added:
        el, eh = max(rng.el, lo), min(rng.eh, hi)
        if eh <= el:
            continue
        seed = [np.array([el, eh]), base[(base >= el) & (base <= eh)], _log_seed(el, eh)]
        er = rng.resonance_energies()
        seed.append(er[(er > el) & (er < eh)])
        seed = np.unique(np.concatenate(seed))
        dense = refine_grid(lambda e, r=rng: _range_sum(bg, r, e, left=False), seed, rtol, atol)
        pts.append(dense)
        doubled.append(np.array([el, eh]))

    grid = np.unique(np.concatenate(pts)) if pts else np.zeros(0)
    steps = np.unique(np.concatenate(doubled)) if doubled else np.zeros(0)
    steps = steps[(steps > grid[0]) & (steps < grid[-1])] if len(grid) else steps
    # a step is one energy written twice: left limit, then the value from there on
    is_step = np.isin(grid, steps)
    full = np.sort(np.concatenate([grid, grid[is_step]]))
    left = np.zeros(len(full), dtype=bool)
    first_of_pair = np.concatenate([full[1:] == full[:-1], [False]])
    left[first_of_pair] = True
    left[-1] = True  # the last point closes the table from below

    values = {}
    for mt in (1, 2, 102, 18):
        t = bg.get(mt)
        if t is None:
            values[mt] = np.zeros(len(full))
        else:
            values[mt] = np.where(left, t.evaluate_left(full), t.evaluate(full))
    for rng in added:
        inside_r = (full >= rng.el) & (full < rng.eh) & ~left
        inside_l = (full > rng.el) & (full <= rng.eh) & left
        sel = inside_r | inside_l
        if not np.any(sel):
            continue
        part = rng.evaluate(full[sel])
        for mt in (1, 2, 102, 18):
            values[mt][sel] += rng.abn * part[RESONANCE_MTS[mt]]
        for w in getattr(rng, "warnings", []):
            if w not in warnings:
                warnings.append(w)
    return Reconstruction(full, values, ranges, added, warnings, rtol, atol)


def pointwise(ev: Evaluation, mts=(1, 2, 18, 102)) -> dict:
    """mt -> (energies, cross sections in barns), ascending, steps as doubled energies."""
    out = {}
    wanted_res = [mt for mt in mts if mt in RESONANCE_MTS]
    if wanted_res:
        rec = reconstruct(ev)
        for mt in wanted_res:
            v = rec.values[mt]
            if ev.has(3, mt) or np.any(v != 0):
                out[mt] = (rec.grid.copy(), v.copy())
    for mt in mts:
        if mt in RESONANCE_MTS or not ev.has(3, mt):
            continue
        t = ev.mf3(mt)
        gx, gy = t.linearize(RTOL / 4)
        out[mt] = (gx, gy)
    return out


def cross_sections_at(ev: Evaluation, energies) -> dict:
    """MT 1, 2, 18, 102 evaluated directly at the given energies (no grid), for checks."""
    e = np.atleast_1d(np.asarray(energies, dtype=float))
    bg = _background(ev, (1, 2, 18, 102))
    out = {mt: (bg[mt].evaluate(e) if mt in bg else np.zeros(len(e))) for mt in (1, 2, 18, 102)}
    if ev.lrp != 1 or not ev.has(2, 151):
        return out
    for rng in res.read_resonance_ranges(ev):
        if not res.adds_to_mf3(rng):
            continue
        sel = (e >= rng.el) & (e < rng.eh)
        if np.any(sel):
            part = rng.evaluate(e[sel])
            for mt in (1, 2, 102, 18):
                out[mt][sel] += rng.abn * part[RESONANCE_MTS[mt]]
    return out
