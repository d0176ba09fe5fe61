"""Table generator: reads the raw evaluated data (ENDF-6 files, ICRP 116 coefficients) and
rewrites data/: the xz-packed table blobs the module embeds and data/PROVENANCE.md.

usage: generate.py --nucdata DIR --out DIR [--jobs N]

Neutron files are processed once each, in a pool of worker processes: a worker reads one
evaluation, reconstructs its pointwise cross sections, then hands both to every table
builder (removal, and whatever EXTRA_BUILDER_MODULES names). A builder is an object with
    name                                        short label, used in messages
    per_nuclide(nuclide, evaluation, pointwise) -> picklable result, or None to skip
    finish(results, out_dir) -> markdown        results: {nuclide name: result}, sorted;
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
import photon_xs
import thinning

# Further per-nuclide builders: names of modules in tools/ that expose BUILDER.
EXTRA_BUILDER_MODULES = []

REMOVAL_RTOL = 1e-3        # everywhere outside the resolved resonance range
REMOVAL_RTOL_RESOLVED = 1e-3  # inside it (may be loosened up to 1e-2 to save space)
REMOVAL_ATOL = 1e-6        # barns: floor for values near zero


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

def _neutron_modules():
    """The reconstruction and removal modules, or None while they are not written yet."""
    try:
        return importlib.import_module("neutron_xs"), importlib.import_module("removal")
    except ImportError:
        return None


class RemovalBuilder:
    """σ_removal = σ_total − ½ σ_elastic per nuclide, thinned and checked."""

    name = "removal"

    def per_nuclide(self, nuclide, evaluation, pointwise):
        mods = _neutron_modules()
        if mods is None:
            grid, values, rtol = _removal_from_mf3(evaluation)
            note = "MF3 only (reconstruction not available)"
        else:
            grid, values, rtol, note = mods[1].removal_row(evaluation, pointwise)
        g, v = thinning.thin(grid, values, atol=REMOVAL_ATOL, rtol_array=rtol)
        problems = thinning.check(grid, values, g, v, atol=REMOVAL_ATOL, rtol_array=rtol)
        if problems:
            raise RuntimeError(f"removal {nuclide.name}: thinned row breaks its tolerance "
                               f"at (energy, dense, thinned) {problems[:3]}")
        return {"grid": g, "values": v, "dense_points": int(grid.size), "note": note,
                "resolved_points": int(np.count_nonzero(rtol > REMOVAL_RTOL))}

    def finish(self, results, out_dir, context):
        rows = {name: (r["grid"], r["values"]) for name, r in results.items()}
        mods = _neutron_modules()
        surrogates = {}
        if mods is not None:
            surrogates = mods[1].surrogate_rows(rows, context)
        for name, row in surrogates.items():
            rows[name] = (row["grid"], row["values"])
        raw = blob.pack_grid_table(rows)
        size = blob.write_xz(out_dir / "removal_xs.bin.xz", raw)
        lines = []
        for name in sorted(results, key=lambda s: s.encode()):
            r = results[name]
            nuc = context["nuclides"][name]
            steps = int(np.count_nonzero(r["grid"][1:] == r["grid"][:-1]))
            lines.append(f"| {name} | {nuc.file} | {nuc.mat} | {nuc.library} | "
                         f"{r['dense_points']} | {r['grid'].size} | {steps} | {r['note']} |")
        sur_lines = [f"| {name} | {row['source']} | {row['accuracy']} |"
                     for name, row in sorted(surrogates.items(), key=lambda kv: kv[0].encode())]
        text = (
            "## Neutron removal cross sections (removal_xs)\n\n"
            "σ_removal(E) = σ_total(E) − ½ σ_elastic(E), barns per nucleus, at 0 K, from the "
            "MF3 backgrounds plus the resonance contributions reconstructed from MF2. "
            f"Thinned to {REMOVAL_RTOL:g} relative (absolute floor {REMOVAL_ATOL:g} b) outside "
            f"the resolved resonance range and {REMOVAL_RTOL_RESOLVED:g} inside it, checked at "
            "every dense point; steps (doubled energies) kept.\n\n"
            f"Rows: {len(results)} evaluated, {len(surrogates)} surrogate; "
            f"{len(raw)} bytes unpacked, {size} bytes as xz.\n\n"
            "| nuclide | file | MAT | library | dense points | kept | steps | note |\n"
            "|---|---|---|---|---|---|---|---|\n" + "\n".join(lines) + "\n"
        )
        if sur_lines:
            text += ("\n### Surrogate rows (no evaluation available)\n\n"
                     "| nuclide | built from | accuracy |\n|---|---|---|\n"
                     + "\n".join(sur_lines) + "\n")
        return text


def _removal_from_mf3(evaluation):
    """Stand-in until the reconstruction exists: MF3 MT1 − ½ MT2 on the union grid."""
    total, elastic = evaluation.mf3(1), evaluation.mf3(2)
    grid = np.union1d(total.x, elastic.x)
    values = total.evaluate(grid) - 0.5 * elastic.evaluate(grid)
    return grid, values, np.full(grid.size, REMOVAL_RTOL)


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
    mods = _neutron_modules()
    pointwise = mods[0].pointwise(ev) if mods is not None else None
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


def run_neutrons(nuclides, jobs):
    """{builder name: {nuclide: result}} and per-nuclide timings."""
    collected, timings = {}, {}
    ctx = multiprocessing.get_context("fork")
    # Largest files first keeps both workers busy until the end.
    order = sorted(nuclides, key=lambda n: -n.path.stat().st_size)
    with ctx.Pool(jobs, initializer=_worker_init) as pool:
        for name, results, seconds in pool.imap_unordered(process_nuclide, order, chunksize=1):
            timings[name] = seconds
            for bname, res in results.items():
                if res is not None:
                    collected.setdefault(bname, {})[name] = res
    return ({b: dict(sorted(r.items(), key=lambda kv: kv[0].encode()))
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

    xs_rows, xs_text, _ = photon_xs.build(photoat_inputs(args.nucdata, manifest))
    blob.write_xz(args.out / "photon_xs.bin.xz", blob.pack_grid_table(xs_rows))
    sections.append(xs_text)
    print(f"photon cross sections: {time.perf_counter() - t0:.1f} s", flush=True)

    nuclides = neutron_inputs(args.nucdata, manifest)
    results, timings = run_neutrons(nuclides, args.jobs)
    print(f"neutron files ({len(nuclides)}): {time.perf_counter() - t0:.1f} s", flush=True)
    context = {"nuclides": {n.name: n for n in nuclides}, "manifest": manifest,
               "nucdata": args.nucdata}
    for b in builders():
        sections.append(b.finish(results.get(b.name, {}), args.out, context))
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
