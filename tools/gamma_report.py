"""Plots of the secondary-photon table: the strongest lines of a few shielding nuclides
as production cross sections against the neutron energy (PNG files).

usage: python3 -m tools.gamma_report --data DIR --out DIR
"""
from __future__ import annotations

import argparse
import os

import numpy as np

from tools.blob import read_xz
from tools.gamma import lin_lin
from tools.gamma_blob import unpack_gamma_table

NUCLIDES = ["H1", "O16", "Fe56", "Ca40", "Pb208"]
LINES_PER_PLOT = 6


def yield_curve(row, terms, energies):
    total = np.zeros_like(energies)
    for t in terms:
        v = np.nan_to_num(lin_lin(t.grid, t.values, energies))
        if t.reaction is not None:
            g, x = row.reactions[t.reaction]
            v = v * np.nan_to_num(lin_lin(g, x, energies))
        total += v
    return total


def energy_axis(row, terms):
    pts = [t.grid for t in terms]
    pts += [row.reactions[t.reaction][0] for t in terms if t.reaction is not None]
    lo = min(p[0] for p in pts)
    hi = max(p[-1] for p in pts)
    grid = np.unique(np.concatenate(pts + [np.geomspace(max(lo, 1e-5), hi, 400)]))
    return grid[grid > 0]


def plot_nuclide(row, out_dir):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    curves = []
    for energy, terms in row.lines:
        e = energy_axis(row, terms)
        y = yield_curve(row, terms, e)
        curves.append((float(np.max(y)), energy, e, y))
    curves.sort(key=lambda c: -c[0])
    fig, ax = plt.subplots(figsize=(8, 5))
    for peak, energy, e, y in curves[:LINES_PER_PLOT]:
        keep = y > 0
        ax.loglog(e[keep], y[keep], lw=0.8, label=f"{energy / 1e6:.4g} MeV (max {peak:.3g} b)")
    if curves:
        ax.set_ylim(bottom=curves[0][0] * 1e-5)
    ax.set_xlabel("neutron energy (eV)")
    ax.set_ylabel("line production cross section (b)")
    ax.set_title(f"{row.name}: strongest photon lines")
    ax.grid(True, which="major", alpha=0.3)
    ax.legend(fontsize=8)
    path = os.path.join(out_dir, f"gamma_lines_{row.name}.png")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return path


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data", default="data")
    ap.add_argument("--out", default="build/data-report")
    args = ap.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    rows = {r.name: r for r in unpack_gamma_table(read_xz(os.path.join(args.data,
                                                                       "gamma.bin.xz")))}
    for name in NUCLIDES:
        row = rows.get(name)
        if row is None or not row.lines:
            print(f"gamma report: {name} has no lines in the table, no plot")
            continue
        print(f"gamma report: {plot_nuclide(row, args.out)}")


if __name__ == "__main__":
    main()
