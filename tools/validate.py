"""Validation report: the compiled tables (data/*.bin.xz, as the module embeds them) against
independent references a reader can check, as Markdown with plots.

usage: python3 -m tools.validate --data data --out build/validation

References, all available without the raw data folder:
- the Atlas of Neutron Resonances (S. F. Mughabghab, 6th ed., 2018): thermal elastic and
  capture per nuclide, as committed in data/thermal_atlas.tsv (the generator copies them from
  nucdata/thermal/Mughabghab-2018_el.txt and _ng.txt, RESONANCETABLES);
- Debian's python3-xraylib (CS_Total, cm²/g, with AtomicWeight): photon attenuation;
- the capture Q-values from atomic masses (python3-periodictable);
- material compositions of PNNL-15870 Rev. 1 (copied below with their material numbers).
"""
from __future__ import annotations

import argparse
import math
import pathlib
import re
import statistics
import sys

import numpy as np

from tools import blob
from tools.gamma_blob import unpack_gamma_table
from tools.removal import ELEMENT_SYMBOLS, Z_OF, split_name
from tools.shared_paths import NUCDATA

ROOT = pathlib.Path(__file__).resolve().parents[1]
THERMAL_EV = 0.0253
AVOGADRO = 6.02214076e23
# Photon energies this close (relative) to an absorption edge are not compared: the two
# libraries place and shape the edges (and the M-shell structure below 4 keV) differently.
EDGE_WINDOW = 0.05

# PNNL-15870 Rev. 1 (McConn et al., 2011), weight fractions as published.
MATERIALS = {
    "Steel, Stainless 304 (PNNL-15870 no. 298)": {
        "C": 0.0004, "Si": 0.005, "P": 0.00023, "S": 0.00015, "Cr": 0.19, "Mn": 0.01,
        "Fe": 0.70173, "Ni": 0.0925},
    "Concrete, Ordinary (NBS 03) (PNNL-15870 no. 95)": {
        "H": 0.008485, "C": 0.050064, "O": 0.473483, "Mg": 0.024183, "Al": 0.036063,
        "Si": 0.1451, "S": 0.00297, "K": 0.001697, "Ca": 0.246924, "Fe": 0.011031},
    "Concrete, Ordinary (NBS 04) (PNNL-15870 no. 96)": {
        "H": 0.005558, "O": 0.498076, "Na": 0.017101, "Mg": 0.002565, "Al": 0.045746,
        "Si": 0.315092, "S": 0.001283, "K": 0.019239, "Ca": 0.082941, "Fe": 0.012398},
    "Concrete, Ordinary (NIST) (PNNL-15870 no. 97)": {
        "H": 0.0221, "C": 0.002484, "O": 0.57493, "Na": 0.015208, "Mg": 0.001266,
        "Al": 0.019953, "Si": 0.304627, "K": 0.010045, "Ca": 0.042951, "Fe": 0.006435},
}
# Elements whose thermal removal must be within 10 % of the Atlas-derived value.
KEY_ELEMENTS = ["Cr", "Mn", "Fe", "Ni", "K", "W", "Ta", "Th", "Pb", "Re", "La", "Pt"]


# ---------------------------------------------------------------- inputs

def grid_table(data, name):
    return {k: (g, v) for k, g, v in blob.unpack_grid_table(blob.read_xz(data / f"{name}.bin.xz"))}


def loglog(row, e):
    """The module's interpolation: log-log where all four values are positive, else linear;
    the later value at a doubled energy."""
    g, v = row
    j = int(np.clip(np.searchsorted(g, e, side="right") - 1, 0, len(g) - 2))
    x1, x2, y1, y2 = g[j], g[j + 1], v[j], v[j + 1]
    if x2 <= x1:
        return float(y2)
    if min(x1, x2, y1, y2) > 0:
        t = math.log(e / x1) / math.log(x2 / x1)
        return float(math.exp(math.log(y1) + math.log(y2 / y1) * t))
    return float(y1 + (y2 - y1) * (e - x1) / (x2 - x1))


def nuclide_tables():
    """(masses, {element: [(nuclide, atom fraction)]}) from the core's own source."""
    text = (ROOT / "src" / "core" / "nuclide_data.cpp").read_text(encoding="utf-8")
    mass_rows = re.findall(r'\{"([A-Z][a-z]?\d+(?:_m\d+)?)",\s*([0-9.]+)\}', text)
    masses = {n: float(m) for n, m in mass_rows}
    natural = {}
    abundance_rows = re.findall(r'\{"([A-Z][a-z]?)",\s*"([A-Z][a-z]?\d+)",\s*([0-9.eE+-]+)\}', text)
    for el, nuc, ab in abundance_rows:
        if float(ab) > 0:
            natural.setdefault(el, []).append((nuc, float(ab)))
    return masses, natural


def read_tsv(path):
    out = {}
    if not path.exists():
        return out
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("#") or not line.strip():
            continue
        parts = line.split("\t")
        out[parts[0]] = parts[1:]
    return out


def _adopted(reaction):
    """nuclide → (value, source) of RESONANCETABLES' adopted thermal values, when the raw
    data is at hand (tools/shared_paths.py; else empty)."""
    path = NUCDATA / "thermal" / f"selected_{reaction}.txt"
    out = {}
    if not path.exists():
        return out
    for line in path.read_text(encoding="utf-8").splitlines():
        parts = line.split()
        if line.startswith("#") or len(parts) < 6:
            continue
        try:
            z, a, liso, value = int(parts[0]), int(parts[1]), int(parts[2]), float(parts[3])
        except ValueError:
            continue
        if 0 < z < len(ELEMENT_SYMBOLS) and a > 0:
            name = f"{ELEMENT_SYMBOLS[z]}{a}" + (f"_m{liso}" if liso else "")
            out.setdefault(name, (value, parts[5]))
    return out


def atlas_table(data):
    """nuclide → (elastic, capture) in barns (a missing value is None), and the names whose
    missing Atlas value was filled from the adopted values (with their source)."""
    out, filled = {}, {}
    adopted = {"el": _adopted("el"), "ng": _adopted("ng")}
    for name, cols in read_tsv(data / "thermal_atlas.tsv").items():
        out[name] = [float(cols[0]) if cols[0] else None, float(cols[1]) if cols[1] else None]
    for i, r in enumerate(("el", "ng")):
        for name, (value, source) in adopted[r].items():
            row = out.get(name)
            # only the gaps of nuclides the Atlas table has at all
            if row is not None and row[i] is None:
                row[i] = value
                filled.setdefault(name, []).append(f"{r} {value:.4g} b ({source})")
    return {k: tuple(v) for k, v in out.items()}, filled


def capture_q_ev(name):
    import periodictable
    sym, a, _ = split_name(name)
    el = getattr(periodictable, sym)
    return (el[a].mass + 1.00866491595 - el[a + 1].mass) * 931.49410242e6


# ---------------------------------------------------------------- gamma lookups

def _lin(g, v, e):
    if e < g[0] or e > g[-1]:
        return 0.0
    j = min(int(np.searchsorted(g, e, side="right")) - 1, len(g) - 2)
    x1, x2 = g[j], g[j + 1]
    return float(v[j + 1] if x2 <= x1 else v[j] + (v[j + 1] - v[j]) * (e - x1) / (x2 - x1))


def _term(row, t, e):
    v = _lin(t.grid, t.values, e)
    if v and t.reaction is not None:
        g, x = row.reactions[t.reaction]
        v *= _lin(g, x, e)
    return v


def nearest_spectrum(spectra, e):
    """The spectrum tabulated at the highest incident energy not above e (the first below all)."""
    inc = [s.incident_energy for s in spectra]
    return spectra[int(np.clip(np.searchsorted(inc, e, side="right") - 1, 0, len(spectra) - 1))]


def photon_energy_at(row, e):
    """eV·barn of photons at neutron energy e: lines plus continua (nearest spectrum)."""
    total = 0.0
    for energy, terms in row.lines:
        total += energy * sum(_term(row, t, e) for t in terms)
    for terms, spectra in row.components:
        y = sum(_term(row, t, e) for t in terms)
        if y <= 0 or not spectra:
            continue
        s = nearest_spectrum(spectra, e)
        g, d = s.photon_energies, s.values
        total += y * float(np.sum(np.diff(g) * 0.5 * (g[1:] * d[1:] + g[:-1] * d[:-1])))
    return total


def dose_and_energy_at(row, e, dose):
    """(Σ yield × h(E_γ) in b·pSv·cm², Σ yield × E_γ in b·MeV) of the photons at neutron
    energy e; h: the ICRP 116 AP coefficient, read as the module reads it (log-log)."""
    def h(eg):
        g = dose[0]
        return loglog(dose, min(max(eg, g[0]), g[-1]))
    d = en = 0.0
    for energy, terms in row.lines:
        y = sum(_term(row, t, e) for t in terms)
        d += y * h(energy)
        en += y * energy / 1e6
    for terms, spectra in row.components:
        y = sum(_term(row, t, e) for t in terms)
        if y <= 0 or not spectra:
            continue
        s = nearest_spectrum(spectra, e)
        g, p = s.photon_energies, s.values
        mid = 0.5 * (g[1:] + g[:-1])
        w = np.diff(g) * 0.5 * (p[1:] + p[:-1])
        d += y * float(np.sum(w * np.array([h(x) for x in mid])))
        en += y * float(np.sum(w * mid)) / 1e6
    return d, en


def line_near(row, e_neutron, e_photon, tol):
    best = 0.0
    for energy, terms in row.lines:
        if abs(energy - e_photon) <= tol:
            best = max(best, sum(_term(row, t, e_neutron) for t in terms))
    return best


# ---------------------------------------------------------------- sections

def removal_section(removal, surrogates, atlas, masses, natural, out, plt):
    lines = ["## Thermal removal against the Atlas\n",
             "Table: σ_tot − ½σ_el at 0.0253 eV as the module reads it (log-log). Atlas: "
             "½σ_el + σ_γ of the Atlas of Neutron Resonances (Mughabghab 2018), i.e. "
             "σ_tot − ½σ_el without fission (fissile nuclides are listed but not counted in the "
             "median). Where the Atlas table lacks a value and the raw data folder is beside "
             "the repository, the database's adopted value fills it (listed at the end of this "
             "section). Natural elements: atom-fraction sums over the isotopes (an isotope "
             "without reference values is left out of both sums and named).\n"]
    ratios, rows = [], []
    for name in sorted(removal, key=str.encode):
        ref = atlas.get(name)
        if not ref or ref[0] is None or ref[1] is None:
            continue
        atl = 0.5 * ref[0] + ref[1]
        if atl <= 0:
            continue
        have = loglog(removal[name], THERMAL_EV)
        sym, a, _ = split_name(name)
        fissile = Z_OF.get(sym, 0) >= 90 and a % 2 == 1
        tag = "surrogate" if name in surrogates and surrogates[name][0][0] <= THERMAL_EV else \
            ("resonances + surrogate" if name in surrogates else "evaluated")
        rows.append((name, have, atl, have / atl, tag, fissile))
        if not fissile:
            ratios.append(have / atl)
    med = statistics.median(ratios) if ratios else float("nan")
    within = sum(1 for r in ratios if abs(r - 1) <= 0.1)
    lines.append(f"{len(rows)} nuclides compared; median ratio {med:.4f}; {within} of "
                 f"{len(ratios)} non-fissile within 10 %.\n")
    # elements
    el_rows = []
    for el in sorted(natural, key=lambda s: Z_OF.get(s, 0)):
        have = ref = 0.0
        left = []
        for nuc, ab in natural[el]:
            r = atlas.get(nuc)
            if nuc not in removal or not r or r[0] is None or r[1] is None:
                left.append(nuc)
                continue
            have += ab * loglog(removal[nuc], THERMAL_EV)
            ref += ab * (0.5 * r[0] + r[1])
        if ref > 0:
            el_rows.append((el, have, ref, have / ref, left))
    lines.append("### Natural elements\n")
    lines.append("| element | table (b) | Atlas-derived (b) | ratio | isotopes left out |\n"
                 "|---|---|---|---|---|")
    for el, have, ref, r, left in el_rows:
        mark = " **" if el in KEY_ELEMENTS else ""
        lines.append(f"| {el}{mark} | {have:.4g} | {ref:.4g} | {r:.3f} | {' '.join(left)} |")
    key = {e: r for e, _, _, r, _ in el_rows if e in KEY_ELEMENTS}
    bad = [e for e, r in key.items() if abs(r - 1) > 0.1]
    lines.append("\nKey elements (**): " + ", ".join(f"{e} {r:.3f}" for e, r in key.items())
                 + (f"; outside 10 %: {' '.join(bad)}" if bad else "; all within 10 %") + "\n")
    # materials
    lines.append("### Materials (PNNL-15870 compositions)\n")
    lines.append("| material | table Σ/ρ (cm²/g) | Atlas-derived (cm²/g) | ratio |\n"
                 "|---|---|---|---|")
    for mname, comp in MATERIALS.items():
        have = ref = 0.0
        for el, w in comp.items():
            isotopes = natural[el]
            molar = sum(ab * masses[n] for n, ab in isotopes)
            for nuc, ab in isotopes:
                r = atlas.get(nuc)
                if not r or r[0] is None or r[1] is None or nuc not in removal:
                    continue
                n_per_g = w * ab / molar * AVOGADRO * 1e-24
                have += n_per_g * loglog(removal[nuc], THERMAL_EV)
                ref += n_per_g * (0.5 * r[0] + r[1])
        lines.append(f"| {mname} | {have:.5g} | {ref:.5g} | {have / ref:.4f} |")
    lines.append("")
    lines.append("### Every nuclide\n")
    lines.append("| nuclide | row | table (b) | Atlas (b) | ratio |\n|---|---|---|---|---|")
    for name, have, atl, r, tag, fissile in rows:
        lines.append(f"| {name} | {tag}{' (fissile)' if fissile else ''} | {have:.5g} | "
                     f"{atl:.5g} | {r:.4f} |")
    if plt is not None:
        fig, ax = plt.subplots(figsize=(9, 4))
        for tag, color in (("evaluated", "C0"), ("resonances + surrogate", "C1"),
                           ("surrogate", "C3")):
            pts = [(Z_OF[split_name(n)[0]], r) for n, _, _, r, t, f in rows if t == tag and not f]
            if pts:
                ax.scatter(*zip(*pts), s=10, color=color, label=tag)
        ax.set_yscale("log")
        ax.axhspan(0.9, 1.1, color="0.9")
        ax.set_xlabel("Z")
        ax.set_ylabel("table / Atlas, thermal removal")
        ax.legend()
        fig.tight_layout()
        fig.savefig(out / "removal_vs_atlas.png", dpi=100)
        plt.close(fig)
        lines.append("\n![thermal removal against the Atlas](removal_vs_atlas.png)\n")
    return "\n".join(lines) + "\n", key, med


def photon_section(photon, out, plt):
    try:
        import xraylib
    except ImportError:
        return "## Photon attenuation\n\nskipped: python3-xraylib is not installed.\n", None
    energies_kev = np.geomspace(1.0, 800.0, 120)
    lines = ["## Photon attenuation against xraylib\n",
             "Table: the photo-atomic total with coherent scattering (barns per atom) at "
             "120 energies from 1 to 800 keV, log-spaced. Reference: xraylib "
             f"{getattr(xraylib, '__version__', '')} CS_Total(Z, E) × AtomicWeight(Z) / N_A. "
             f"Energies within {EDGE_WINDOW:.0%} of an absorption edge of the element (xraylib "
             "EdgeEnergy, K to M5) are skipped: there the two libraries place and shape the "
             "edges differently; the largest differences left sit next to such windows.\n",
             "| Z | element | median |Δ| | largest |Δ| | at keV |\n|---|---|---|---|---|"]
    worst_all, meds = [], []
    for z in range(1, 93):
        sym = ELEMENT_SYMBOLS[z]
        if sym not in photon:
            continue
        edges = []
        for shell in range(0, 9):
            try:
                edges.append(xraylib.EdgeEnergy(z, shell))
            except ValueError:
                pass
        aw = xraylib.AtomicWeight(z)
        diffs = []
        for e in energies_kev:
            if any(abs(e / ed - 1) < EDGE_WINDOW for ed in edges if ed > 0):
                continue
            ref = xraylib.CS_Total(z, float(e)) * aw / AVOGADRO * 1e24
            have = loglog(photon[sym], e * 1e3)
            diffs.append((abs(have / ref - 1), e))
        if not diffs:
            continue
        med = statistics.median(d for d, _ in diffs)
        worst = max(diffs)
        meds.append(med)
        worst_all.append((worst[0], sym))
        lines.append(f"| {z} | {sym} | {med:.2%} | {worst[0]:.2%} | {worst[1]:.3g} |")
    summary = (f"\nMedian over elements of the median |Δ|: {statistics.median(meds):.2%}; "
               f"worst element {max(worst_all)[1]} ({max(worst_all)[0]:.2%}).\n")
    if plt is not None:
        fig, ax = plt.subplots(figsize=(9, 4))
        for sym in ("H", "C", "O", "Fe", "Pb", "U"):
            if sym in photon:
                z = Z_OF[sym]
                ref = np.array([xraylib.CS_Total(z, float(e)) for e in energies_kev]) \
                    * xraylib.AtomicWeight(z) / AVOGADRO * 1e24
                have = np.array([loglog(photon[sym], e * 1e3) for e in energies_kev])
                ax.plot(energies_kev, have / ref, label=sym)
        ax.set_xscale("log")
        ax.set_ylim(0.9, 1.1)
        ax.set_xlabel("photon energy (keV)")
        ax.set_ylabel("table / xraylib")
        ax.legend()
        fig.tight_layout()
        fig.savefig(out / "photon_vs_xraylib.png", dpi=100)
        plt.close(fig)
        summary += "\n![photon attenuation against xraylib](photon_vs_xraylib.png)\n"
    return "\n".join(lines) + "\n" + summary, statistics.median(meds)


def gamma_section(gamma, capture, atlas, masses, natural, photon_dose, out, plt):
    rows = {r.name: r for r in gamma}
    lines = ["## Capture photons\n",
             "Energy balance: the photon energy the table gives at 0.0253 eV (all lines and "
             "continua, Σ E × yield, eV·b) divided by the compiled capture cross section "
             "(`data/thermal_capture.tsv`, written by the generator with the table) and by the "
             "capture Q-value from atomic masses (python3-periodictable). Actinides (fission "
             "photons at thermal) are left out; ratios far above 1 are other thermal reactions' "
             "photons (B10's (n,α) 478 keV line, for one) or the evaluation's own excess. 1 "
             "means every capture's energy leaves as photons.\n",
             "| nuclide | σ_γ (b) | Atlas σ_γ (b) | photon energy per capture / Q |\n"
             "|---|---|---|---|"]
    ratios, missing = [], []
    for name in sorted(capture, key=str.encode):
        sigma = float(capture[name][0])
        if sigma <= 0:
            continue
        sym, a, meta = split_name(name)
        if Z_OF.get(sym, 0) >= 89:      # fission photons at thermal too
            continue
        try:
            q = capture_q_ev(name) if not meta else None
        except (KeyError, AttributeError, ValueError):
            q = None
        row = rows.get(name)
        if row is None:
            missing.append(name)
            continue
        if q is None or q <= 0:
            continue
        r = photon_energy_at(row, THERMAL_EV) / sigma / q
        ratios.append((r, name))
        at = atlas.get(name, (None, None))[1]
        lines.append(f"| {name} | {sigma:.4g} | {'–' if at is None else f'{at:.4g}'} | {r:.3f} |")
    vals = sorted(r for r, _ in ratios)
    off = [f"{n} {r:.3f}" for r, n in sorted(ratios) if abs(r - 1) > 0.15]
    head = (f"{len(ratios)} nuclides; median {statistics.median(vals):.3f}; outside ±15 %: "
            + (", ".join(off) or "none") + ". Nuclides with capture and no photons: "
            + (" ".join(missing) or "none") + ".\n")
    lines.insert(2, head)
    # known lines: single-photon captures, whose line cross section is the capture's
    lines.append("\n### Known strong capture lines\n")
    lines.append("Single-transition captures: the line's cross section at 0.0253 eV is the "
                 "Atlas capture cross section (Mughabghab 2018, `data/thermal_atlas.tsv`), its "
                 "energy Q − Q²/(2Mc²) from the masses (recoil). H1: 2.2233 MeV, 0.3326 b.\n")
    lines.append("| target | line (MeV) | table (b) | Atlas σ_γ (b) | ratio |\n"
                 "|---|---|---|---|---|")
    import periodictable
    for target, product in (("H1", "H2"), ("H2", "H3")):
        if target not in rows or target not in atlas or atlas[target][1] is None:
            continue
        q = capture_q_ev(target)
        sym, a, _ = split_name(product)
        m = getattr(periodictable, sym)[a].mass * 931.49410242e6
        eg = q - q * q / (2 * m)
        have = line_near(rows[target], THERMAL_EV, eg, 2e3)
        ref = atlas[target][1]
        lines.append(f"| {target} | {eg / 1e6:.4f} | {have:.5g} | {ref:.5g} | {have / ref:.4f} |")
    # dose per MeV of capture-photon energy: steel against complete evaluated spectra
    dose = photon_dose
    lines.append("\n### Photon dose per MeV of capture-photon energy\n")
    lines.append("At 0.0253 eV: Σ yield × h(E_γ) / Σ yield × E_γ over all photons of the table "
                 "(pSv·cm² per MeV emitted; h: ICRP 116 AP, `data/photon_dose`). Band: the "
                 "same figure for the evaluated nuclides Z = 22-29 (Ti to Cu) whose own capture "
                 "photons balance Q within 5 % (complete evaluated spectra). Materials: sums "
                 "over their nuclides, weighted by number density × σ_γ (the table's).\n")
    band = []
    for r, name in ratios:
        sym, a, _ = split_name(name)
        sub = capture[name][2] if len(capture[name]) > 2 else ""
        if 22 <= Z_OF.get(sym, 0) <= 29 and not sub and abs(r - 1) <= 0.05:
            d, en = dose_and_energy_at(rows[name], THERMAL_EV, dose)
            if en > 0:
                band.append((d / en, name))
    band.sort()
    if band:
        lines.append(f"Band: {band[0][0]:.4g} ({band[0][1]}) to {band[-1][0]:.4g} "
                     f"({band[-1][1]}); {len(band)} nuclides.\n")
    lines.append("| material | pSv·cm² per MeV | inside the band |\n|---|---|---|")
    steel_figure = None
    for mname, comp in MATERIALS.items():
        d = en = 0.0
        for el, w in comp.items():
            isotopes = natural[el]
            molar = sum(ab * masses[n] for n, ab in isotopes)
            for nuc, ab in isotopes:
                if nuc not in rows:
                    continue
                n = w * ab / molar
                dd, ee = dose_and_energy_at(rows[nuc], THERMAL_EV, dose)
                d += n * dd
                en += n * ee
        fig_ = d / en if en > 0 else float("nan")
        inside = bool(band) and band[0][0] <= fig_ <= band[-1][0]
        if mname.startswith("Steel"):
            steel_figure = (fig_, inside, band[0] if band else None, band[-1] if band else None)
        lines.append(f"| {mname} | {fig_:.4g} | {'yes' if inside else 'no'} |")
    if plt is not None and vals:
        fig, ax = plt.subplots(figsize=(7, 3.5))
        ax.hist(vals, bins=np.linspace(0, 2, 41))
        ax.set_xlabel("photon energy per capture / Q at 0.0253 eV")
        ax.set_ylabel("nuclides")
        fig.tight_layout()
        fig.savefig(out / "capture_balance.png", dpi=100)
        plt.close(fig)
        lines.append("\n![capture energy balance](capture_balance.png)\n")
    return "\n".join(lines) + "\n", statistics.median(vals), missing, steel_figure


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data", type=pathlib.Path, default=ROOT / "data")
    ap.add_argument("--out", type=pathlib.Path, default=ROOT / "build" / "validation")
    args = ap.parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        plt = None
    removal = grid_table(args.data, "removal_xs")
    surrogates = grid_table(args.data, "removal_surrogates")
    photon = grid_table(args.data, "photon_xs")
    gamma = unpack_gamma_table(blob.read_xz(args.data / "gamma.bin.xz"))
    atlas, filled = atlas_table(args.data)
    capture = read_tsv(args.data / "thermal_capture.tsv")
    masses, natural = nuclide_tables()
    text = ["# Validation of the compiled tables\n",
            "Written by `make validate` (`tools/validate.py`) from the committed tables in "
            "`data/`; every reference is named where it is used.\n"]
    r_text, key, med = removal_section(removal, surrogates, atlas, masses, natural, args.out, plt)
    if filled:
        r_text += ("\nAtlas values missing from `data/thermal_atlas.tsv`, filled from the "
                   "database's adopted values (`../shared/nucdata/thermal/selected_*`, source "
                   "named): " + "; ".join(f"{n}: {', '.join(v)}" for n, v in
                                          sorted(filled.items(), key=lambda kv: kv[0].encode()))
                   + "\n")
    p_text, p_med = photon_section(photon, args.out, plt)
    g_text, g_med, missing, steel = gamma_section(gamma, capture, atlas, masses, natural,
                                                  grid_table(args.data, "photon_dose")["AP"],
                                                  args.out, plt)
    text += [r_text, p_text, g_text]
    (args.out / "report.md").write_text("\n".join(text), encoding="utf-8")
    print(f"removal: median ratio {med:.4f}; key elements "
          + ", ".join(f"{e} {r:.3f}" for e, r in key.items()))
    print(f"photons: median |Δ| {p_med:.2%}" if p_med is not None else "photons: skipped")
    print(f"capture balance: median {g_med:.3f}; capture without photons: {missing or 'none'}")
    if steel:
        print(f"steel 304 capture photons: {steel[0]:.4g} pSv·cm²/MeV, band {steel[2]} to "
              f"{steel[3]}, inside: {steel[1]}")
    print(f"report: {args.out / 'report.md'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
