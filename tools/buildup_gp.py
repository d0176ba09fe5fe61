"""G-P build-up library: ANSI/ANS-6.4.3 geometric-progression coefficients, and the
per-element coherent and incoherent cross sections the module needs to count depth in the
standard's mean free paths and to find a material's equivalent atomic number.

usage: python3 -m tools.buildup_gp [--shared DIR] --out DIR

Reads DIR/buildup/ans643_gp.csv and DIR/nucdata/photoat (MF23 MT501, 502, 504) and writes
OUT/buildup_gp.bin.xz (grid-table layout of tools/blob.py) and OUT/PROVENANCE-buildup.md.
Rows of the blob, keyed by text:

    gp:{response}:{material}:{b|c|a|xk|d}   coefficient against photon energy (eV);
                                            response "exposure" or "energy_absorption"
    coh:{symbol}                            MT502 coherent scattering, barns per atom
    inc:{symbol}                            MT504 incoherent (Compton) scattering, barns per atom
    abs:{symbol}                            MT522 + MT516, photoelectric plus pair production,
                                            barns per atom

A K-edge element's two rows either side of its edge are kept, and each is also held flat
to the edge energy of its photo-atomic file, which then appears twice in the grid: the
module interpolates the coefficients linearly in ln E and, at a doubled energy, takes the
later (above-edge) set, so no coefficient is ever interpolated across the edge.
"""

import argparse
import csv
import decimal
import hashlib
import pathlib
import sys

import numpy as np

from tools import blob, endf, thinning, tool_versions
from tools.shared_paths import SHARED

PARAMS = ("b", "c", "a", "xk", "d")
RESPONSES = ("exposure", "energy_absorption")
# The standard's elements and their atomic numbers (the compounds have none).
ELEMENTS = {
    "beryllium": 4, "boron": 5, "carbon": 6, "nitrogen": 7, "oxygen": 8, "sodium": 11,
    "magnesium": 12, "aluminum": 13, "silicon": 14, "phosphorus": 15, "sulfur": 16,
    "argon": 18, "potassium": 19, "calcium": 20, "iron": 26, "copper": 29, "molybdenum": 42,
    "tin": 50, "lanthanum": 57, "gadolinium": 64, "tungsten": 74, "lead": 82, "uranium": 92,
}
COMPOUNDS = ("water", "air", "concrete")
# The rows the standard gives just below and just above each K edge, MeV.
K_EDGE_ROWS = {
    "molybdenum": ("0.019", "0.020"), "tin": ("0.029", "0.030"),
    "lanthanum": ("0.038", "0.039"), "gadolinium": ("0.050", "0.051"),
    "tungsten": ("0.069", "0.070"), "lead": ("0.088", "0.089"), "uranium": ("0.115", "0.116"),
}

# Thinning tolerances. Coherent scattering is at most about a tenth of the total in this
# range (lead at 15 keV), so 0.5 % on it is at most 0.05 % on a depth. The incoherent and
# absorption rows set the Compton fraction: 0.1 %. The range reaches a little beyond the
# standard's 15 keV - 15 MeV; depth is not counted outside it.
SCATTER_RTOL = {"coh": 5e-3, "inc": 1e-3, "abs": 1e-3}
SCATTER_ATOL = 1e-30
SCATTER_LO_EV = 1e4
SCATTER_HI_EV = 2e7


def to_ev(mev_text):
    """MeV text to eV by an exact decimal shift, so that 0.015 gives 15000.0 exactly
    rather than 0.015 * 1e6 rounded twice."""
    return float(decimal.Decimal(mev_text).scaleb(6))


def read_gp(path):
    """{(response, material): [(energy_ev, (b, c, a, xk, d)), ...]} in file order."""
    sets = {}
    with open(path, encoding="utf-8", newline="") as f:
        for row in csv.DictReader(f):
            key = (row["response"], row["material"])
            if key[0] not in RESPONSES:
                raise ValueError(f"{path}: unknown response {key[0]!r}")
            sets.setdefault(key, []).append(
                (to_ev(row["energy_mev"]), tuple(float(row[p]) for p in PARAMS)))
    for key, rows in sets.items():
        energies = [e for e, _ in rows]
        if energies != sorted(energies) or len(set(energies)) != len(energies):
            raise ValueError(f"{path}: {key} energies not strictly ascending")
    return sets


def photoat_path(nucdata, z, symbol):
    return pathlib.Path(nucdata) / "photoat" / f"photoat-{z:03d}_{symbol}_000.endf.xz"


def read_mt(ev, mt):
    r = ev.reader(23, mt)
    r.cont()
    return r.tab1()


def k_edge_ev(tab501):
    """Energy of the highest photoelectric edge of MT501 (a doubled energy): the K edge."""
    x = tab501.x
    doubled = x[1:][x[1:] == x[:-1]]
    if doubled.size == 0:
        raise ValueError("MT501 has no edge")
    return float(doubled.max())


def edge_grid(rows, pair, edge):
    """Hold the rows either side of the K edge flat to the edge energy, which then appears
    twice. `pair` is the standard's (below, above) energies; `edge` the file's edge, moved
    to the above row when the file puts it higher (molybdenum: 20006 eV against the
    standard's 20000). Returns (energies, coefficient rows)."""
    energies = [e for e, _ in rows]
    i = energies.index(pair[1])
    if energies[i - 1] != pair[0] or not edge > pair[0]:
        raise ValueError(f"edge {edge} eV does not fall between the rows {pair}")
    edge = min(edge, pair[1])
    below, above = rows[i - 1][1], rows[i][1]
    out = rows[:i] + [(edge, below)] + ([(edge, above)] if edge < pair[1] else []) + rows[i:]
    return [e for e, _ in out], [c for _, c in out]


def scatter_row(tabs, lo, hi, rtol):
    """The sum of lin-lin MF23 sections on [lo, hi] eV, on the union of their grids with
    geometric midpoints, valued by the files' own law (at a doubled energy, an edge, both
    sides are kept), thinned for the module's interpolation."""
    x = np.concatenate([t.x for t in tabs])
    inner = x[(x > lo) & (x < hi)]
    pts = np.unique(np.concatenate([[lo, hi], inner]))
    mids = np.sqrt(pts[:-1] * pts[1:])
    edges = np.unique(np.concatenate([t.x[1:][t.x[1:] == t.x[:-1]] for t in tabs]))
    edges = edges[(edges > lo) & (edges < hi)]
    dense = np.sort(np.concatenate([pts, mids]))
    values = sum(t.evaluate(dense) for t in tabs)
    # Each edge twice: the value from below (left limit), then the value above.
    for e in edges:
        i = int(np.searchsorted(dense, e))
        below = sum(t.evaluate_left(np.array([e]))[0] for t in tabs)
        dense = np.insert(dense, i, e)
        values = np.insert(values, i, below)
    if not np.all(values > 0):
        raise ValueError("non-positive cross section")
    g, v = thinning.thin(dense, values, rtol=rtol, atol=SCATTER_ATOL)
    problems = thinning.check(dense, values, g, v, rtol=rtol, atol=SCATTER_ATOL)
    if problems:
        raise RuntimeError(f"thinned row breaks {rtol:g}: {problems[:3]}")
    return g, v


def element_symbols(nucdata):
    """{Z: symbol} of the photo-atomic files, named photoat-ZZZ_Sy_000.endf.xz."""
    out = {}
    for p in sorted((pathlib.Path(nucdata) / "photoat").glob("photoat-*_000.endf.xz")):
        head, symbol, _ = p.name.split("_")
        out[int(head.split("-")[1])] = symbol
    return out


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        h.update(f.read())
    return h.hexdigest()


def build(shared):
    shared = pathlib.Path(shared)
    gp_csv = shared / "buildup" / "ans643_gp.csv"
    nucdata = shared / "nucdata"
    sets = read_gp(gp_csv)
    symbols = element_symbols(nucdata)
    rows = {}
    edges = {}
    scatter_points = {}
    tabs = {}
    for z in sorted(symbols):
        ev = endf.read_evaluation(photoat_path(nucdata, z, symbols[z]), mfs=[23])
        tabs[z] = {mt: read_mt(ev, mt) for mt in (501, 502, 504, 516, 522)}
        for mts, prefix in (((502,), "coh"), ((504,), "inc"), ((522, 516), "abs")):
            g, v = scatter_row([tabs[z][mt] for mt in mts], SCATTER_LO_EV, SCATTER_HI_EV,
                               SCATTER_RTOL[prefix])
            rows[f"{prefix}:{symbols[z]}"] = (g, v)
            scatter_points[(symbols[z], prefix)] = (sum(tabs[z][mt].x.size for mt in mts), g.size)
    for (response, material), coeff_rows in sorted(sets.items()):
        energies = [e for e, _ in coeff_rows]
        coeffs = [c for _, c in coeff_rows]
        if material in K_EDGE_ROWS:
            pair = tuple(to_ev(t) for t in K_EDGE_ROWS[material])
            energies, coeffs = edge_grid(coeff_rows, pair, k_edge_ev(tabs[ELEMENTS[material]][501]))
            edges[material] = energies[energies.index(pair[0]) + 1]
        for k, p in enumerate(PARAMS):
            rows[f"gp:{response}:{material}:{p}"] = (np.array(energies),
                                                     np.array([c[k] for c in coeffs]))
    return rows, sets, edges, scatter_points, symbols, gp_csv


def provenance(sets, edges, scatter_points, symbols, gp_csv, packed_size, raw_size):
    exposure = sorted(m for r, m in sets if r == "exposure")
    absorption = sorted(m for r, m in sets if r == "energy_absorption")
    lines = [
        "# Provenance of the G-P build-up library (buildup_gp)",
        "",
        "Generated by `python3 -m tools.buildup_gp --shared ../shared --out data` (also run by "
        "`make data`) from `buildup/ans643_gp.csv` and the photo-atomic files "
        "`nucdata/photoat/*.endf.xz` (ENDF/B-VIII.1, MF23). Do not edit: rerun the command. "
        "Two runs give identical bytes.",
        "",
        f"Blob: {raw_size} bytes, {packed_size} bytes packed.",
        "",
        tool_versions.section(),
        "## Coefficients (rows gp:{response}:{material}:{b,c,a,xk,d})",
        "",
        "Geometric-progression coefficients of ANSI/ANS-6.4.3-1991 (point isotropic source, "
        "infinite homogeneous medium), as staged in `buildup/ans643_gp.csv` "
        f"(sha256 {sha256(gp_csv)}); `buildup/README.md` there gives the source of every "
        "row and its cross-checks. Energies converted from MeV to eV by an exact decimal "
        "shift; coefficients stored exactly as printed.",
        "",
        f"- exposure: {len(exposure)} materials: {', '.join(exposure)};",
        f"- energy absorption: {', '.join(absorption)}.",
        "",
        "K edges: for the seven elements whose coefficients are given on a grid refined at "
        "the K edge, the edge energy of the element's MT501 (its highest doubled energy) is "
        "inserted twice between the standard's rows just below and just above it, holding "
        "the below-edge set below and the above-edge set above, so that the module never "
        "interpolates across the edge. Molybdenum's file puts the edge at 20006 eV, above "
        "the standard's above-edge row at 20000 eV: there the edge is taken at 20000 eV.",
        "",
        "| material | edge, eV |",
        "|---|---|",
    ]
    lines += [f"| {m} | {e:.10g} |" for m, e in sorted(edges.items(), key=lambda t: t[1])]
    lines += [
        "",
        "## Partial cross sections (rows coh:{symbol}, inc:{symbol}, abs:{symbol})",
        "",
        "MF23 MT502 (coherent), MT504 (incoherent) and MT522 + MT516 (photoelectric plus "
        "pair production, edges kept as doubled energies) of each element Z = 1.."
        f"{max(symbols)}, barns per atom, {SCATTER_LO_EV:g} eV to {SCATTER_HI_EV:g} eV, "
        "thinned so that the module's interpolation (log-log) reproduces every tabulated "
        "point, and the file's lin-lin curve at the geometric midpoint of every interval, "
        f"within {SCATTER_RTOL['coh']:g} relative (coherent) and "
        f"{SCATTER_RTOL['inc']:g} (the others). The module subtracts the coherent part from the "
        "photon table's MT501 total to count depth in mean free paths without coherent "
        "scattering, as the standard does. A material's Compton fraction, for its equivalent "
        "atomic number, is incoherent / (incoherent + photoelectric + pair): near 1 MeV it "
        "differs from 1 by 1e-5 to 1e-3 in light elements, so it is formed from the "
        "non-Compton part directly rather than from a difference of totals.",
        "",
        "| element | MT502 points | kept | MT504 points | kept | MT522+516 points | kept |",
        "|---|---|---|---|---|---|---|",
    ]
    for z in sorted(symbols):
        s = symbols[z]
        c, i, a = (scatter_points[(s, p)] for p in ("coh", "inc", "abs"))
        lines.append(f"| {s} | {c[0]} | {c[1]} | {i[0]} | {i[1]} | {a[0]} | {a[1]} |")
    return "\n".join(lines) + "\n"


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--shared", default=SHARED, help="the shared raw-data folder")
    ap.add_argument("--out", required=True, help="output folder (data/)")
    args = ap.parse_args(argv)
    for need in ("buildup/ans643_gp.csv", "nucdata/photoat"):
        if not (pathlib.Path(args.shared) / need).exists():
            sys.exit(f"buildup_gp.py: {pathlib.Path(args.shared) / need} is missing")
    rows, sets, edges, scatter_points, symbols, gp_csv = build(args.shared)
    raw = blob.pack_grid_table(rows)
    out = pathlib.Path(args.out)
    size = blob.write_xz(out / "buildup_gp.bin.xz", raw)
    text = provenance(sets, edges, scatter_points, symbols, gp_csv, size, len(raw))
    (out / "PROVENANCE-buildup.md").write_text(text, encoding="utf-8")
    print(f"buildup_gp: {len(rows)} rows, {len(raw)} bytes, {size} packed")


if __name__ == "__main__":
    main()
