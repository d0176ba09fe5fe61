"""Photon cross sections per element: the photo-atomic total with coherent scattering
(MF23 MT501), barns per atom, 1 eV to 1e11 eV, thinned for the module's interpolation."""

import numpy as np

from tools import endf, thinning

RTOL = 5e-4  # half the 0.1 % requirement: point values then stay clear of its edge
ATOL = 1e-12  # barns; every MT501 value is far above this, so the relative test governs


def dense_row(path):
    """(grid, values, evaluation) of MT501, with a geometric midpoint added inside every
    interval, valued by the file's own interpolation law, so that thinning and its check
    also hold the evaluated curve between the tabulated points, not only at them."""
    ev = endf.read_evaluation(path, mfs=[23])
    r = ev.reader(23, 501)
    r.cont()
    tab = r.tab1()
    x, y = tab.x, tab.y
    if np.any(np.diff(x) < 0):
        raise ValueError(f"{path}: MT501 grid not ascending")
    wide = np.flatnonzero((x[1:] > x[:-1]) & (x[:-1] > 0))
    mids = np.sqrt(x[wide] * x[wide + 1])
    # later interval at a doubled energy is what evaluate() uses; midpoints never sit on one
    grid = np.concatenate([x, mids])
    order = np.argsort(grid, kind="stable")
    values = np.concatenate([y, tab.evaluate(mids)])
    return grid[order], values[order], ev, tab


def build(photoat_files):
    """photoat_files: list of (symbol, path, manifest row).

    Returns (rows {symbol: (grid, values)}, provenance markdown, stats)."""
    rows, lines, stats = {}, [], {"dense": 0, "kept": 0}
    for symbol, path, info in photoat_files:
        grid, values, ev, tab = dense_row(path)
        if not np.all(values > 0):
            raise ValueError(f"{symbol}: MT501 has non-positive values")
        g, v = thinning.thin(grid, values, rtol=RTOL, atol=ATOL)
        problems = thinning.check(grid, values, g, v, rtol=RTOL, atol=ATOL)
        if problems:
            raise RuntimeError(f"photon_xs {symbol}: thinned row breaks {RTOL:g}: {problems[:3]}")
        rows[symbol] = (g, v)
        stats["dense"] += tab.x.size
        stats["kept"] += g.size
        steps = int(np.count_nonzero(g[1:] == g[:-1]))
        lines.append(f"| {symbol} | {info['file']} | {ev.mat} | {info['library']} | "
                     f"{tab.x.size} | {g.size} | {steps} |")
    text = (
        "## Photon cross sections (photon_xs)\n\n"
        "Photo-atomic total cross section with coherent scattering, MF23 MT501 "
        "(lin-lin in every file), barns per atom, 1 eV to 1e11 eV, one row per element "
        f"Z = 1..{len(rows)}. Thinned so that the module's interpolation (log-log where the "
        "interval's energies and values are all positive, else linear) reproduces every "
        "tabulated point, and the evaluated curve at the geometric midpoint of every "
        f"tabulated interval, within {RTOL:g} relative. Photoelectric edges (doubled "
        "energies) are kept as steps.\n\n"
        f"Points: {stats['dense']} tabulated, {stats['kept']} kept.\n\n"
        "| element | file | MAT | library | MT501 points | kept | edges |\n"
        "|---|---|---|---|---|---|---|\n" + "\n".join(lines) + "\n"
    )
    return rows, text, stats
