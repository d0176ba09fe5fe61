"""Table generator: reads the raw evaluated data (ENDF-6 files, ICRP 116 coefficients) and
rewrites data/: the xz-packed table blobs the module embeds and data/PROVENANCE.md.

usage: generate.py --nucdata DIR --out DIR [--jobs N]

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
import time
from dataclasses import dataclass

import numpy as np

import blob
import dose
import endf
import neutron_xs
import photon_xs
import removal
import thinning

# Further per-nuclide builders: names of modules in tools/ that expose BUILDER.
EXTRA_BUILDER_MODULES = ["gamma"]

REMOVAL_RTOL = 1e-3           # outside the resolved resonance ranges
# Inside them: at 1e-3 the removal table alone would be about 60 MB of doubles (3.6 million
# points, nearly all in resolved ranges), most of the module's size budget; each run
# measures and reports both sizes in PROVENANCE.md.
REMOVAL_RTOL_RESOLVED = 1e-2
REMOVAL_ATOL = 1e-6           # barns: floor for values near zero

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
        missing = removal.missing_natural(rows, removal.natural_abundances())
        surrogates = removal.surrogate_rows(rows, missing)
        for name, grid, values, _ in surrogates:
            rows[name] = (grid, values)
        raw = blob.pack_grid_table(rows)
        size = blob.write_xz(out_dir / "removal_xs.bin.xz", raw)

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
                         f"{r['dense_points']} | {r['grid'].size} | {steps} | {r['info']['note']} |")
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
                     "Natural nuclides without an evaluation, so that materials made of natural "
                     "elements can be computed. Replaced by the real evaluation as soon as its "
                     "file is staged (rerun `make data`).\n\n"
                     "| nuclide | source and accuracy |\n|---|---|\n"
                     + "\n".join(f"| {n} | {note} |" for n, _, _, note in surrogates) + "\n\n")
        text += ("### Reconstruction warnings\n\n" + ("\n".join(warn_lines) or "none") + "\n\n")
        text += ("### Evaluated rows\n\n"
                 "| nuclide | file | MAT | library | dense points | kept | steps | sections |\n"
                 "|---|---|---|---|---|---|---|---|\n" + "\n".join(lines) + "\n")
        return text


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
    ap.add_argument("--nucdata", required=True, type=pathlib.Path)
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
    context = {"nuclides": {n.name: n for n in nuclides}, "manifest": manifest,
               "nucdata": args.nucdata}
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
        "Generated by `make data` (`python3 tools/generate.py --nucdata ../shared/nucdata "
        "--out data`) from the raw evaluated files listed in `nucdata/MANIFEST.tsv` "
        f"({libs}) and the ICRP Publication 116 coefficients. Do not edit: rerun the "
        "command (it needs the raw files next to the repository; the build itself does "
        "not). Two runs give identical bytes.\n\n"
        "Every table is a `.bin.xz` blob in the layout of `tools/blob.py`, unpacked and "
        "linked into the extension at build time by `tools/embed.py`. Interpolation rule "
        "of every table: log-log where both energies and both values of the interval are "
        "positive, else linear; at a doubled energy the later value.\n\n"
    )
    text = head + "\n".join(sections)
    path.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
