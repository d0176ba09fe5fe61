# Grid thinning: the thinned rows must reproduce their dense source under the module's
# interpolation rule, keep steps and ends, and drop what the rule can rebuild.
import pathlib
import sys

import numpy as np
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import thinning  # noqa: E402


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


@pytest.mark.parametrize("query, expected", [
    (0.5, np.nan),            # below the grid
    (1.0, 10.0),              # first point, inclusive
    (4.0, 40.0),              # last point, inclusive
    (4.5, np.nan),            # above the grid
    (2.0, 25.0),              # doubled energy: the later value
    (np.nan, np.nan),         # a NaN query is outside
    (1.5, 10.0 * 1.5),        # log-log on y = 10 x: exact
    (3.0, 30.0),              # doubled energy after a zero: the later value
    (2.5, 12.5),              # linear: the interval ends at a zero value
])
def test_interpolate_on_grid_rule(query, expected):
    grid = np.array([1.0, 2.0, 2.0, 3.0, 3.0, 4.0])
    values = np.array([10.0, 20.0, 25.0, 0.0, 30.0, 40.0])
    got = thinning.interpolate_on_grid(grid, values, np.array([query]))[0]
    if np.isnan(expected):
        assert np.isnan(got)
    else:
        assert got == pytest.approx(expected, rel=1e-13)


def test_linear_where_a_value_is_zero():
    got = thinning.interpolate_on_grid([1.0, 3.0], [0.0, 8.0], np.array([2.0]))[0]
    assert got == 4.0


def test_one_point_grid_is_always_absent():
    assert np.isnan(thinning.interpolate_on_grid([1.0], [1.0], np.array([1.0]))[0])


def test_large_row_thins_quickly_enough_to_matter():
    # not a timing test: just a 100k-point row going through end to end
    x = np.logspace(-5, 7.3, 100000)
    y = _resonances(x)
    g, v = thinning.thin(x, y)
    assert thinning.check(x, y, g, v) == []
