"""Table generator: reads the raw evaluated data (ENDF-6 files, ICRP 116 coefficients) and
rewrites data/: the xz-packed table blobs the module embeds and data/PROVENANCE.md.

usage: python3 -m tools.generate [--nucdata DIR] --out DIR [--jobs N]

Neutron files are processed once each, in a pool of worker processes: a worker reads one
evaluation, reconstructs its pointwise cross sections, then hands both to every table
builder (removal, and whatever EXTRA_BUILDER_MODULES names). A builder is an object with
    name                                        short label, used in messages
    per_nuclide(nuclide, evaluation, pointwise) -> picklable result, or None to skip
    finish(results, out_dir, context) -> markdown
                                                results: {nuclide name: result}, sorted;
                                                context: {"nuclides", "manifest", "nucdata"};
                                                writes its own data/<table>.bin.xz
Everything is sorted and packed with fixed xz settings, so two runs give the same bytes.
"""

import argparse
import csv
import importlib
import multiprocessing
import pathlib
import sys
import time
from dataclasses import dataclass

import numpy as np

from tools import (blob, dose, endf, neutron_xs, photon_xs, removal, resonance_rows, thinning,
                   tool_versions)
from tools.shared_paths import NUCDATA

# Further per-nuclide builders: modules that expose BUILDER.
EXTRA_BUILDER_MODULES = ["tools.gamma"]

REMOVAL_RTOL = 1e-3           # outside the resolved resonance ranges
# Inside them: at 1e-3 the removal table alone would be about 60 MB of doubles (3.6 million
# points, nearly all in resolved ranges), most of the module's size budget; each run
# measures and reports both sizes in PROVENANCE.md.
REMOVAL_RTOL_RESOLVED = 1e-2
REMOVAL_ATOL = 1e-6           # barns: floor for values near zero
# Rows reconstructed from resonance parameters alone (no MF3 to share their grid with):
# Pu239 and U233 have thousands of resonances each.
RESONANCE_ROW_RTOL = 3e-2

# The nuclides of the ENDF/B-VIII.1 incident-neutron sublibrary: those without a file in
# the raw data are reported (and get a surrogate when they occur in nature).
NEUTRON_SUBLIBRARY = """
Ac225 Ac226 Ac227 Ag107 Ag108 Ag109 Ag110_m1 Ag111 Ag112 Ag113 Ag114 Ag115 Ag116 Ag117
Ag118_m1 Al26_m1 Al27 Am240 Am241 Am242 Am242_m1 Am243 Am244 Am244_m1 Ar36 Ar37 Ar38 Ar39
Ar40 Ar41 As73 As74 As75 Au197 B10 B11 Ba130 Ba131 Ba132 Ba133 Ba134 Ba135 Ba136 Ba137 Ba138
Ba139 Ba140 Be7 Be9 Bi209 Bi210_m1 Bk245 Bk246 Bk247 Bk248 Bk249 Bk250 Br79 Br80 Br81 C12
C13 Ca40 Ca41 Ca42 Ca43 Ca44 Ca45 Ca46 Ca47 Ca48 Cd106 Cd107 Cd108 Cd109 Cd110 Cd111 Cd112
Cd113 Cd114 Cd115_m1 Cd116 Ce136 Ce137 Ce137_m1 Ce138 Ce139 Ce140 Ce141 Ce142 Ce143 Ce144
Cf246 Cf247 Cf248 Cf249 Cf250 Cf251 Cf252 Cf253 Cf254 Cl35 Cl36 Cl37 Cm240 Cm241 Cm242 Cm243
Cm244 Cm245 Cm246 Cm247 Cm248 Cm249 Cm250 Co58 Co58_m1 Co59 Cr50 Cr51 Cr52 Cr53 Cr54 Cs133
Cs134 Cs135 Cs136 Cs137 Cu63 Cu64 Cu65 Dy154 Dy155 Dy156 Dy157 Dy158 Dy159 Dy160 Dy161 Dy162
Dy163 Dy164 Er162 Er163 Er164 Er165 Er166 Er167 Er168 Er169 Er170 Es251 Es252 Es253 Es254
Es254_m1 Es255 Eu151 Eu152 Eu153 Eu154 Eu155 Eu156 Eu157 F19 Fe54 Fe55 Fe56 Fe57 Fe58 Fm255
Ga69 Ga70 Ga71 Gd152 Gd153 Gd154 Gd155 Gd156 Gd157 Gd158 Gd159 Gd160 Ge70 Ge71 Ge72 Ge73
Ge74 Ge75 Ge76 H1 H2 H3 He3 He4 Hf174 Hf175 Hf176 Hf177 Hf178 Hf179 Hf180 Hf181 Hf182 Hg196
Hg197 Hg197_m1 Hg198 Hg199 Hg200 Hg201 Hg202 Hg203 Hg204 Ho165 Ho166_m1 I127 I128 I129 I130
I131 I132 I132_m1 I133 I134 I135 In113 In114 In115 Ir191 Ir192 Ir193 Ir194_m1 K39 K40 K41
Kr78 Kr79 Kr80 Kr81 Kr82 Kr83 Kr84 Kr85 Kr86 La138 La139 La140 Li6 Li7 Lu175 Lu176 Mg24 Mg25
Mg26 Mn54 Mn55 Mo100 Mo92 Mo93 Mo94 Mo95 Mo96 Mo97 Mo98 Mo99 N14 N15 Na22 Na23 Nb93 Nb94
Nb95 Nd142 Nd143 Nd144 Nd145 Nd146 Nd147 Nd148 Nd149 Nd150 Ne20 Ne21 Ne22 Ni58 Ni59 Ni60
Ni61 Ni62 Ni63 Ni64 Np234 Np235 Np236 Np236_m1 Np237 Np238 Np239 O16 O17 O18 Os184 Os185
Os186 Os187 Os188 Os189 Os190 Os191 Os192 P31 Pa229 Pa230 Pa231 Pa232 Pa233 Pb204 Pb205
Pb206 Pb207 Pb208 Pd102 Pd103 Pd104 Pd105 Pd106 Pd107 Pd108 Pd109 Pd110 Pm143 Pm144 Pm145
Pm146 Pm147 Pm148 Pm148_m1 Pm149 Pm150 Pm151 Po208 Po209 Po210 Pr141 Pr142 Pr143 Pt190 Pt191
Pt192 Pt193 Pt194 Pt195 Pt196 Pt197 Pt198 Pu236 Pu237 Pu238 Pu239 Pu240 Pu241 Pu242 Pu243
Pu244 Pu245 Pu246 Ra223 Ra224 Ra225 Ra226 Rb85 Rb86 Rb87 Re185 Re186_m1 Re187 Rh103 Rh104
Rh105 Ru100 Ru101 Ru102 Ru103 Ru104 Ru105 Ru106 Ru96 Ru97 Ru98 Ru99 S32 S33 S34 S35 S36
Sb121 Sb122 Sb123 Sb124 Sb125 Sb126 Sc45 Se74 Se75 Se76 Se77 Se78 Se79 Se80 Se81 Se82 Si28
Si29 Si30 Si31 Si32 Sm144 Sm145 Sm146 Sm147 Sm148 Sm149 Sm150 Sm151 Sm152 Sm153 Sm154 Sn112
Sn113 Sn114 Sn115 Sn116 Sn117 Sn118 Sn119 Sn120 Sn121_m1 Sn122 Sn123 Sn124 Sn125 Sn126 Sr84
Sr85 Sr86 Sr87 Sr88 Sr89 Sr90 Ta180 Ta180_m1 Ta181 Ta182 Tb158 Tb159 Tb160 Tb161 Tc98 Tc99
Te120 Te121 Te121_m1 Te122 Te123 Te124 Te125 Te126 Te127_m1 Te128 Te129_m1 Te130 Te131
Te131_m1 Te132 Th227 Th228 Th229 Th230 Th231 Th232 Th233 Th234 Ti46 Ti47 Ti48 Ti49 Ti50
Tl203 Tl204 Tl205 Tm168 Tm169 Tm170 Tm171 U230 U231 U232 U233 U234 U235 U236 U237 U238 U239
U240 U241 V49 V50 V51 W180 W181 W182 W183 W184 W185 W186 Xe123 Xe124 Xe125 Xe126 Xe127 Xe128
Xe129 Xe130 Xe131 Xe132 Xe133 Xe134 Xe135 Xe136 Y89 Y90 Y91 Yb168 Yb169 Yb170 Yb171 Yb172
Yb173 Yb174 Yb175 Yb176 Zn64 Zn65 Zn66 Zn67 Zn68 Zn69 Zn70 Zr90 Zr91 Zr92 Zr93 Zr94 Zr95
Zr96 n1
""".split()


@dataclass(frozen=True)
class NuclideInput:
    """One neutron evaluation as MANIFEST.tsv lists it."""
    name: str
    path: pathlib.Path
    file: str
    za: int
    liso: int
    mat: int
    library: str


def read_manifest(nucdata):
    with open(pathlib.Path(nucdata) / "MANIFEST.tsv", encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


# ------------------------------------------------------------------ removal

class RemovalBuilder:
    """σ_removal = σ_total − ½ σ_elastic per nuclide, thinned and checked."""

    name = "removal"

    def per_nuclide(self, nuclide, evaluation, pointwise):
        grid, values, info = removal.removal_row(evaluation, pointwise)
        for w in info["warnings"]:
            if w.startswith("PRE-BROADENED"):
                print(f"WARNING {nuclide.name}: {w}", file=sys.stderr, flush=True)
        resolved = info.pop("resolved_mask")
        rtol = np.where(resolved, REMOVAL_RTOL_RESOLVED, REMOVAL_RTOL)
        g, v = thinning.thin(grid, values, atol=REMOVAL_ATOL, rtol_array=rtol)
        problems = thinning.check(grid, values, g, v, atol=REMOVAL_ATOL, rtol_array=rtol)
        if problems:
            raise RuntimeError(f"removal {nuclide.name}: thinned row breaks its tolerance "
                               f"at (energy, dense, thinned) {problems[:3]}")
        # the same row at REMOVAL_RTOL everywhere, only counted: the size the coarser
        # resolved-range tolerance saves
        fine = (thinning.thin(grid, values, rtol=REMOVAL_RTOL, atol=REMOVAL_ATOL)[0].size
                if np.any(resolved) else g.size)
        return {"grid": g, "values": v, "dense_points": int(grid.size), "info": info,
                "kept_resolved": int(np.count_nonzero(np.isin(g, grid[resolved]))),
                "kept_at_fine": int(fine)}

    def finish(self, results, out_dir, context):
        rows = {name: (r["grid"], r["values"]) for name, r in results.items()}
        parts = context.get("resonance_parts", {})
        missing = removal.missing_natural(rows, removal.natural_abundances())
        surrogates = removal.surrogate_rows(rows, [], also=sorted(parts))
        # energy from which each row rests on a surrogate (its first energy: wholly)
        surrogate_from, joined = {}, []
        for i, (name, grid, values, note) in enumerate(surrogates):
            part = parts.get(name)
            if part is None:
                surrogate_from[name] = float(grid[0])
                continue
            g, v, scale = resonance_rows.join_surrogate(part, (grid, values))
            # the 1/v region below 1 eV (thermal above all) at the fine tolerance: few points
            rtol = np.where((g <= part["eh"]) & (g > 1.0), RESONANCE_ROW_RTOL, REMOVAL_RTOL)
            # the step at EH: the first of the doubled energies closes the resonances
            rtol[np.searchsorted(g, part["eh"], side="right"):] = REMOVAL_RTOL
            tg, tv = thinning.thin(g, v, atol=REMOVAL_ATOL, rtol_array=rtol)
            problems = thinning.check(g, v, tg, tv, atol=REMOVAL_ATOL, rtol_array=rtol)
            if problems:
                raise RuntimeError(f"removal {name}: thinned row breaks its tolerance at "
                                   f"{problems[:3]}")
            note = (f"resolved range {part['el']:.3g}-{part['eh']:.6g} eV from resonance "
                    f"parameters ({part['formalism']}, {part['library']}); above it "
                    + note.replace("surrogate: ", "surrogate ", 1)
                    + (f", scaled ×{scale:.4f} at {part['eh']:.6g} eV (means of the top "
                       f"octave) fading to ×1 at {resonance_rows.FADE * part['eh']:.6g} eV"
                       if scale is not None else ""))
            surrogates[i] = (name, tg, tv, note)
            surrogate_from[name] = float(part["eh"]) if scale is not None else float(g[-1])
            joined.append(name)
        for name, grid, values, _ in surrogates:
            rows[name] = (grid, values)
        # nuclides with neither an evaluation nor parameters (Ta180): a copy of the nearest
        # row, which may now be a resonance row of the same element
        whole = removal.surrogate_rows(rows, [n for n in missing if n not in rows])
        for name, grid, values, note in whole:
            rows[name] = (grid, values)
            surrogate_from[name] = float(grid[0])
        surrogates = sorted(surrogates + whole, key=lambda t: t[0].encode())
        raw = blob.pack_grid_table(rows)
        size = blob.write_xz(out_dir / "removal_xs.bin.xz", raw)
        # which rows rest on a surrogate, and from which energy: for the module's warning
        flags = {n: (np.array([max(e, 1e-5), 2.0e7]), np.ones(2))
                 for n, e in surrogate_from.items() if e < 2.0e7}
        blob.write_xz(out_dir / "removal_surrogates.bin.xz", blob.pack_grid_table(flags))
        thermal_text = resonance_thermal_section(parts, context["nucdata"], joined)
        write_atlas_reference(out_dir, context["nucdata"])
        drift_text = write_thermal_reference(out_dir, rows, results, context)

        present = set(results)
        left_out = sorted((n for n in NEUTRON_SUBLIBRARY
                           if n not in present and n not in {s[0] for s in surrogates}),
                          key=str.encode)
        not_evaluated = sorted((n for n in NEUTRON_SUBLIBRARY if n not in present), key=str.encode)
        lines, warn_lines = [], []
        for name in sorted(results, key=str.encode):
            r = results[name]
            nuc = context["nuclides"][name]
            steps = int(np.count_nonzero(r["grid"][1:] == r["grid"][:-1]))
            lines.append(f"| {name} | {nuc.file} | {nuc.mat} | {nuc.library} | "
                         f"{r['dense_points']} | {r['grid'].size} | {steps} | "
                         f"{r['info']['note']} |")
            for w in r["info"].get("warnings", []):
                warn_lines.append(f"- {name}: {w}")
        dense = sum(r["dense_points"] for r in results.values())
        kept = sum(r["grid"].size for r in results.values())
        kept_resolved = sum(r["kept_resolved"] for r in results.values())
        kept_fine = sum(r["kept_at_fine"] for r in results.values())
        text = (
            "## Neutron removal cross sections (removal_xs)\n\n"
            "σ_removal(E) = σ_total(E) − ½ σ_elastic(E), barns per nucleus, at 0 K: MF3 "
            "backgrounds plus the resonance contributions reconstructed from MF2 "
            "(`tools/neutron_xs.py`, `tools/resonance.py`, `tools/removal.py`), on the union "
            "of the MT1 and MT2 grids; values below zero (cancelling backgrounds) are set to 0 "
            "and reported below when larger than round-off. Sections used: MF1 MT451, MF2 "
            "MT151, MF3 MT1 and MT2 (and the other MF3 sections the reconstruction needs).\n\n"
            f"Thinning: {REMOVAL_RTOL:g} relative outside the resolved resonance ranges and "
            f"{REMOVAL_RTOL_RESOLVED:g} inside them, absolute floor {REMOVAL_ATOL:g} b, checked at "
            "every dense point (the generator stops if a row breaks it); steps (doubled "
            "energies) are kept.\n\n"
            f"Rows: {len(results)} evaluated, {len(surrogates)} surrogates. Points: {dense} "
            f"dense, {kept} kept ({kept_resolved} of them inside resolved ranges). Table: "
            f"{len(raw)} bytes unpacked, {size} bytes as xz. With {REMOVAL_RTOL:g} inside the "
            f"resolved ranges as well, the evaluated rows would keep {kept_fine} points "
            f"(about {16 * kept_fine / 1e6:.1f} MB of doubles instead of "
            f"{16 * kept / 1e6:.1f} MB).\n\n"
        )
        if not_evaluated:
            text += ("### Nuclides of the ENDF/B-VIII.1 neutron sublibrary without an evaluation "
                     "in the raw data\n\n" + " ".join(not_evaluated) + "\n\n"
                     "Those with a natural abundance get a surrogate row (next section); the "
                     "others are left out of the table: " + (" ".join(left_out) or "none")
                     + ".\n\n")
        if surrogates:
            text += ("### Surrogate rows (no evaluation available)\n\n"
                     "Nuclides without an evaluation, so that materials made of natural "
                     "elements (and Pu239, U233, Pa231, Pa233) can be computed. Where the "
                     "evaluation's resolved-resonance parameters are staged (`resonances/`), "
                     "the row is those resonances at 0 K up to the end of the resolved range "
                     f"(thinned within {RESONANCE_ROW_RTOL:g}) and the surrogate only above "
                     "it; the module lists every row below in `removal_surrogates` (the energy "
                     "from which the row is a surrogate) and warns about materials that rest "
                     "on them. Replaced by the real evaluation as soon as its file is staged "
                     "(rerun `make data`).\n\n"
                     "| nuclide | surrogate from (eV) | source and accuracy |\n|---|---|---|\n"
                     + "\n".join(f"| {n} | {surrogate_from.get(n, 0):.6g} | {note} |"
                                 for n, _, _, note in surrogates) + "\n\n")
        text += thermal_text + drift_text
        text += ("### Reconstruction warnings\n\n" + ("\n".join(warn_lines) or "none") + "\n\n")
        text += ("### Evaluated rows\n\n"
                 "| nuclide | file | MAT | library | dense points | kept | steps | sections |\n"
                 "|---|---|---|---|---|---|---|---|\n" + "\n".join(lines) + "\n")
        return text


def _loglog(grid, values, x):
    """The module's lookup: log-log where the interval allows it, else linear; at a
    doubled energy the later value."""
    j = int(np.clip(np.searchsorted(grid, x, side="right") - 1, 0, len(grid) - 2))
    x1, x2, y1, y2 = grid[j], grid[j + 1], values[j], values[j + 1]
    if x2 <= x1:
        return float(y2)
    if min(x1, x2, y1, y2) > 0:
        return float(np.exp(np.log(y1) + np.log(y2 / y1) * np.log(x / x1) / np.log(x2 / x1)))
    return float(y1 + (y2 - y1) * (x - x1) / (x2 - x1))


def resonance_thermal_section(parts, nucdata, joined):
    """Markdown: each parameter-only row's thermal values against its own evaluation's and
    the Atlas's."""
    if not parts:
        return ""
    ref = {(src, r): resonance_rows.read_thermal(nucdata, src, r)
           for src in ("endfb8.1", "Mughabghab-2018") for r in ("tot", "el", "ng")}

    def cell(value, src, r, name):
        v = ref[(src, r)].get(name)
        return "–" if v is None else f"{v:.4g} ({value / v - 1:+.1%})"

    lines = []
    for name in sorted(parts, key=str.encode):
        p = parts[name]
        th = p["thermal"]
        atlas_tot = (ref[("Mughabghab-2018", "el")].get(name),
                     ref[("Mughabghab-2018", "ng")].get(name))
        lines.append(
            f"| {name} | {p['formalism']} | {p['library']} | {p['el']:.3g}-{p['eh']:.6g} | "
            f"{p['spin']:g} | {p['resonances']} | {p['background_1_v']:.4g} | "
            f"{th['total']:.4g} | {cell(th['total'], 'endfb8.1', 'tot', name)} | "
            f"{th['elastic']:.4g} | {cell(th['elastic'], 'endfb8.1', 'el', name)} | "
            f"{cell(th['elastic'], 'Mughabghab-2018', 'el', name)} | "
            f"{th['capture']:.4g} | {cell(th['capture'], 'endfb8.1', 'ng', name)} | "
            f"{cell(th['capture'], 'Mughabghab-2018', 'ng', name)} | {th['fission']:.4g} |")
        del atlas_tot
    return (
        "### Rows from resonance parameters (`resonances/`)\n\n"
        "Resolved range reconstructed at 0 K with the Reich-Moore and MLBW code of "
        "`tools/resonance.py` (Reich-Moore limited files, which hold widths per resonance "
        "only, as Reich-Moore); target spins from the decay sublibrary (MF8 MT457 SPI); "
        "masses from python3-periodictable; radius per l as the file gives it (penetrability "
        "at the channel radius 0.123 A^(1/3) + 0.08, NAPS = 0). The files hold no MF3 "
        "background: where the evaluation's own thermal capture (`thermal/endfb8.1_ng`) "
        "exceeds the resonances' by more than "
        f"{resonance_rows.BACKGROUND_MIN:.1%}, the difference is added as a 1/v capture term "
        "(column 1/v, barns at 0.0253 eV), so that capture matches the evaluation at thermal; "
        "no elastic or fission background is added, so those show the missing background "
        "as the difference. Thermal values (0.0253 eV, barns) of the reconstruction, and in "
        "brackets each reference and the reconstruction's difference from it.\n\n"
        "| nuclide | formalism | library | range (eV) | spin | resonances | 1/v | total | "
        "ENDF/B-VIII.1 total | elastic | ENDF/B-VIII.1 elastic | Atlas elastic | capture | "
        "ENDF/B-VIII.1 capture | Atlas capture | fission |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n"
        + "\n".join(lines) + "\n\n"
        + ("Joined above their range to a surrogate: " + " ".join(joined) + ".\n\n"
           if joined else ""))


DRIFT_TOLERANCE = 0.01


def write_atlas_reference(out_dir, nucdata):
    """data/thermal_atlas.tsv: the Atlas's thermal elastic and capture per nuclide, so that
    `make validate` compares the tables with it without the raw data."""
    el = resonance_rows.read_thermal(nucdata, "Mughabghab-2018", "el")
    ng = resonance_rows.read_thermal(nucdata, "Mughabghab-2018", "ng")
    names = sorted(set(el) | set(ng), key=str.encode)
    out = ["# nuclide\telastic (b)\tcapture (b)",
           "# thermal (0.0253 eV) values of the Atlas of Neutron Resonances (S. F. Mughabghab, "
           "6th ed., 2018) as RESONANCETABLES tabulates them (nucdata/thermal/"
           "Mughabghab-2018_el.txt, _ng.txt); written by tools/generate.py"]
    for n in names:
        e, g = el.get(n), ng.get(n)
        out.append(f"{n}\t{'' if e is None else f'{e:.6g}'}\t{'' if g is None else f'{g:.6g}'}")
    (out_dir / "thermal_atlas.tsv").write_text("\n".join(out) + "\n", encoding="utf-8")


def write_thermal_reference(out_dir, rows, results, context):
    """data/thermal_reference.tsv: per evaluated ENDF/B-VIII.1 row, its evaluation's own
    thermal removal σ_tot − ½σ_el (thermal/endfb8.1_*), for the drift test that runs
    without the raw data. Rows that already differ by more than the tolerance are listed
    (with their figures) and marked, not hidden."""
    nucdata = context["nucdata"]
    tot = resonance_rows.read_thermal(nucdata, "endfb8.1", "tot")
    el = resonance_rows.read_thermal(nucdata, "endfb8.1", "el")
    out = ["# nuclide\tendfb8.1 total (b)\tendfb8.1 elastic (b)\tremoval reference (b)\t"
           "checked",
           "# thermal (0.0253 eV) values of the ENDF/B-VIII.1 evaluations, from the "
           "RESONANCETABLES thermal tables (nucdata/thermal/endfb8.1_tot.txt, _el.txt); "
           "written by tools/generate.py; checked: the drift test holds the compiled row to "
           f"the reference within {DRIFT_TOLERANCE:.0%}"]
    off = []
    for name in sorted(results, key=str.encode):
        nuc = context["nuclides"].get(name)
        if nuc is None or nuc.library != "ENDF/B-VIII.1" or name not in tot or name not in el:
            continue
        refv = tot[name] - 0.5 * el[name]
        g, v = rows[name]
        have = _loglog(g, v, resonance_rows.THERMAL_EV)
        ok = abs(have / refv - 1) <= DRIFT_TOLERANCE if refv > 0 else False
        if not ok:
            off.append(f"| {name} | {refv:.5g} | {have:.5g} | {have / refv - 1:+.2%} |")
        out.append(f"{name}\t{tot[name]:.6g}\t{el[name]:.6g}\t{refv:.6g}\t{'yes' if ok else 'no'}")
    (out_dir / "thermal_reference.tsv").write_text("\n".join(out) + "\n", encoding="utf-8")
    return ("### Thermal drift reference (thermal_reference.tsv)\n\n"
            f"{len(out) - 2} evaluated ENDF/B-VIII.1 rows with thermal values in "
            "`thermal/endfb8.1_*`; the test suite holds each compiled row to its evaluation's "
            f"σ_tot − ½σ_el at 0.0253 eV within {DRIFT_TOLERANCE:.0%}. Rows that already "
            f"differ by more ({len(off)}; marked `no`, not checked):\n\n"
            + ("| nuclide | reference (b) | table (b) | difference |\n|---|---|---|---|\n"
               + "\n".join(off) + "\n\n" if off else "none\n\n"))


# ------------------------------------------------------------------ the pool

def builders():
    out = [RemovalBuilder()]
    for module in EXTRA_BUILDER_MODULES:
        out.append(importlib.import_module(module).BUILDER)
    return out


_BUILDERS = None


def _worker_init():
    global _BUILDERS
    _BUILDERS = builders()


def process_nuclide(nuclide):
    """Read one evaluation, reconstruct it once, run every builder on it."""
    start = time.perf_counter()
    ev = endf.read_evaluation(nuclide.path)
    pointwise = neutron_xs.pointwise(ev)
    results = {b.name: b.per_nuclide(nuclide, ev, pointwise) for b in _BUILDERS}
    return nuclide.name, results, time.perf_counter() - start


def neutron_inputs(nucdata, manifest):
    base = pathlib.Path(nucdata)
    out = []
    for row in manifest:
        if not row["file"].startswith("neutrons/"):
            continue
        path = base / row["file"]
        if not path.exists():
            continue
        out.append(NuclideInput(row["name"], path, row["file"], int(row["ZA"]),
                                int(row["LISO"]), int(row["MAT"]), row["library"]))
    return sorted(out, key=lambda n: n.name.encode())


def run_pool(nuclides, photoat, jobs):
    """The photon table and {builder name: {nuclide: result}}, with per-nuclide timings."""
    collected, timings = {}, {}
    ctx = multiprocessing.get_context("fork")
    # Largest files first keeps both workers busy until the end; the photon table is one
    # more task among them.
    order = sorted(nuclides, key=lambda n: (-n.path.stat().st_size, n.name))
    with ctx.Pool(jobs, initializer=_worker_init) as pool:
        photon = pool.apply_async(photon_xs.build, (photoat,))
        for name, results, seconds in pool.imap_unordered(process_nuclide, order, chunksize=1):
            timings[name] = seconds
            for bname, res in results.items():
                if res is not None:
                    collected.setdefault(bname, {})[name] = res
        photon_result = photon.get()
    return (photon_result, {b: dict(sorted(r.items(), key=lambda kv: kv[0].encode()))
                            for b, r in collected.items()}, timings)


# ------------------------------------------------------------------ main

def photoat_inputs(nucdata, manifest):
    base = pathlib.Path(nucdata)
    out = [(row["name"], base / row["file"], row) for row in manifest
           if row["file"].startswith("photoat/")]
    return sorted(out, key=lambda t: int(t[2]["ZA"]))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--nucdata", default=NUCDATA, type=pathlib.Path)
    ap.add_argument("--out", required=True, type=pathlib.Path)
    ap.add_argument("--jobs", type=int, default=2)
    args = ap.parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)
    t0 = time.perf_counter()
    manifest = read_manifest(args.nucdata)
    sections = []

    ph_rows, ne_rows, dose_text = dose.build(args.nucdata)
    for name, rows in (("photon_dose", ph_rows), ("neutron_dose", ne_rows)):
        blob.write_xz(args.out / f"{name}.bin.xz", blob.pack_grid_table(rows))
    sections.append(dose_text)
    print(f"dose tables: {time.perf_counter() - t0:.1f} s", flush=True)

    nuclides = neutron_inputs(args.nucdata, manifest)
    (xs_rows, xs_text, _), results, timings = run_pool(
        nuclides, photoat_inputs(args.nucdata, manifest), args.jobs)
    print(f"photon and neutron files ({len(nuclides)}): {time.perf_counter() - t0:.1f} s",
          flush=True)
    blob.write_xz(args.out / "photon_xs.bin.xz", blob.pack_grid_table(xs_rows))
    sections.append(xs_text)
    jobs = resonance_rows.jobs(args.nucdata, [n.name for n in nuclides])
    # the longest reconstructions first (more resonances, longer)
    jobs.sort(key=lambda j: (-j[1].stat().st_size, j[0]))
    with multiprocessing.get_context("fork").Pool(args.jobs) as pool:
        parts = dict(pool.imap_unordered(resonance_rows.run_job, jobs, chunksize=1))
    parts = dict(sorted(parts.items(), key=lambda kv: kv[0].encode()))
    print(f"resonance-parameter rows ({len(parts)}): {time.perf_counter() - t0:.1f} s",
          flush=True)
    context = {"nuclides": {n.name: n for n in nuclides}, "manifest": manifest,
               "nucdata": args.nucdata, "resonance_parts": parts}
    for b in builders():
        sections.append(b.finish(results.get(b.name, {}), args.out, context))
        print(f"{b.name} table: {time.perf_counter() - t0:.1f} s", flush=True)
    slowest = sorted(timings.items(), key=lambda kv: -kv[1])[:5]
    print("slowest: " + ", ".join(f"{n} {s:.1f} s" for n, s in slowest), flush=True)

    write_provenance(args.out / "PROVENANCE.md", sections, manifest)
    print(f"done: {time.perf_counter() - t0:.1f} s", flush=True)


def write_provenance(path, sections, manifest):
    libraries = {}
    for row in manifest:
        libraries.setdefault(row["library"], 0)
        libraries[row["library"]] += 1
    libs = ", ".join(f"{lib} ({n} files)" for lib, n in sorted(libraries.items()))
    head = (
        "# Provenance of the compiled-in tables\n\n"
        "Generated by `make data` (`python3 -m tools.generate --nucdata ../shared/nucdata "
        "--out data`) from the raw evaluated files listed in `nucdata/MANIFEST.tsv` "
        f"({libs}) and the ICRP Publication 116 coefficients. Do not edit: rerun the "
        "command (it needs the raw files next to the repository; the build itself does "
        "not). Two runs give identical bytes.\n\n"
        "Every table is a `.bin.xz` blob in the layout of `tools/blob.py`, unpacked and "
        "linked into the extension at build time by `tools/embed.py`. Interpolation rule "
        "of every table: log-log where both energies and both values of the interval are "
        "positive, else linear; at a doubled energy the later value.\n\n"
    )
    text = head + tool_versions.section() + "\n" + "\n".join(sections)
    path.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
