# Grid thinning: the thinned rows must reproduce their dense source under the module's
# interpolation rule, keep steps and ends, and drop what the rule can rebuild.
import json
import pathlib

import numpy as np
import pytest

from tools import thinning


def _resonances(x):
    y = np.full_like(x, 10.0)
    for e0 in (2.0, 37.0, 410.0, 5200.0):
        y += 400.0 / (1.0 + ((x - e0) / (0.01 * e0)) ** 2)
    return y


def _step_with_zeros():
    # a threshold at 3 (zeros below), a step at 6, a return to zero at 9
    x = np.concatenate([np.linspace(1, 3, 50), np.linspace(3, 6, 60), [6.0],
                        np.linspace(6, 9, 60)[1:], np.linspace(9, 12, 40)[1:]])
    y = np.concatenate([np.zeros(50), np.linspace(0, 5, 60) ** 2, [1.0],
                        np.linspace(1, 0, 60)[1:], np.zeros(39)])
    return x, y


CURVES = {
    "power_law_is_two_points": (np.logspace(-5, 7, 2000), lambda x: 3.0 * x ** -0.5),
    "resonances": (np.logspace(-2, 5, 40000), _resonances),
    "exponential": (np.linspace(0.1, 20, 3000), lambda x: np.exp(-x)),
    "oscillating_through_zero": (np.linspace(1, 50, 5000), np.sin),
}


@pytest.mark.parametrize("name", sorted(CURVES))
def test_thinned_row_reproduces_dense_row(name):
    x, f = CURVES[name]
    y = f(x)
    g, v = thinning.thin(x, y, rtol=1e-3, atol=1e-6)
    assert thinning.check(x, y, g, v, rtol=1e-3, atol=1e-6) == []
    # independent check with the plain formula, point by point
    approx = thinning.interpolate_on_grid(g, v, x)
    assert np.all(np.abs(approx - y) <= np.maximum(1e-3 * np.abs(y), 1e-6) * (1 + 1e-12))
    assert g[0] == x[0] and g[-1] == x[-1]
    assert len(g) < len(x)


def test_power_law_needs_only_its_ends():
    # a straight line in log-log is rebuilt exactly from its two end points
    x = np.logspace(-5, 7, 2000)
    g, v = thinning.thin(x, 3.0 * x ** -0.5)
    assert list(g) == [x[0], x[-1]]


def test_steps_and_zeros_are_kept():
    x, y = _step_with_zeros()
    g, v = thinning.thin(x, y, rtol=1e-3, atol=1e-9)
    assert thinning.check(x, y, g, v, rtol=1e-3, atol=1e-9) == []
    for e in (3.0, 6.0):
        dense = y[x == e]
        assert list(v[g == e]) == [dense[0], dense[-1]]
    # the zero stretches collapse to their ends
    assert np.count_nonzero(g < 3.0) == 1


def test_doubled_first_energy_is_kept():
    x = np.array([1.0, 1.0, 2.0, 3.0, 4.0])
    y = np.array([0.0, 5.0, 5.0, 5.0, 5.0])
    g, v = thinning.thin(x, y)
    assert list(g) == [1.0, 1.0, 4.0] and list(v) == [0.0, 5.0, 5.0]


def test_per_point_tolerance_loosens_only_where_given():
    x = np.logspace(-2, 5, 40000)
    y = _resonances(x)
    coarse = np.where(x < 1000.0, 1e-2, 1e-3)
    g_fine, _ = thinning.thin(x, y, rtol=1e-3)
    g, v = thinning.thin(x, y, rtol_array=coarse)
    assert thinning.check(x, y, g, v, rtol_array=coarse) == []
    assert thinning.check(x, y, g, v, rtol=1e-3) != []
    assert len(g) < len(g_fine)


def test_check_reports_a_broken_row():
    x = np.linspace(1, 10, 100)
    y = x ** 2 + np.sin(7 * x)
    problems = thinning.check(x, y, x[[0, -1]], y[[0, -1]])
    assert problems and all(len(p) == 3 for p in problems)


def test_check_reports_a_lost_step():
    x = np.array([1.0, 2.0, 2.0, 3.0])
    y = np.array([1.0, 1.0, 4.0, 4.0])
    assert thinning.check(x, y, np.array([1.0, 3.0]), np.array([1.0, 4.0])) != []


# The interpolation rule's cases, shared with the core's tests.
CASES_FILE = pathlib.Path(__file__).resolve().parents[1] / "data" / "interpolation_cases.json"
_CASES = json.loads(CASES_FILE.read_text(encoding="utf-8"))


def _number(v):
    """A number, or a string: "nan", "inf" or a hexadecimal float."""
    return float.fromhex(v) if isinstance(v, str) and v.startswith("0x") else float(v)


@pytest.mark.parametrize("case", _CASES["cases"], ids=lambda c: c["what"])
def test_interpolate_on_grid_rule(case):
    row = _CASES["grids"][case["grid"]] if isinstance(case["grid"], str) else case
    grid = np.array(row["grid"], dtype=float)
    values = np.array(row["values"], dtype=float)
    got = thinning.interpolate_on_grid(grid, values, np.array([_number(case["x"])]))[0]
    if case["expected"] is None:
        assert np.isnan(got)
    else:
        assert got == pytest.approx(_number(case["expected"]), rel=1e-13)


def test_the_shared_case_file_holds_the_cases():
    assert len(_CASES["cases"]) >= 16


def test_large_row_thins_quickly_enough_to_matter():
    # not a timing test: just a 100k-point row going through end to end
    x = np.logspace(-5, 7.3, 100000)
    y = _resonances(x)
    g, v = thinning.thin(x, y)
    assert thinning.check(x, y, g, v) == []
