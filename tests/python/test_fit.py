# BuildupFit: construction from points and BuildupResult objects, interpolate, warnings,
# attributes, reprs and the errors of degenerate campaigns.
import math
import random
import warnings

import pytest

import dravik_core as dc

NAN = float("nan")
PK = 1e-6  # a point-kernel dose per source particle, Sv


def shin_ishii(t, a=1.6, alpha1=-0.12, alpha2=0.25):
    return a * math.exp(-alpha1 * t) + (1.0 - a) * math.exp(-alpha2 * t)


def power_saturator(t, a=0.05, b=1.2, c=0.8):
    return a * t**b * (1.0 - math.exp(-c * t))


def result(buildup, relative_sd=0.01, pk=PK):
    """A BuildupResult whose every quantity has build-up `buildup[q]` and MC sd relative_sd·mc."""
    r = dc.BuildupResult()
    r.buildup = dict(buildup)
    r.pk = {q: pk for q in buildup}
    r.mc = {q: b * pk for q, b in buildup.items()}
    r.mc_std_dev = {q: relative_sd * b * pk for q, b in buildup.items()}
    return r


def campaign(thicknesses, curves, noise=0.0, seed=3):
    """Points over axis t and results sampled from {quantity: curve}, with relative noise."""
    rng = random.Random(seed)
    points, results = [], []
    for t in thicknesses:
        values = {q: f(t) * (1.0 + noise * rng.gauss(0.0, 1.0)) for q, f in curves.items()}
        points.append({"t": t})
        results.append(result(values, relative_sd=max(noise, 1e-3)))
    return points, results


def quiet(fit, **kwargs):
    return fit.interpolate(warn=False, **kwargs)


THICKNESSES = [0.5 + 9.5 * i / 11 for i in range(12)]


# ---- docstrings and class properties -------------------------------------------------

CLASS_DOC = (
    "Analytical-form fit of build-up factor across a set of MC points.\n\nSupports 1D (single "
    "layer thickness) and multi-D (multi-layer\nthicknesses) inputs. Form is selected "
    "automatically based on\ndimensionality: Shin-Ishii double-exponential in 1D, "
    "thin-plate-spline\nRBF in multi-D.\n\nPer-point Monte Carlo statistical uncertainties are "
    "pulled from each\n`BuildupResult.mc_std_dev[quantity] / pk[quantity]` and used as\nweights "
    "in the Shin-Ishii weighted-least-squares fit (low-sigma\npoints pull harder). The "
    "thin-plate-spline RBF used for multi-D\ninputs uses them too: each point's variance of ln B, "
    "(sigma / B)², is\nadded on the diagonal, so the spline smooths uncertain points instead\nof "
    "passing through them."
)
INTERPOLATE_DOC = (
    "Predict the build-up factor at the query point.\n\n`quantity` selects which fit to use; "
    "required if multiple quantities\nare available. Axis names must match those given at "
    "construction\n(passed as keyword arguments)."
)


def test_docstrings_and_signatures():
    assert dc.BuildupFit.__doc__ == CLASS_DOC
    assert dc.BuildupFit.__text_signature__ == "(points, results)"
    assert dc.BuildupFit.interpolate.__doc__ == INTERPOLATE_DOC
    assert dc.BuildupFit.interpolate.__text_signature__ == (
        "($self, quantity=None, warn=True, **kwargs)"
    )
    for attribute in ("axis_names", "axis_ranges", "available_quantities"):
        assert getattr(dc.BuildupFit, attribute).__doc__ is None


def small_fit():
    return dc.BuildupFit(*campaign([1.0, 5.0, 3.0], {"flux-photon": shin_ishii}))


def test_class_is_sealed_and_read_only():
    fit = small_fit()
    assert dc.BuildupFit.__module__ == "builtins"
    with pytest.raises(TypeError):
        type("Sub", (dc.BuildupFit,), {})
    with pytest.raises(AttributeError):
        fit.axis_names = ["x"]
    with pytest.raises(AttributeError):
        fit.extra = 1


def test_attributes_and_repr():
    fit = small_fit()
    assert repr(fit) == 'BuildupFit(axes=["t"], n_points=3, quantities=["flux-photon"])'
    assert str(fit) == repr(fit)
    assert fit.axis_names == ["t"]
    assert fit.axis_ranges == {"t": (1.0, 5.0)}
    assert fit.available_quantities == ["flux-photon"]
    # New objects each time: changing one leaves the fit alone.
    fit.axis_ranges["t"] = (0.0, 0.0)
    fit.axis_names.append("x")
    assert fit.axis_ranges is not fit.axis_ranges
    assert fit.axis_ranges == {"t": (1.0, 5.0)}
    assert fit.axis_names == ["t"]


# ---- construction -------------------------------------------------------------------------

LONG_MESSAGE = (
    "BuildupFit has no quantity with all-points non-zero build-up values. Either MC tallies "
    "returned 0 (re-run with more particles or use variance reduction), or the points dropped "
    "per quantity differ (this implementation requires the same kept-set across quantities)."
)


def one(b=1.5):
    return result({"flux-neutron": b})


@pytest.mark.parametrize(
    "points, results, message",
    [
        pytest.param([{"t": 1}], [one()], "Need at least 2 data points for interpolation",
                     id="one point"),
        pytest.param([], [], "Need at least 2 data points for interpolation", id="no points"),
        pytest.param([{"t": 1}, {"t": 2}, {"t": 3}], [one(), one()],
                     "points (3) and results (2) must have same length", id="3 points 2 results"),
        pytest.param([{"t": 1}], [one(), one()],
                     "points (1) and results (2) must have same length",
                     id="length is checked before the count"),
        pytest.param([{"t1": 1, "t2": 1}, {"t1": 2, "t2": 2, "t3": 0}], [one(), one()],
                     'All points must have the same axes. Expected ["t1", "t2"], got '
                     '["t1", "t2", "t3"]', id="extra axis"),
        pytest.param([{"t": 1}, {"s": 2}], [one(), one()],
                     'All points must have the same axes. Expected ["t"], got ["s"]',
                     id="other axis"),
        pytest.param([{"t": 1}, {"t": 2}], [one(0.0), one()], LONG_MESSAGE,
                     id="only quantity is zero at a point"),
        pytest.param([{"t": 1}, {"t": 2}], [one(), result({"flux-photon": 1.5})], LONG_MESSAGE,
                     id="no quantity shared by all results"),
        pytest.param([{"t": 1}, {"t": 2}], [one(NAN), one()],
                     "data loading error: build-up fit: flux-neutron value NaN at point 0 is not "
                     "finite", id="NaN build-up value"),
        pytest.param([{"t": 1}, {"t": NAN}], [one(), one()],
                     "data loading error: build-up fit: coordinate NaN of point 1 on axis t is "
                     "not finite", id="NaN coordinate"),
    ],
)
def test_construction_value_errors(points, results, message):
    with pytest.raises(ValueError) as info:
        dc.BuildupFit(points, results)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "points, results, start",
    [
        pytest.param("tt", [one(), one()], "argument 'points': ", id="str as points"),
        pytest.param([{"t": 1}, 5], [one(), one()], "argument 'points': ", id="non-dict point"),
        pytest.param([{"t": 1}, {"t": 2}], [one(), {"flux-neutron": 1.0}],
                     "argument 'results': ", id="dict instead of BuildupResult"),
        pytest.param([{"t": 1}, {"t": 2}], [one(), dc.InterpolationResult(1.0, 0.1)],
                     "argument 'results': ", id="InterpolationResult instead of BuildupResult"),
        pytest.param([{1: 1}, {1: 2}], [one(), one()], "", id="non-str axis name"),
        pytest.param([{"t": 1}, {"t": "2"}], [one(), one()], "", id="non-number coordinate"),
    ],
)
def test_construction_type_errors(points, results, start):
    with pytest.raises(TypeError) as info:
        dc.BuildupFit(points, results)
    assert str(info.value).startswith(start)


def test_axis_keys_are_compared_sorted():
    fit = dc.BuildupFit([{"t2": 1, "t1": 2}, {"t1": 3, "t2": 4}, {"t1": 5, "t2": 1}],
                        [one(1.2), one(1.5), one(1.9)])
    assert fit.axis_names == ["t1", "t2"]
    assert fit.axis_ranges == {"t1": (2.0, 5.0), "t2": (1.0, 4.0)}


def test_only_quantities_non_zero_at_every_point_are_fitted():
    results = [
        result({"flux-photon": 1.2, "flux-neutron": 1.1, "dose-AP-photon": 1.3}),
        result({"flux-photon": 1.4, "flux-neutron": 0.0, "dose-AP-photon": 1.5}),
        result({"flux-photon": 1.6, "flux-neutron": 1.3}),
    ]
    fit = dc.BuildupFit([{"t": 1}, {"t": 2}, {"t": 3}], results)
    # flux-neutron has a zero tally, dose-AP-photon is missing from one result.
    assert fit.available_quantities == ["flux-photon"]


def test_fit_keeps_no_reference_to_its_inputs():
    points, results = campaign([1.0, 2.0, 4.0], {"flux-photon": shin_ishii})
    fit = dc.BuildupFit(points, results)
    before = quiet(fit, t=3.0).value
    points[0]["t"] = 100.0
    results[0].buildup["flux-photon"] = 50.0
    assert quiet(fit, t=3.0).value == before
    assert fit.axis_ranges == {"t": (1.0, 4.0)}


# ---- fits recover the curve that made the data --------------------------------------------


@pytest.mark.parametrize(
    "quantity, curve, noise, tolerance",
    [
        # A three-parameter fit through 12 points predicts to about noise/2; the
        # tolerance is twice the noise, four of those standard errors.
        ("dose-AP-photon", shin_ishii, 0.0, 1e-6),
        ("dose-AP-photon", shin_ishii, 0.02, 0.04),
        ("dose-AP-coupled-photon", power_saturator, 0.0, 1e-6),
        ("dose-AP-coupled-photon", power_saturator, 0.02, 0.04),
    ],
    ids=["Shin-Ishii exact", "Shin-Ishii 2% noise", "power saturator exact",
         "power saturator 2% noise"],
)
def test_one_axis_fit_recovers_its_curve(quantity, curve, noise, tolerance):
    fit = dc.BuildupFit(*campaign(THICKNESSES, {quantity: curve}, noise=noise))
    for i in range(50):
        t = 0.5 + 9.5 * i / 49
        got = fit.interpolate(t=t)
        assert got.value == pytest.approx(curve(t), rel=tolerance)
        assert not got.is_extrapolated
        assert math.isnan(got.sigma)


def test_total_is_the_sum_of_neutron_and_coupled_photon():
    points, results = [], []
    for t in [1.0, 2.0, 4.0, 6.0, 9.0]:
        r = dc.BuildupResult()
        n, p = shin_ishii(t) * PK, power_saturator(t) * PK
        r.mc = {"dose-AP-neutron": n, "dose-AP-coupled-photon": p}
        r.mc_std_dev = {"dose-AP-neutron": 0.01 * n, "dose-AP-coupled-photon": 0.01 * p}
        r.pk = {"dose-AP-neutron": PK, "dose-AP-coupled-photon": PK}
        r.buildup = {"dose-AP-neutron": n / PK, "dose-AP-coupled-photon": p / PK}
        r.synthesize_dose_totals()
        points.append({"t": t})
        results.append(r)
    fit = dc.BuildupFit(points, results)
    assert fit.available_quantities == [
        "dose-AP-coupled-photon", "dose-AP-neutron", "dose-AP-total"]
    for t in [1.5, 3.0, 7.0]:
        parts = [quiet(fit, quantity=q, t=t).value
                 for q in ("dose-AP-neutron", "dose-AP-coupled-photon")]
        assert quiet(fit, quantity="dose-AP-total", t=t).value == parts[0] + parts[1]
        assert parts[0] + parts[1] == pytest.approx(shin_ishii(t) + power_saturator(t), rel=1e-3)


def fit_with_moved_point(pk, sd):
    """Four points with B = 1 + 0.4 t, the third moved up by 30%; only that point's pk and
    mc_std_dev entries vary (None: absent), the others have sigma 0.05."""
    results = []
    for t in (1.0, 2.0, 4.0, 5.0):
        r = dc.BuildupResult()
        r.buildup = {"flux-photon": (1.0 + 0.4 * t) * (1.3 if t == 4.0 else 1.0)}
        r.pk = {"flux-photon": 1.0}
        r.mc_std_dev = {"flux-photon": 0.05}
        if t == 4.0:
            r.pk = {} if pk is None else {"flux-photon": pk}
            r.mc_std_dev = {} if sd is None else {"flux-photon": sd}
        results.append(r)
    return dc.BuildupFit([{"t": t} for t in (1.0, 2.0, 4.0, 5.0)], results)


@pytest.mark.parametrize(
    "implicit, explicit",
    [
        # A missing mc_std_dev counts as 0.01, so sigma = 0.01 / pk.
        ((0.5, None), (0.5, 0.01)),
        # A missing or non-positive pk gives sigma 0.01 whatever the sd.
        ((None, 0.3), (1.0, 0.01)),
        ((0.0, 0.3), (1.0, 0.01)),
        ((-2.0, 0.3), (1.0, 0.01)),
    ],
    ids=["missing sd", "missing pk", "zero pk", "negative pk"],
)
def test_fallback_sigmas(implicit, explicit):
    a, b = fit_with_moved_point(*implicit), fit_with_moved_point(*explicit)
    # The moved point's sigma matters: a loose one lets the curve stay low there.
    loose = fit_with_moved_point(1.0, 1.0)
    assert quiet(a, t=4.0).value > quiet(loose, t=4.0).value * 1.05
    for t in (1.5, 3.0, 4.0, 4.5):
        assert quiet(a, t=t).value == quiet(b, t=t).value


def test_zero_or_negative_sd_pins_the_curve_to_the_points():
    # A zero sd gives the smallest sigma (1e-10), a negative one the same: an exact fit
    # wherever the form can pass through the points.
    for sd in (0.0, -0.5):
        results = [dc.BuildupResult() for _ in range(3)]
        for r, t in zip(results, (1.0, 3.0, 6.0)):
            r.buildup = {"flux-photon": shin_ishii(t)}
            r.pk = {"flux-photon": 1.0}
            r.mc_std_dev = {"flux-photon": sd}
        fit = dc.BuildupFit([{"t": 1.0}, {"t": 3.0}, {"t": 6.0}], results)
        for t in (1.0, 3.0, 6.0):
            assert fit.interpolate(t=t).value == pytest.approx(shin_ishii(t), rel=1e-6)


# ---- the multi-axis spline ---------------------------------------------------------------

GRID = [(t1, t2) for t1 in (1.0, 3.0, 5.0, 8.0) for t2 in (0.5, 2.0, 4.0)]


def smooth(t1, t2):
    return 1.0 + 0.3 * t1 + 0.1 * t1 * t2 + 0.05 * t2 * t2


def spline_fit(values, relative_sd, grid=GRID):
    points = [{"t1": t1, "t2": t2} for t1, t2 in grid]
    return dc.BuildupFit(points, [result({"flux-photon": b}, relative_sd) for b in values])


def test_spline_with_zero_sigmas_reproduces_its_nodes():
    values = [smooth(*p) for p in GRID]
    fit = spline_fit(values, 0.0)
    for (t1, t2), b in zip(GRID, values):
        assert fit.interpolate(t1=t1, t2=t2).value == pytest.approx(b, rel=1e-9)


def test_spline_with_sigmas_smooths_an_outlier():
    values = [smooth(*p) for p in GRID]
    values[5] *= 1.5
    t1, t2 = GRID[5]
    assert spline_fit(values, 0.0).interpolate(t1=t1, t2=t2).value == pytest.approx(values[5])
    smoothed = spline_fit(values, 0.3).interpolate(t1=t1, t2=t2).value
    assert smooth(t1, t2) < smoothed < 0.97 * values[5]


def test_spline_is_exact_for_the_exponential_of_a_plane():
    # ln B linear in the thicknesses is the spline's own polynomial part.
    def plane(t1, t2):
        return math.exp(0.2 + 0.1 * t1 - 0.05 * t2)

    fit = spline_fit([plane(*p) for p in GRID], 0.0)
    assert fit.interpolate(t1=2.2, t2=1.1).value == pytest.approx(plane(2.2, 1.1), rel=1e-9)


@pytest.mark.parametrize(
    "grid, values, expected",
    [
        pytest.param([(1, 1), (1, 1), (4, 2), (2, 5)], [1.5, 1.5, 3.0, 2.5], [1.5, 1.5, 3.0, 2.5],
                     id="duplicate point"),
        pytest.param([(1, 1), (1, 1), (4, 2), (2, 5)], [1.0, 4.0, 3.0, 2.5], [2.0, 2.0, 3.0, 2.5],
                     id="duplicate point with two values meets their geometric mean"),
        pytest.param([(1, 7), (3, 7), (5, 7)], [1.2, 1.8, 2.9], [1.2, 1.8, 2.9],
                     id="one axis never varied"),
    ],
)
def test_degenerate_spline_campaigns_fit_in_the_least_squares_sense(grid, values, expected):
    fit = spline_fit(values, 0.0, grid)
    for (t1, t2), b in zip(grid, expected):
        assert fit.interpolate(t1=t1, t2=t2).value == pytest.approx(b, rel=1e-6)
    assert math.isfinite(quiet(fit, t1=50.0, t2=50.0).value)


def test_more_axes_than_points():
    points = [{"a": 1.0, "b": 2.0, "c": 3.0}, {"a": 4.0, "b": 5.0, "c": 6.0}]
    fit = dc.BuildupFit(points, [one(1.5), one(2.5)])
    assert fit.interpolate(a=1.0, b=2.0, c=3.0).value == pytest.approx(1.5, rel=1e-6)
    assert fit.interpolate(a=4.0, b=5.0, c=6.0).value == pytest.approx(2.5, rel=1e-6)


# ---- interpolate: arguments and errors ----------------------------------------------------


def two_quantity_fit():
    return dc.BuildupFit(*campaign([1.0, 2.0, 4.0],
                                   {"flux-photon": shin_ishii, "dose-AP-photon": shin_ishii}))


def test_single_quantity_needs_no_name():
    fit = small_fit()
    assert fit.interpolate(t=2.0).value == fit.interpolate("flux-photon", t=2.0).value


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"t": 2.0}, 'Fit has multiple quantities ["dose-AP-photon", "flux-photon"]; pass '
                     "quantity= to disambiguate."),
        ({"quantity": "flux-neutron", "t": 2.0},
         "Quantity 'flux-neutron' not available. Available: [\"dose-AP-photon\", "
         "\"flux-photon\"]"),
        ({"quantity": "flux-photon"}, 'Expected axes ["t"], got none'),
        ({"quantity": "flux-photon", "s": 2.0}, 'Expected axes ["t"], got ["s"]'),
        ({"quantity": "flux-photon", "t": 2.0, "s": 1.0}, 'Expected axes ["t"], got ["s", "t"]'),
    ],
    ids=["several quantities, none named", "unknown quantity", "no coordinates",
         "wrong axis", "extra axis"],
)
def test_interpolate_value_errors(kwargs, message):
    with pytest.raises(ValueError) as info:
        two_quantity_fit().interpolate(**kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call, start",
    [
        (lambda f: f.interpolate(1, t=2.0), "argument 'quantity': "),
        (lambda f: f.interpolate(warn=1, t=2.0), "argument 'warn': "),
        (lambda f: f.interpolate("flux-photon", True, 3, t=2.0), ""),
        (lambda f: f.interpolate("flux-photon", quantity="flux-photon", t=2.0), ""),
        (lambda f: f.interpolate(t="thick"), ""),
    ],
    ids=["int quantity", "int warn", "too many positional", "quantity twice", "str coordinate"],
)
def test_interpolate_type_errors(call, start):
    with pytest.raises(TypeError) as info:
        call(small_fit())
    assert str(info.value).startswith(start)


# ---- extrapolation warnings ----------------------------------------------------------------


def test_extrapolation_warns_once_and_flags_the_axis():
    fit = small_fit()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = fit.interpolate(t=0.5)
    assert len(caught) == 1
    assert caught[0].category is UserWarning
    assert str(caught[0].message) == (
        "Extrapolating: t=0.5 is outside simulated range [1, 5]. Build-up factor may be "
        "inaccurate."
    )
    assert got.is_extrapolated
    assert got.extrapolated_axes == {"t": (0.5, 1.0, 5.0)}

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        silent = fit.interpolate(t=0.5, warn=False)
    assert caught == []
    assert silent.value == got.value
    assert silent.is_extrapolated
    assert silent.extrapolated_axes == {"t": (0.5, 1.0, 5.0)}


def test_every_outside_axis_is_named_in_axis_order():
    fit = dc.BuildupFit([{"t1": 1, "t2": 10}, {"t1": 5, "t2": 20}, {"t1": 2, "t2": 12}],
                        [one(1.2), one(1.8), one(1.4)])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = fit.interpolate(t2=25.5, t1=0.25)
    assert str(caught[0].message) == (
        "Extrapolating: t1=0.25 is outside simulated range [1, 5]; t2=25.5 is outside simulated "
        "range [10, 20]. Build-up factor may be inaccurate."
    )
    assert got.extrapolated_axes == {"t1": (0.25, 1.0, 5.0), "t2": (25.5, 10.0, 20.0)}


@pytest.mark.parametrize("t", [1.0, 5.0, 3.0])
def test_bounds_are_inside(t):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = small_fit().interpolate(t=t)
    assert not got.is_extrapolated
    assert got.extrapolated_axes == {}


def test_a_warning_filter_set_to_error_makes_the_call_fail():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="^Extrapolating: t=9 "):
            small_fit().interpolate(t=9.0)
