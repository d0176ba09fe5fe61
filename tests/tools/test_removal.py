# Removal cross sections σ_tot − ½σ_el, their provenance, and the surrogate rows.

import numpy as np
import pytest

from tools import endf, neutron_xs, removal
from tools.shared_paths import NUCDATA, missing

NEUTRONS = NUCDATA / "neutrons"


def mf3_lines(mt, x, y, interp=2):
    def rec(vals):
        body = "".join(f"{v:11.4E}" if isinstance(v, float) else f"{v:11d}" for v in vals)
        return body.ljust(66) + f"9999 3{mt:3d}    0"
    lines = [rec([26056.0, 55.4, 0, 0, 0, 0]), rec([0.0, 0.0, 0, 0, 1, len(x)]),
             rec([len(x), interp])]
    xy = [float(v) for pair in zip(x, y) for v in pair]
    lines += [rec(xy[i:i + 6]) for i in range(0, len(xy), 6)]
    return lines


def mf3_evaluation(total, elastic, za=26056.0, liso=0):
    ev = endf.Evaluation(path="hand-made.endf", za=za, awr=55.4, liso=liso, lrp=0, mat=2631,
                         library="TEST-1.0")
    ev.sections[(3, 1)] = mf3_lines(1, *total)
    ev.sections[(3, 2)] = mf3_lines(2, *elastic)
    return ev


def test_removal_is_total_minus_half_elastic_on_the_union_grid_with_steps():
    total = ([1e-5, 1e3, 1e3, 2e7], [12.0, 10.0, 9.0, 2.0])   # a step at 1 keV
    elastic = ([1e-5, 1e6, 2e7], [8.0, 4.0, 1.0])
    ev = mf3_evaluation(total, elastic)
    grid, values, info = removal.removal_row(ev, neutron_xs.pointwise(ev))
    assert np.count_nonzero(grid == 1e3) == 2
    i = np.nonzero(grid == 1e3)[0]
    el_1kev = 8.0 + (4.0 - 8.0) * (1e3 - 1e-5) / (1e6 - 1e-5)
    assert values[i[0]] == pytest.approx(10.0 - 0.5 * el_1kev)   # just below the step
    assert values[i[1]] == pytest.approx(9.0 - 0.5 * el_1kev)   # from the step on
    j = np.nonzero(grid == 1e6)[0][0]
    tot_1mev = 9.0 + (2.0 - 9.0) * (1e6 - 1e3) / (2e7 - 1e3)
    assert values[j] == pytest.approx(tot_1mev - 0.5 * 4.0)
    assert grid[0] == 1e-5 and grid[-1] == 2e7 and values[-1] == pytest.approx(2.0 - 0.5)
    assert info["name"] == "Fe56" and info["mat"] == 2631 and info["library"] == "TEST-1.0"
    assert info["order_ok"] and info["warnings"] == []


def test_negative_removal_is_clipped_and_reported():
    ev = mf3_evaluation(([1e-5, 2e7], [1.0, 1.0]), ([1e-5, 2e7], [3.0, 1.0]))
    grid, values, info = removal.removal_row(ev, neutron_xs.pointwise(ev))
    assert np.all(values >= 0)
    assert values[0] == 0.0
    assert not info["order_ok"]
    assert any("negative beyond round-off" in w for w in info["warnings"])
    assert any("σ_tot < σ_el" in w for w in info["warnings"])


@pytest.mark.parametrize("za, liso, name", [
    (26056, 0, "Fe56"), (47110, 1, "Ag110_m1"), (1, 0, "n1"), (1001, 0, "H1"), (92235, 0, "U235"),
])
def test_names_as_the_module_spells_them(za, liso, name):
    assert removal.nuclide_name(za, liso) == name


# ------------------------------------------------------------------ surrogates

ABUNDANCES = {"Fe54": 0.05845, "Fe56": 0.91754, "Fe57": 0.02119, "Fe58": 0.00282,
              "Cr50": 0.04345, "Cr52": 0.83789, "Mn55": 1.0, "Ni58": 0.68, "Ni61": 0.0114}


def row(v):
    return np.array([1e-5, 2e7]), np.array([v, v])


def test_surrogate_from_the_same_element_prefers_a_natural_isotope():
    evaluated = {"Fe55": row(5.0), "Fe56": row(6.0), "V51": row(3.0)}
    out = removal.surrogate_rows(evaluated, ["Fe54", "Fe58"], ABUNDANCES)
    names = [o[0] for o in out]
    assert names == ["Fe54", "Fe58"]
    for name, grid, values, note in out:
        np.testing.assert_array_equal(values, [6.0, 6.0])   # Fe56, not the nearer Fe55
        assert "Fe56" in note and "surrogate" in note


def test_surrogate_from_a_neighbouring_element_is_mass_scaled():
    evaluated = {"V51": row(3.0), "Fe56": row(6.0)}
    ((name, grid, values, note),) = removal.surrogate_rows(evaluated, ["Cr52"], ABUNDANCES)
    assert name == "Cr52"
    np.testing.assert_allclose(values, 3.0 * (52 / 51) ** (2 / 3))
    assert "V51" in note and "(52/51)^(2/3)" in note


def test_an_evaluated_row_always_wins_and_non_natural_names_are_skipped():
    evaluated = {"Fe56": row(6.0), "Fe57": row(7.0)}
    out = removal.surrogate_rows(evaluated, ["Fe57", "Fe59", "Cd109"], ABUNDANCES)
    assert out == []


def test_missing_natural_lists_names_without_a_row():
    assert removal.missing_natural(["Fe56", "Mn55"], ABUNDANCES) == \
        ["Cr50", "Cr52", "Fe54", "Fe57", "Fe58", "Ni58", "Ni61"]


def test_natural_abundances_come_from_the_core_table():
    ab = removal.natural_abundances()
    fe = sum(v for k, v in ab.items() if k.startswith("Fe"))
    assert fe == pytest.approx(1.0, abs=1e-4)
    assert ab["Mn55"] == 1.0 and "Tc99" not in ab


# ------------------------------------------------------------------ real evaluations

@pytest.mark.parametrize("energy, expected", [
    (0.0253, 20.76866 - 0.5 * 20.43608),   # grid point of both MT1 and MT2
    (1e6, 4.249519 - 0.5 * 4.249485),
])
def test_h1_removal(energy, expected):
    path = NEUTRONS / "n-001_H_001.endf.xz"
    if not path.exists():
        pytest.skip(missing(path))
    ev = endf.read_evaluation(path)
    grid, values, info = removal.removal_row(ev, neutron_xs.pointwise(ev))
    assert np.interp(energy, grid, values) == pytest.approx(expected, rel=1e-6)
    assert info["name"] == "H1" and info["mat"] == 125 and info["library"] == "ENDF/B-VIII.1"
