"""Secondary-photon production table: per nuclide the discrete lines and continuum
components of every photon-producing neutron reaction, thinned, checked and packed
into data/gamma.bin.xz.

Storage: a line's production cross section is σ_MT(E) × multiplicity(E). Capture
resonances make σ_102 long, so each reaction's σ is stored once per nuclide and each line
keeps only its multiplicity; the module multiplies the two at lookup. Each factor is
thinned within FACTOR_RTOL, so every product (and every sum of products for lines of
equal energy) stays within 0.5 % of the unthinned data.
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import thinning  # noqa: E402
from endf import Evaluation, read_evaluation  # noqa: E402
from gamma_blob import GammaRow, SpectrumRow, Term, pack_gamma_table  # noqa: E402
from photon_production import THERMAL_EV, read_photon_data  # noqa: E402

# A thinned σ times a thinned multiplicity (each also within DENSE_RTOL of its source
# law): (1 + 0.0024 + 0.0001)² − 1 < 0.5 %.
FACTOR_RTOL = 0.0024
YIELD_RTOL = 0.005
ATOL = 1e-12
# Lines closer than this (relative) are one line: the same transition given by two
# reactions, up to the rounding of level-energy differences.
LINE_MERGE_RTOL = 1e-6
# Capture self-check: photon energy per capture against the capture Q-value.
Q_TOLERANCE = 0.15
# Continuum spectra: thinned over incident and photon energies, each within this share of
# the spectrum's integral (running integral), so the two together stay within twice it.
SPECTRUM_TOL = 0.01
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


# ---------------------------------------------------------------- cross sections

def reaction_cross_sections(ev: Evaluation, mts: list[int], pointwise: dict | None = None,
                            reconstruct: bool = True) -> dict:
    """σ_MT on dense grids: the resonance-reconstructed cross sections where given (capture
    and fission above all), MF3 on its own interpolation laws for the other MTs."""
    out = {}
    if pointwise is None and reconstruct:
        try:
            from neutron_xs import pointwise as reconstruct_pointwise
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


def thin_checked(x, y, what: str):
    """Thinned copy of a dense factor; fails loudly when the check does not hold."""
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    tx, ty = thinning.thin(x, y, rtol=FACTOR_RTOL, atol=ATOL)
    problems = thinning.check(x, y, tx, ty, rtol=FACTOR_RTOL, atol=ATOL)
    if problems:
        raise RuntimeError(f"thinning of {what} outside {FACTOR_RTOL}: {problems[:3]}")
    return tx, ty


# ---------------------------------------------------------------- spectra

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


def thin_photon_energies(s: SpectrumRow, tol: float) -> SpectrumRow:
    """Fewer photon energies: histograms by merging bins (integral kept), other shapes by
    the table thinning within tol of each value, with tol of the peak as floor."""
    e, v = s.photon_energies, s.values
    if len(e) <= 2 or not np.any(v):
        return s
    bins = _histogram_bins(e, v)
    if bins is not None and np.sum(np.diff(bins[0]) * bins[1]) > 0:
        te, tv = merge_histogram(bins[0], bins[1], tol)
    else:
        te, tv = thinning.thin(e, v, rtol=tol, atol=tol * float(np.max(np.abs(v))))
    return SpectrumRow(s.incident_energy, te, tv)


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


def thin_spectra(spectra: list[SpectrumRow], what: str) -> list[SpectrumRow]:
    """Fewer incident energies, then fewer photon energies per spectrum, checked against
    every original spectrum (fails loudly beyond SPECTRUM_CHECK_TOL). Where spectra
    thinned one by one no longer interpolate well between each other (their photon grids
    differ), the photon energies are kept as they are."""
    kept = thin_incident_energies(spectra, SPECTRUM_TOL)
    thin = [thin_photon_energies(s, SPECTRUM_TOL) for s in kept]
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
    factors = [l.factor for l in data.lines] + [c.factor for c in data.continua]
    mts = sorted({f.mt for f in factors if f.mt is not None} | ({102} if ev.has(3, 102) else set()))
    if not data.lines and not data.continua:
        res.notes.append("no photon production data")
        return res
    xs = reaction_cross_sections(ev, mts, pointwise, reconstruct)
    if ev.has(3, 102):
        res.q_value = ev.mf3(102).c1

    row = GammaRow(name)
    index = {}

    def reaction_index(mt):
        if mt is None:
            return None
        if mt not in index:
            g, v = xs[mt]
            row.reactions.append(thin_checked(g, v, f"{name} σ MT{mt}"))
            index[mt] = len(row.reactions) - 1
        return index[mt]

    def term(factor, what):
        if factor.mt is not None and factor.mt not in xs:
            res.notes.append(f"{what}: no cross section for MT{factor.mt}, left out")
            return None
        if len(factor.x) < 2 or not np.any(factor.y > 0):
            return None
        tx, ty = thin_checked(factor.x, factor.y, f"{name} {what}")
        return Term(reaction_index(factor.mt), tx, ty)

    # lines of (practically) equal energy become one line with several terms
    groups: list = []
    for line in sorted(data.lines, key=lambda l: l.energy):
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
        res.capture_xs = float(thinning.interpolate_on_grid(g, v, np.array([THERMAL_EV]))[0])
        res.energy_per_capture = capture_photon_energy(res.row, line_mts, comp_mts,
                                                       THERMAL_EV) / res.capture_xs \
            if res.capture_xs and res.capture_xs > 0 else None
    return res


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

def _value(grid, values, e) -> float:
    v = thinning.interpolate_on_grid(grid, values, np.array([e]))[0]
    return 0.0 if math.isnan(v) else float(v)


def term_value(row: GammaRow, t: Term, e: float) -> float:
    v = _value(t.grid, t.values, e)
    if v != 0.0 and t.reaction is not None:
        g, x = row.reactions[t.reaction]
        v *= _value(g, x, e)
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
        for grid, spec, y in continuum_at(one, e):
            total += y * float(np.sum(np.diff(grid) * (grid[1:] * spec[1:] + grid[:-1] * spec[:-1])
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
own grid; the module multiplies at lookup. A line's yield is therefore exactly
σ(E) × m(E) of the two thinned tables, not an interpolation of a product tabulated on one
shared grid; the answer is the same within the thinning tolerance. Lines of equal energy
(within {merge:g} relative) from different reactions are one line whose yield is the sum.
Thinning: every σ and multiplicity within {factor:.3%} of its dense form under the
module's interpolation (checked here, the run fails otherwise), hence every line and
continuum yield within 0.5 %.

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
evaluation's unit-base law where one is given.
"""


def provenance(results, sizes, seconds, xs_source) -> str:
    rows, off = q_check_lines(results)
    out = [PROVENANCE_HEAD.format(xs_source=xs_source, merge=LINE_MERGE_RTOL,
                                  factor=FACTOR_RTOL)]
    out.append(f"Rows: {sizes['nuclides']} nuclides ({sizes['with_lines']} with lines, "
               f"{sizes['with_continuum']} with continuum, {sizes['with_both']} both); "
               f"{sizes['lines']} lines, {sizes['components']} continuum components, "
               f"{sizes['spectra']} spectra; {sizes['doubles']} doubles "
               f"({sizes['doubles'] * 8 / 1e6:.1f} MB). Built in {seconds:.0f} s.\n")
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
    from blob import write_xz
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


class GammaBuilder:
    """Per-nuclide hook of tools/generate.py."""

    name = "gamma"

    def per_nuclide(self, nuclide, evaluation, pointwise):
        t0 = time.perf_counter()
        res = build_row(nuclide.name, evaluation, pointwise, reconstruct=False)
        res.seconds = time.perf_counter() - t0
        return res

    def finish(self, results, out_dir, context):
        ordered = [results[k] for k in sorted(results, key=lambda n: n.encode())]
        seconds = sum(r.seconds for r in ordered)
        have_xs = any(r.capture_xs for r in ordered)
        return finish_table(ordered, out_dir, seconds,
                            XS_RECONSTRUCTED if have_xs else XS_MF3_ONLY)


BUILDER = GammaBuilder()


def main(argv=None) -> int:
    """Stand-alone run (the table alone, e.g. for a subset): python3 tools/gamma.py."""
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--nucdata", default="../shared/nucdata")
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
