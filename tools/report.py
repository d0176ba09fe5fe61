"""Plots of the compiled tables against the raw evaluations, as PNG files for a person to
look at: removal cross sections against bare MF3 (MT1 − ½ MT2), photon cross sections
against MF23 MT501.

usage: python3 -m tools.report [--nucdata DIR] --out DIR [--data DIR]
"""

import argparse
import csv
import pathlib

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from tools import blob, endf, thinning  # noqa: E402
from tools.shared_paths import NUCDATA  # noqa: E402

REMOVAL_NUCLIDES = ["H1", "O16", "Fe56", "Pb208", "U238", "Al27", "Na23", "Au197", "Co59"]
PHOTON_ELEMENTS = ["H", "O", "Fe", "Pb"]


def _table(data_dir, name):
    path = pathlib.Path(data_dir) / f"{name}.bin.xz"
    return {k: (g, v) for k, g, v in blob.unpack_grid_table(blob.read_xz(path))}


def _files(nucdata):
    with open(pathlib.Path(nucdata) / "MANIFEST.tsv", encoding="utf-8", newline="") as f:
        return {(r["file"].split("/")[0], r["name"]): pathlib.Path(nucdata) / r["file"]
                for r in csv.DictReader(f, delimiter="\t")}


def _curve(grid, values):
    """The table as the module reads it: its interpolation on a fine grid plus its points."""
    fine = np.unique(np.concatenate([np.geomspace(grid[0], grid[-1], 20000), grid]))
    # at a doubled energy show both sides of the step
    y = thinning.interpolate_on_grid(grid, values, fine)
    return fine, y


def removal_plot(name, row, path, out):
    ev = endf.read_evaluation(path, mfs=[3])
    total, elastic = ev.mf3(1), ev.mf3(2)
    raw_x = np.union1d(total.x, elastic.x)
    raw_y = total.evaluate(raw_x) - 0.5 * elastic.evaluate(raw_x)
    fig, (ax, rx) = plt.subplots(2, 1, figsize=(10, 7), sharex=True,
                                 gridspec_kw={"height_ratios": [3, 1]})
    ax.loglog(raw_x, np.where(raw_y > 0, raw_y, np.nan), color="0.6", lw=2.0, alpha=0.7,
              label="raw MF3: MT1 − ½ MT2 (no resonance reconstruction)")
    fx, fy = _curve(*row)
    ax.loglog(fx, np.where(fy > 0, fy, np.nan), color="C0", lw=0.8,
              label=f"table ({row[0].size} points)")
    ax.set_xlim(row[0][0], row[0][-1])
    ax.set_ylabel("removal cross section (b)")
    ax.set_title(f"{name}: neutron removal cross section σ_tot − ½ σ_el")
    ax.legend(loc="best", fontsize=8)
    ax.grid(True, which="major", alpha=0.3)
    # ratio where raw MF3 is complete (outside resonance ranges the two should agree)
    table_at_raw = thinning.interpolate_on_grid(*row, raw_x)
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = table_at_raw / raw_y
    rx.semilogx(raw_x, ratio, ".", ms=1.5, color="C1")
    rx.set_ylim(0.9, 1.1)
    rx.set_ylabel("table / raw MF3")
    rx.set_xlabel("neutron energy (eV)")
    rx.grid(True, alpha=0.3)
    fig.tight_layout()
    target = out / f"removal_{name}.png"
    fig.savefig(target, dpi=110)
    plt.close(fig)
    return target


def photon_plot(symbols, table, files, out):
    fig, (ax, rx) = plt.subplots(2, 1, figsize=(10, 7), sharex=True,
                                 gridspec_kw={"height_ratios": [3, 1]})
    for i, sym in enumerate(symbols):
        if sym not in table or ("photoat", sym) not in files:
            continue
        ev = endf.read_evaluation(files[("photoat", sym)], mfs=[23])
        r = ev.reader(23, 501)
        r.cont()
        tab = r.tab1()
        ax.loglog(tab.x, tab.y, color="0.6", lw=2.5, alpha=0.6)
        fx, fy = _curve(*table[sym])
        ax.loglog(fx, fy, color=f"C{i}", lw=0.8, label=f"{sym} ({table[sym][0].size} points)")
        rx.semilogx(tab.x, thinning.interpolate_on_grid(*table[sym], tab.x) / tab.y, ".",
                    ms=1.5, color=f"C{i}")
    ax.set_title("Photon cross sections per atom (grey: raw MF23 MT501; colour: table)")
    ax.set_ylabel("σ (b/atom)")
    ax.legend(fontsize=8)
    ax.grid(True, alpha=0.3)
    rx.set_ylim(0.998, 1.002)
    rx.set_ylabel("table / MT501")
    rx.set_xlabel("photon energy (eV)")
    rx.grid(True, alpha=0.3)
    fig.tight_layout()
    target = out / "photon_xs.png"
    fig.savefig(target, dpi=110)
    plt.close(fig)
    return target


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--nucdata", default=NUCDATA, type=pathlib.Path)
    ap.add_argument("--out", required=True, type=pathlib.Path)
    ap.add_argument("--data", type=pathlib.Path,
                    default=pathlib.Path(__file__).resolve().parents[1] / "data")
    args = ap.parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)
    files = _files(args.nucdata)
    removal = _table(args.data, "removal_xs")
    for name in REMOVAL_NUCLIDES:
        if name in removal and ("neutrons", name) in files:
            print(removal_plot(name, removal[name], files[("neutrons", name)], args.out))
        else:
            print(f"{name}: not in the table or no evaluation, skipped")
    print(photon_plot(PHOTON_ELEMENTS, _table(args.data, "photon_xs"), files, args.out))


if __name__ == "__main__":
    main()
