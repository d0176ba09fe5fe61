# CalcResult, SecondaryGammaResult and BuildupModel: docstrings, reprs, scaling rules and
# how a build-up model's parameters reach the calculation.
import math

import pytest

import dravik_core as dc

NAN = float("nan")


def sci(x):
    """The scientific rendering: d.ddd, e, the exponent without plus sign or leading zeros."""
    mantissa, exponent = f"{x:.3e}".split("e")
    return f"{mantissa}e{int(exponent)}"


def void_flux():
    return dc.calculate_photon_uncollided_flux([dc.Layer(10.0)], 1e6)


def water_dose():
    return dc.calculate_dose([dc.Layer(20.0, dc.Material({"H2O": 1.0}, 1.0))],
                             dc.Source("photon", 1e6), "AP")


def empty_stack_flux():
    return dc.calculate_flux([], dc.Source("photon", 1e6))  # 1/0: infinite


def opaque_dose():
    iron = dc.Material({"Fe": 1.0}, 7.87)
    return dc.calculate_dose([dc.Layer(1000.0, iron)], dc.Source("photon", 1e4), "AP")


def secondary_result():
    layers = [dc.Layer(20.0, dc.Material({"H2O": 1.0}, 1.0))]
    return dc.calculate_secondary_photon_dose(layers, dc.Source("neutron", 2e6), "AP")


# ---- classes ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "cls, doc",
    [
        (dc.CalcResult, "Result of a flux or dose calculation."),
        (dc.SecondaryGammaResult, "Result of a coupled neutron → gamma dose calculation."),
        (dc.BuildupModel, "Build-up factor model."),
    ],
)
def test_class_docstring_and_no_constructor(cls, doc):
    assert cls.__doc__ == doc
    assert cls.__text_signature__ is None
    assert cls.__module__ == "builtins"
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"No constructor defined for {cls.__name__}"


@pytest.mark.parametrize(
    "cls, attribute, doc",
    [
        (dc.CalcResult, "flux",
         "Flux at the outer surface (geometry × transmission × B). Per source\nparticle when "
         "`source_strength == 1.0`; otherwise scaled by that\nstrength."),
        (dc.CalcResult, "dose",
         "Dose at the outer surface (None if dose conversion was not applied).\nPer source "
         "particle when `source_strength == 1.0`; otherwise scaled\nby that strength. The unit "
         "follows the unit of the strength supplied:\nparticles/sec gives Sv/s, particles/hr "
         "gives Sv/hr, particles/shot\ngives Sv/shot."),
        (dc.CalcResult, "optical_thickness", "Total optical thickness (sum of Σ_r,i × t_i)."),
        (dc.CalcResult, "transmission_fraction", "Transmission fraction exp(-optical_thickness)."),
        (dc.CalcResult, "buildup_factor", "Build-up factor applied."),
        (dc.CalcResult, "total_distance_cm", "Total distance from source to outer surface (cm)."),
        (dc.CalcResult, "source_strength",
         "Source strength baked into `flux` and `dose`. 1.0 means per source\nparticle "
         "(unscaled)."),
        (dc.CalcResult, "scale",
         "Scale the per-source-particle flux and dose by an absolute source\nstrength. Returns a "
         "new CalcResult; the original is unchanged. Calling\n`.scale()` again replaces the "
         "previous strength rather than compounding."),
        (dc.SecondaryGammaResult, "neutron_dose",
         "Direct (uncollided) neutron dose at the detector. Per source particle\nwhen "
         "`source_strength == 1.0`."),
        (dc.SecondaryGammaResult, "secondary_photon_dose",
         "Secondary gamma dose at the detector. Per source particle when\n"
         "`source_strength == 1.0`."),
        (dc.SecondaryGammaResult, "total_dose",
         "Total dose: neutron + secondary gamma. Per source particle when\n"
         "`source_strength == 1.0`."),
        (dc.SecondaryGammaResult, "total_distance_cm",
         "Total distance from source to detector (cm)."),
        (dc.SecondaryGammaResult, "source_strength",
         "Source strength baked into the dose fields. 1.0 means per source\nparticle (unscaled)."),
        (dc.SecondaryGammaResult, "scale",
         "Scale the per-source-particle doses by an absolute source strength.\nReturns a new "
         "SecondaryGammaResult; calling `.scale()` again replaces\nthe previous strength rather "
         "than compounding."),
        (dc.BuildupModel, "none", "No build-up correction (B = 1)."),
        (dc.BuildupModel, "linear", "Linear build-up: B = 1 + a * mu_t."),
        (dc.BuildupModel, "polynomial",
         "Polynomial build-up: B = 1 + a1*(mu_t) + a2*(mu_t)^2 + ..."),
        (dc.BuildupModel, "taylor",
         "Taylor build-up: B = A*exp(-alpha1*mu_t) + (1-A)*exp(-alpha2*mu_t)."),
        (dc.BuildupModel, "constant",
         "Constant build-up: B = value (fixed scalar, e.g. from MC-computed buildup)."),
    ],
)
def test_member_docstrings(cls, attribute, doc):
    assert getattr(cls, attribute).__doc__ == doc


@pytest.mark.parametrize(
    "method, signature",
    [
        (dc.CalcResult.scale, "($self, strength)"),
        (dc.SecondaryGammaResult.scale, "($self, strength)"),
        (dc.BuildupModel.none, "()"),
        (dc.BuildupModel.linear, "(a)"),
        (dc.BuildupModel.polynomial, "(coeffs)"),
        (dc.BuildupModel.taylor, "(a, alpha1, alpha2)"),
        (dc.BuildupModel.constant, "(value)"),
    ],
)
def test_method_signatures(method, signature):
    assert method.__text_signature__ == signature


def test_attributes_are_read_only():
    result = void_flux()
    with pytest.raises(AttributeError):
        result.flux = 1.0
    with pytest.raises(AttributeError):
        result.note = "x"


# ---- CalcResult ---------------------------------------------------------------------------


def test_flux_result_repr_has_no_dose():
    result = void_flux()
    assert result.dose is None
    assert repr(result) == ("CalcResult(flux=7.958e-4, transmission=1.000e0, "
                            "source_strength=1.000e0)")
    assert str(result) == repr(result)


def test_dose_result_repr():
    result = water_dose()
    assert repr(result) == (
        f"CalcResult(flux={sci(result.flux)}, dose={sci(result.dose)}, "
        f"transmission={sci(result.transmission_fraction)}, source_strength=1.000e0)")


def test_getters_return_new_floats():
    result = water_dose()
    for name in ("flux", "dose", "optical_thickness", "transmission_fraction", "buildup_factor",
                 "total_distance_cm", "source_strength"):
        assert type(getattr(result, name)) is float, name


@pytest.mark.parametrize("make", [void_flux, water_dose], ids=["flux", "dose"])
def test_scale_replaces_the_strength(make):
    result = make()
    once = result.scale(5.0)
    twice = result.scale(2.0).scale(strength=5.0)
    assert twice.source_strength == once.source_strength == 5.0
    assert twice.flux == pytest.approx(once.flux, rel=1e-15)
    assert once.flux == 5.0 * result.flux
    if result.dose is None:
        assert once.dose is None and twice.dose is None
    else:
        assert twice.dose == pytest.approx(once.dose, rel=1e-15)
        assert once.dose == 5.0 * result.dose


def test_scale_leaves_the_other_fields_and_the_receiver_alone():
    result = water_dose()
    before = (result.flux, result.dose, result.source_strength)
    scaled = result.scale(3.7e10)
    assert scaled is not result
    assert type(scaled) is dc.CalcResult
    for name in ("optical_thickness", "transmission_fraction", "buildup_factor",
                 "total_distance_cm"):
        assert getattr(scaled, name) == getattr(result, name), name
    assert (result.flux, result.dose, result.source_strength) == before
    assert repr(scaled).endswith("source_strength=3.700e10)")


@pytest.mark.parametrize(
    "strength, message",
    [
        (0.0, "invalid source strength: 0 (must be > 0)"),
        (-1.0, "invalid source strength: -1 (must be > 0)"),
        (NAN, "invalid source strength: NaN (must be > 0)"),
        (-0.0, "invalid source strength: -0 (must be > 0)"),
        # Refused although above 0: a result scaled by infinity could never be scaled back.
        (math.inf, "invalid source strength: inf (must be > 0)"),
    ],
    ids=["zero", "negative", "nan", "negative-zero", "infinite"],
)
def test_scale_refuses_strengths_not_above_zero(strength, message):
    result = void_flux()
    with pytest.raises(ValueError) as info:
        result.scale(strength)
    assert str(info.value) == message
    assert result.source_strength == 1.0


def test_scale_argument_rules():
    result = void_flux()
    with pytest.raises(TypeError) as info:
        result.scale("2")
    assert str(info.value) == "argument 'strength': must be real number, not str"
    assert result.scale(True).source_strength == 1.0  # bool takes the float protocol
    with pytest.raises(TypeError, match=r"CalcResult\.scale\(\)"):
        result.scale()


# ---- SecondaryGammaResult -----------------------------------------------------------------


def test_secondary_result_repr_and_scale():
    result = secondary_result()
    assert repr(result) == (
        f"SecondaryGammaResult(neutron={sci(result.neutron_dose)}, "
        f"gamma={sci(result.secondary_photon_dose)}, total={sci(result.total_dose)}, "
        "source_strength=1.000e0)")
    once = result.scale(5.0)
    twice = result.scale(2.0).scale(5.0)
    assert twice.source_strength == once.source_strength == 5.0
    for name in ("neutron_dose", "secondary_photon_dose", "total_dose"):
        assert getattr(once, name) == 5.0 * getattr(result, name), name
        assert getattr(twice, name) == pytest.approx(getattr(once, name), rel=1e-15), name
    assert once.total_distance_cm == result.total_distance_cm == 20.0
    assert result.source_strength == 1.0
    with pytest.raises(ValueError) as info:
        result.scale(0.0)
    assert str(info.value) == "invalid source strength: 0 (must be > 0)"


# ---- BuildupModel ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "model, text",
    [
        (lambda: dc.BuildupModel.none(), "BuildupModel.none()"),
        (lambda: dc.BuildupModel.linear(2), "BuildupModel.linear(a=2)"),
        (lambda: dc.BuildupModel.linear(a=-0.5), "BuildupModel.linear(a=-0.5)"),
        (lambda: dc.BuildupModel.polynomial([1, 0.5]),
         "BuildupModel.polynomial(coeffs=[1.0, 0.5])"),
        (lambda: dc.BuildupModel.polynomial((0.5, 0.25)),
         "BuildupModel.polynomial(coeffs=[0.5, 0.25])"),
        (lambda: dc.BuildupModel.polynomial([1e-5, 1e16]),
         "BuildupModel.polynomial(coeffs=[1e-5, 1e16])"),
        (lambda: dc.BuildupModel.polynomial([]), "BuildupModel.polynomial(coeffs=[])"),
        (lambda: dc.BuildupModel.taylor(1, 0, 5), "BuildupModel.taylor(a=1, alpha1=0, alpha2=5)"),
        (lambda: dc.BuildupModel.taylor(alpha2=0.03, alpha1=-0.1, a=12.5),
         "BuildupModel.taylor(a=12.5, alpha1=-0.1, alpha2=0.03)"),
        (lambda: dc.BuildupModel.constant(1.25), "BuildupModel.constant(value=1.25)"),
        (lambda: dc.BuildupModel.constant(1e-7), "BuildupModel.constant(value=0.0000001)"),
        (lambda: dc.BuildupModel.constant(NAN), "BuildupModel.constant(value=NaN)"),
    ],
    ids=["none", "linear-integral", "linear-keyword", "polynomial", "polynomial-tuple",
         "polynomial-exponent-forms", "polynomial-empty", "taylor", "taylor-keywords",
         "constant", "constant-small", "constant-nan"],
)
def test_buildup_model_repr(model, text):
    model = model()
    assert type(model) is dc.BuildupModel
    assert repr(model) == text


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: dc.BuildupModel.polynomial("0.5"),
         "argument 'coeffs': 'str' object cannot be converted to 'Sequence'"),
        (lambda: dc.BuildupModel.polynomial(0.5),
         "argument 'coeffs': 'float' object cannot be converted to 'Sequence'"),
        (lambda: dc.BuildupModel.polynomial([0.5, "x"]),
         "argument 'coeffs': must be real number, not str"),
        (lambda: dc.BuildupModel.linear(None), "argument 'a': must be real number, not NoneType"),
        (lambda: dc.BuildupModel.taylor(1, 2, "3"),
         "argument 'alpha2': must be real number, not str"),
        (lambda: dc.BuildupModel.constant([2.0]),
         "argument 'value': must be real number, not list"),
    ],
    ids=["coeffs-str", "coeffs-float", "coeffs-element-str", "linear-none", "taylor-third",
         "constant-list"],
)
def test_buildup_model_conversion_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call",
    [lambda: dc.BuildupModel.none(1), lambda: dc.BuildupModel.none(a=1),
     lambda: dc.BuildupModel.linear(), lambda: dc.BuildupModel.taylor(1, 2),
     lambda: dc.BuildupModel.constant(1, 2)],
    ids=["none-positional", "none-keyword", "linear-missing", "taylor-missing", "constant-extra"],
)
def test_buildup_model_argument_count(call):
    with pytest.raises(TypeError, match=r"BuildupModel\.\w+\(\)"):
        call()


def test_buildup_models_are_distinct_new_objects():
    a, b = dc.BuildupModel.constant(2.0), dc.BuildupModel.constant(2.0)
    assert a is not b and a != b  # identity comparison only


# B(τ) of each model, evaluated here from the optical thickness the calculation reports.
@pytest.mark.parametrize(
    "model, expected",
    [
        (lambda: dc.BuildupModel.none(), lambda tau: 1.0),
        (lambda: dc.BuildupModel.linear(0.7), lambda tau: 1 + 0.7 * tau),
        (lambda: dc.BuildupModel.polynomial([0.5, 0.1]), lambda tau: 1 + 0.5 * tau + 0.1 * tau**2),
        (lambda: dc.BuildupModel.polynomial([]), lambda tau: 1.0),
        (lambda: dc.BuildupModel.taylor(1.5, 0.2, -0.1),
         lambda tau: 1.5 * math.exp(-0.2 * tau) - 0.5 * math.exp(0.1 * tau)),
        (lambda: dc.BuildupModel.constant(-3.0), lambda tau: -3.0),
    ],
    ids=["none", "linear", "polynomial-in-order", "polynomial-empty", "taylor-in-order",
         "constant-unchecked"],
)
def test_model_parameters_reach_the_calculation_in_order(model, expected):
    layers = [dc.Layer(10.0, dc.Material({"H2O": 1.0}, 1.0))]
    plain = dc.calculate_neutron_uncollided_flux(layers, 2e6)
    tau = plain.optical_thickness
    assert tau > 1  # so that the terms of each model differ
    result = dc.calculate_neutron_uncollided_flux(layers, 2e6, model())
    assert result.buildup_factor == pytest.approx(expected(tau), rel=1e-13)
    assert result.flux == pytest.approx(plain.flux * expected(tau), rel=1e-13)


EXTREMES = [1e-300, 1e300, 5e-324, 1.7976931348623157e308, 1.0, 5e-324, 1.0]


@pytest.mark.parametrize("make", [void_flux, water_dose, empty_stack_flux, opaque_dose],
                         ids=["flux", "dose", "infinite flux", "zero dose"])
def test_chains_of_scale_across_the_double_range_give_no_nan(make):
    result = make()
    for strength in EXTREMES:
        result = result.scale(strength)
        values = [result.flux] + ([] if result.dose is None else [result.dose])
        assert not any(math.isnan(v) for v in values), strength
    unit = make()
    # Where the values stay representable, a chain still replaces the strength.
    there_and_back = unit.scale(1e-300).scale(1e300)
    assert there_and_back.flux == pytest.approx(unit.flux * 1e300, rel=1e-12)


def test_chains_of_scale_on_the_other_results_give_no_nan():
    secondary = dc.calculate_secondary_photon_dose(
        [dc.Layer(30.0, dc.Material({"H2O": 1.0}, 1.0))], dc.Source("neutron", 2e6), "AP")
    held = dc.BuildupResult()
    held.mc = {"zero": 0.0, "some": 2.5e-5, "infinite": math.inf}
    for strength in EXTREMES:
        secondary = secondary.scale(strength)
        held = held.scale(strength)
        for value in (secondary.neutron_dose, secondary.secondary_photon_dose,
                      secondary.total_dose, *held.mc.values()):
            assert not math.isnan(value), strength
    assert held.mc["zero"] == 0.0 and held.mc["infinite"] == math.inf
