# The G-P build-up library: the committed blob against the staged coefficients, and the
# coefficients' own fit quality against the standard's tabulated factors.
import csv
import math
import pathlib

import numpy as np
import pytest

from tools import blob, buildup_gp
from tools.shared_paths import SHARED, missing

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILDUP = SHARED / "buildup"
GP_CSV = BUILDUP / "ans643_gp.csv"
TABLES_CSV = BUILDUP / "ans643_tables.csv"
needs_shared = pytest.mark.skipif(not (GP_CSV.exists() and TABLES_CSV.exists()),
                                  reason=missing(BUILDUP))

TANH_M2 = math.tanh(-2.0)


def gp_factor(b, c, a, xk, d, x):
    """The standard's G-P form, written out independently of the module."""
    k = c * x ** a + d * (math.tanh(x / xk - 2.0) - TANH_M2) / (1.0 - TANH_M2)
    if k == 1.0:
        return 1.0 + (b - 1.0) * x
    return 1.0 + (b - 1.0) * (k ** x - 1.0) / (k - 1.0)


@pytest.fixture(scope="module")
def rows():
    return {k: (g, v) for k, g, v in
            blob.unpack_grid_table(blob.read_xz(ROOT / "data" / "buildup_gp.bin.xz"))}


def test_blob_holds_26_exposure_sets_and_two_energy_absorption_sets(rows):
    sets = {tuple(k.split(":")[1:3]) for k in rows if k.startswith("gp:")}
    assert len([s for s in sets if s[0] == "exposure"]) == 26
    assert sorted(m for r, m in sets if r == "energy_absorption") == ["air", "water"]
    # every element Z = 1..100 has its two scattering rows
    assert len([k for k in rows if k.startswith("coh:")]) == 100
    assert len([k for k in rows if k.startswith("inc:")]) == 100


@pytest.mark.parametrize("material, below, above", [
    ("molybdenum", 19000.0, 20000.0), ("tin", 29000.0, 30000.0), ("lanthanum", 38000.0, 39000.0),
    ("gadolinium", 50000.0, 51000.0), ("tungsten", 69000.0, 70000.0), ("lead", 88000.0, 89000.0),
    ("uranium", 115000.0, 116000.0)])
def test_k_edge_is_a_doubled_energy_between_the_standards_rows(rows, material, below, above):
    grid, b = rows[f"gp:exposure:{material}:b"]
    doubled = grid[1:][grid[1:] == grid[:-1]]
    assert doubled.size == 1 or material == "molybdenum"
    edge = grid[np.flatnonzero(grid == below)[0] + 1]
    assert below < edge <= above
    i = np.flatnonzero(grid == edge)
    # flat from the row below up to the edge, and from the edge to the row above
    assert b[i[0]] == b[np.flatnonzero(grid == below)[0]]
    assert b[i[-1]] == b[np.flatnonzero(grid == above)[-1]]


@needs_shared
def test_blob_coefficients_are_the_staged_numbers(rows):
    sets = buildup_gp.read_gp(GP_CSV)
    for (response, material), entries in sets.items():
        for k, p in enumerate(buildup_gp.PARAMS):
            grid, values = rows[f"gp:{response}:{material}:{p}"]
            for e, coeffs in entries:
                j = np.flatnonzero(grid == e)
                assert j.size >= 1, (material, e)
                assert values[j[-1]] == coeffs[k], (material, e, p)


@needs_shared
def test_energies_convert_exactly():
    assert buildup_gp.to_ev("0.015") == 15000.0
    assert buildup_gp.to_ev("0.089") == 89000.0
    assert buildup_gp.to_ev("15") == 15e6


@needs_shared
def test_form_reproduces_the_tabulated_factors():
    coeffs = {}
    with open(GP_CSV, encoding="utf-8", newline="") as f:
        for r in csv.DictReader(f):
            coeffs[(r["material"], r["energy_mev"], r["response"])] = [
                float(r[p]) for p in buildup_gp.PARAMS]
    devs = []
    with open(TABLES_CSV, encoding="utf-8", newline="") as f:
        for r in csv.DictReader(f):
            p = coeffs[(r["material"], r["energy_mev"], r["response"])]
            x = float(r["mfp"])
            devs.append((gp_factor(*p, x) / float(r["value"]) - 1.0,
                         r["material"], r["energy_mev"], x))
    size = np.array([abs(d[0]) for d in devs])
    worst = sorted(devs, key=lambda d: -abs(d[0]))[:5]
    print(f"\nG-P form against {len(devs)} tabulated factors: median {np.median(size):.2%}, "
          f"95th percentile {np.percentile(size, 95):.2%}; worst: "
          + "; ".join(f"{m} {e} MeV {x:g} mfp {d:+.1%}" for d, m, e, x in worst))
    assert len(devs) == 7920
    assert np.median(size) <= 0.005
    assert np.percentile(size, 95) <= 0.03
