# Property-based checks of the whole module surface: arbitrary and hostile arguments end in
# the documented exception or a valid result (never a crash, a hang or a wrong type), and the
# point-kernel invariants hold over random shields, sources and build-up models.
import decimal
import faulthandler
import json
import math
import re
import sys

import pytest

pytest.importorskip("hypothesis",
                    reason="property tests need Hypothesis (Debian: python3-hypothesis)")

from hypothesis import HealthCheck, assume, example, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

import dravik_core as dc  # noqa: E402

# Modest example counts keep the suite fast, also under the sanitizers. Derandomized: every
# run tries the same examples, so a CI failure reproduces; no example database is written.
QUICK = settings(max_examples=100, deadline=None, database=None, derandomize=True,
                 suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much,
                                        HealthCheck.function_scoped_fixture])
SLOW = settings(QUICK, max_examples=40)

FOUR_PI = 12.566370614359172
GEOMETRIES = ["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"]
# The opening words of every message a core calculation error can carry.
CALC_ERROR_TEXTS = (
    "invalid layer thickness: ", "invalid source strength: ", "invalid energy: ",
    "invalid density: ", "unknown nuclide: ", "unknown element: ", "energy ",
    "invalid composition: fractions must be > 0", "unknown dose geometry: ",
    "failed to parse chemical formula: ", "data loading error: ",
)


@pytest.fixture(autouse=True)
def no_hang():
    # A hang inside the extension holds the interpreter lock, so only a watchdog thread
    # can report it: dump every stack and end the run.
    faulthandler.dump_traceback_later(600, exit=True, file=sys.__stderr__)
    yield
    faulthandler.cancel_dump_traceback_later()


# ---- hostile objects ---------------------------------------------------------------------


class Hostile(Exception):
    """Raised by the hostile objects below, and by nothing else."""


class RaisingNumber:
    def __float__(self):
        raise Hostile("__float__")

    def __index__(self):
        raise Hostile("__index__")


class RaisingIndex:
    def __index__(self):
        raise Hostile("__index__")


class RaisingLength:
    def __len__(self):
        raise Hostile("__len__")

    def __getitem__(self, i):
        return 1.0


class RaisingItem:
    def __len__(self):
        return 3

    def __getitem__(self, i):
        raise Hostile("__getitem__")


class LyingLength:
    """Claims a million items and stops after two."""

    def __len__(self):
        return 1_000_000

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        return (1e6, 1.0)


class FloatReturningText:
    def __float__(self):
        return "1.0"


class Text(str):
    pass


HOSTILE = [RaisingNumber(), RaisingIndex(), RaisingLength(), RaisingItem(), LyingLength(),
           FloatReturningText(), None, b"1.0", "1.0", "", "\ud800", 1j, [], (), {}, [1.0],
           [(1.0,)], [(1e6, 1.0, 2.0)], [[1e6, 1.0]], object(), Text("neutron"), 10**400,
           -(10**400), True, 2**63]

finite = st.floats(allow_nan=False, allow_infinity=False)
any_float = st.floats(allow_nan=True, allow_infinity=True)
any_number = st.one_of(any_float, st.integers(min_value=-(10**30), max_value=10**30))
anything = st.one_of(any_number, st.sampled_from(HOSTILE), st.text(max_size=8))


def _hashable(obj):
    try:
        hash(obj)
    except TypeError:
        return False
    return True


any_key = st.one_of(any_number, st.sampled_from([h for h in HOSTILE if _hashable(h)]),
                    st.text(max_size=8))
# Host conversions fail with TypeError, OverflowError (an int beyond the double range) or
# UnicodeEncodeError (a lone surrogate, a ValueError); the hostile objects raise their own.
ARGUMENT_ERRORS = (TypeError, ValueError, OverflowError, Hostile)


def outcome(call, errors=ARGUMENT_ERRORS):
    """The call's value, or the exception it raised when that is one of `errors`."""
    try:
        return call()
    except errors as error:
        assert "internal error" not in str(error), error  # a C++ exception the binding caught
        return error


def calc_error_text(error):
    return isinstance(error, ValueError) and str(error).startswith(CALC_ERROR_TEXTS)


# ---- shields, sources and models that the tables cover -------------------------------------

WATER = dc.Material({"H2O": 1.0}, 1.0)
POLYETHYLENE = dc.Material({"CH2": 1.0}, 0.94)
CONCRETE = dc.Material({"H": 0.010, "C": 0.001, "O": 0.529, "Na": 0.016, "Mg": 0.002,
                        "Al": 0.034, "Si": 0.337, "K": 0.013, "Ca": 0.044, "Fe": 0.014}, 2.3)
IRON = dc.Material({"Fe": 1.0}, 7.87)
LEAD = dc.Material({"Pb": 1.0}, 11.35)
MATERIALS = [WATER, POLYETHYLENE, CONCRETE, IRON, LEAD, None]

layer = st.builds(dc.Layer, st.floats(min_value=1e-3, max_value=200.0), st.sampled_from(MATERIALS))
layers = st.lists(layer, min_size=1, max_size=4)
shield = layers.filter(lambda ls: any(layer.has_material for layer in ls))
# Energies inside every table: neutron removal data ends at 20 MeV; photon dose
# coefficients start at 10 keV.
neutron_energy = st.floats(min_value=1e-3, max_value=1.9e7)
photon_energy = st.floats(min_value=1.5e4, max_value=1e9)
particle_energy = st.one_of(st.tuples(st.just("neutron"), neutron_energy),
                            st.tuples(st.just("photon"), photon_energy))
weight = st.floats(min_value=1e-6, max_value=1e6)
strength = st.floats(min_value=1e-100, max_value=1e100)


@st.composite
def model_and_formula(draw):
    """A build-up model and the factor it must give at optical thickness tau."""
    small = st.floats(min_value=-2.0, max_value=2.0)
    kind = draw(st.sampled_from(["none", "linear", "polynomial", "taylor", "constant"]))
    if kind == "none":
        return dc.BuildupModel.none(), lambda tau: 1.0
    if kind == "linear":
        a = draw(small)
        return dc.BuildupModel.linear(a), lambda tau: tau * a + 1.0
    if kind == "polynomial":
        coeffs = draw(st.lists(small, max_size=4))

        def polynomial(tau):
            b, p = 1.0, tau
            for c in coeffs:
                b, p = b + p * c, tau * p
            return b
        return dc.BuildupModel.polynomial(coeffs), polynomial
    if kind == "taylor":
        a, alpha1, alpha2 = draw(small), draw(small), draw(small)
        return (dc.BuildupModel.taylor(a, alpha1, alpha2),
                lambda tau: a * ieee_exp(-(alpha1 * tau)) + (1.0 - a) * ieee_exp(-(alpha2 * tau)))
    value = draw(st.floats(min_value=0.0, max_value=100.0))
    return dc.BuildupModel.constant(value), lambda tau: value


def ieee_exp(x):
    """e^x with IEEE overflow to infinity, as the C library gives it."""
    try:
        return math.exp(x)
    except OverflowError:
        return math.inf


def close(a, b, rel=1e-12):
    """Equal within `rel`, both NaN, or both lost to underflow."""
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return math.isclose(a, b, rel_tol=rel, abs_tol=1e-280)


# ---- number renderings in reprs and messages ----------------------------------------------------


def plain(x):
    """Shortest round-trip digits in positional notation, no point for integral values."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    text = format(decimal.Decimal(repr(x)), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def scientific(x):
    """d.ddd, e, the exponent: Python's correctly rounded .3e without the plus sign and zeros."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    mantissa, exponent = format(x, ".3e").split("e")
    return f"{mantissa}e{int(exponent)}"


def debug(x):
    """Shortest round-trip, with a point, exponent form outside [1e-4, 1e16)."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    text = repr(x)
    if "e" in text:
        mantissa, exponent = text.split("e")
        return f"{mantissa.removesuffix('.0')}e{int(exponent)}"
    return text


@QUICK
@given(any_float)
def test_plain_rendering_is_the_shortest_positional_text(x):
    assert repr(dc.BuildupModel.linear(x)) == f"BuildupModel.linear(a={plain(x)})"
    if x > 0 and math.isfinite(x):
        assert repr(dc.Layer(x)) == f"Layer(thickness={plain(x)}, void)"
        assert float(plain(x)) == x
    elif not x > 0:
        with pytest.raises(ValueError) as raised:
            dc.Layer(x)
        assert str(raised.value) == f"invalid layer thickness: {plain(x)} (must be > 0)"


@QUICK
@given(st.floats(min_value=0.0, exclude_min=True, allow_infinity=False))
def test_scientific_rendering_rounds_to_four_digits(s):
    result = dc.calculate_photon_uncollided_flux([dc.Layer(10.0)], 1e6).scale(s)
    assert repr(result) == (f"CalcResult(flux={scientific(result.flux)}, transmission=1.000e0, "
                            f"source_strength={scientific(s)})")


@QUICK
@given(any_float)
def test_debug_rendering_in_coefficient_lists(x):
    assert (repr(dc.BuildupModel.polynomial([x, 0.5])) ==
            f"BuildupModel.polynomial(coeffs=[{debug(x)}, 0.5])")


@QUICK
@given(st.floats(min_value=0.0, max_value=1e300))
def test_whole_number_rendering_rounds_ties_to_even(energy):
    assert repr(dc.Source("neutron", energy)) == (f"Source(particle='neutron', "
                                                  f"energy={format(energy, '.0f')} eV)")


# ---- Material ------------------------------------------------------------------------------

composition_key = st.one_of(
    st.sampled_from(["H", "O", "Fe", "Fe56", "H2O", "CH2", "Pb", "U235", "Tc", "Xx", "H0",
                     "Ca(OH)2", "Ag110_m1", "fe", "H2 O", "", "H1.5.5", ".", "Fe60"]),
    st.text(alphabet="HCONaFePbUe()0123456789._ \u00e9", max_size=12),
    st.text(max_size=6),
)


@QUICK
@given(st.dictionaries(st.one_of(composition_key, any_key), st.one_of(any_number, anything),
                       max_size=5),
       anything, st.one_of(st.sampled_from(["mass", "atom", "Mass", "volume"]), anything))
def test_material_constructor_takes_anything(composition, density, fraction):
    material = outcome(lambda: dc.Material(composition, density, fraction))
    if isinstance(material, Exception):
        return
    assert type(material) is dc.Material
    assert material.density > 0 and math.isfinite(material.density)
    assert type(material.composition) is dict and type(material.fraction) is str
    resolved = outcome(material.nuclide_mass_fractions, (ValueError,))
    if isinstance(resolved, Exception):
        assert calc_error_text(resolved), resolved
        return
    assert_fractions(resolved)


def assert_fractions(fractions):
    assert type(fractions) is dict and fractions
    assert all(type(k) is str and type(v) is float for k, v in fractions.items())
    assert all(0.0 <= v <= 1.0 for v in fractions.values())
    assert math.isclose(sum(fractions.values()), 1.0, rel_tol=1e-9)


@QUICK
@given(st.dictionaries(composition_key, st.floats(min_value=1e-300, max_value=1e300),
                       min_size=1, max_size=6),
       st.sampled_from(["mass", "atom"]))
def test_resolved_fractions_sum_to_one_or_name_the_fault(composition, fraction):
    material = dc.Material(composition, 1.0, fraction)
    resolved = outcome(material.nuclide_mass_fractions, (ValueError,))
    if isinstance(resolved, Exception):
        assert calc_error_text(resolved), resolved
    else:
        assert_fractions(resolved)


@QUICK
@given(st.integers(min_value=1, max_value=3000), st.sampled_from(["(", "((", "(H2O"]))
def test_deeply_nested_formulas_are_parse_errors(depth, opening):
    key = opening * depth + "H2O" + ")2" * depth
    with pytest.raises(ValueError, match=r"^failed to parse chemical formula: unexpected "
                                         r"character '\(' at position"):
        dc.Material({key: 1.0}, 1.0).nuclide_mass_fractions()


@SLOW
@given(st.integers(min_value=1, max_value=20000))
def test_long_formulas_and_huge_counts_resolve_or_fail_cleanly(length):
    for key in ("H2O" * length, "H" + "9" * length, "Fe0." + "0" * length + "1"):
        resolved = outcome(lambda: dc.Material({key: 1.0}, 1.0).nuclide_mass_fractions(),
                           (ValueError,))
        if isinstance(resolved, Exception):
            assert calc_error_text(resolved), resolved
        else:
            assert_fractions(resolved)


def test_a_huge_composition_resolves():
    # Every nuclide name repeated: 4000 keys that merge into a handful of nuclides.
    composition = {f"H2O{i}" if i else "H2O": 1.0 for i in range(4000)}
    composition.update({"Fe56": 1.0, "Pb": 1.0})
    fractions = dc.Material(composition, 2.0).nuclide_mass_fractions()
    assert_fractions(fractions)


@QUICK
@given(st.sampled_from([WATER, CONCRETE, LEAD, IRON]), st.sampled_from([WATER, CONCRETE, LEAD]),
       st.one_of(st.floats(min_value=0.0, max_value=1e6), anything),
       st.one_of(st.floats(min_value=0.0, max_value=1e6), anything),
       st.sampled_from([dc.Material.mass_mix, dc.Material.volume_mix]))
def test_mixing_gives_a_valid_material_or_an_error(a, b, fa, fb, mix):
    mixed = outcome(lambda: mix(a, fa, b, fb))
    if isinstance(mixed, Exception):
        return
    assert type(mixed) is dc.Material
    assert math.isfinite(mixed.density) and mixed.density > 0
    low, high = sorted([a.density, b.density])
    assert low * (1 - 1e-12) <= mixed.density <= high * (1 + 1e-12)
    resolved = outcome(mixed.nuclide_mass_fractions, (ValueError,))
    if not isinstance(resolved, Exception):
        assert_fractions(resolved)


# ---- Layer and Source ----------------------------------------------------------------------


@QUICK
@given(st.one_of(any_number, anything), st.one_of(st.sampled_from(MATERIALS), anything))
def test_layer_constructor_takes_anything(thickness, material):
    made = outcome(lambda: dc.Layer(thickness, material))
    if isinstance(made, Exception):
        return
    assert type(made) is dc.Layer and made.thickness > 0
    assert made.has_material is (made.material is not None)
    assert repr(made).startswith("Layer(thickness=")


@QUICK
@given(st.one_of(st.sampled_from(["neutron", "photon", "Neutron", "gamma"]), anything),
       st.one_of(any_number, st.lists(st.tuples(any_float, any_float), max_size=4), anything))
def test_source_constructor_takes_anything(particle, energy):
    source = outcome(lambda: dc.Source(particle, energy))
    if isinstance(source, Exception):
        return
    assert type(source) is dc.Source and source.particle in ("neutron", "photon")
    read = source.energy
    assert type(read) is float or (type(read) is list and all(
        type(line) is tuple and len(line) == 2 and all(type(x) is float for x in line)
        for line in read))
    assert repr(source).startswith(f"Source(particle='{source.particle}', energy=")


def test_a_huge_spectrum_is_accepted_and_used():
    lines = [(1e6 + i, 1.0) for i in range(100_000)]
    source = dc.Source("photon", lines)
    assert repr(source) == "Source(particle='photon', energy=100000 lines)"
    result = dc.calculate_flux([dc.Layer(5.0, WATER)], source)
    assert 0.0 < result.flux < 1.0 / (FOUR_PI * 25.0)


# ---- calculations with hostile arguments --------------------------------------------------

ENERGY_FUNCTIONS = [
    (dc.calculate_neutron_transmission_fraction, False),
    (dc.calculate_photon_transmission_fraction, False),
    (dc.calculate_neutron_uncollided_flux, False),
    (dc.calculate_photon_uncollided_flux, False),
    (dc.calculate_neutron_dose_rate, True),
    (dc.calculate_photon_dose_rate, True),
]


@QUICK
@given(st.sampled_from(ENERGY_FUNCTIONS),
       st.one_of(layers, st.lists(st.one_of(layer, anything), max_size=3), anything),
       st.one_of(any_number, st.lists(st.tuples(any_float, any_float), max_size=3), anything),
       st.one_of(st.sampled_from(GEOMETRIES + ["ap", "XX", "", "A\0P"]), anything),
       st.one_of(st.none(), st.just(dc.BuildupModel.linear(1.0)), anything))
def test_energy_functions_take_anything(function, layer_list, energy, geometry, buildup):
    fn, has_geometry = function
    if has_geometry:
        result = outcome(lambda: fn(layer_list, energy, geometry, buildup))
    elif fn.__name__.endswith("transmission_fraction"):
        result = outcome(lambda: fn(layer_list, energy))
    else:
        result = outcome(lambda: fn(layer_list, energy, buildup))
    if isinstance(result, Exception):
        return
    if fn.__name__.endswith("transmission_fraction"):
        assert type(result) is float
        # A line of negative weight is allowed as long as the weights sum to more than 0,
        # and then the average can leave [0, 1].
        if not (isinstance(energy, list) and any(not w >= 0 for _, w in energy)):
            assert 0.0 <= result <= 1.0, (layer_list, energy)
    else:
        assert type(result) is dc.CalcResult
        assert (result.dose is not None) is has_geometry


SOURCES = [dc.Source("neutron", 2e6), dc.Source("photon", 1e6),
           dc.Source("photon", [(1e6, 1.0), (2e6, 3.0)]), dc.Source("neutron", [(1e6, 1.0)]),
           dc.Source("neutron", -1.0), dc.Source("photon", []), dc.Source("neutron", math.nan),
           dc.Source("photon", [(1e6, math.inf)]), dc.Source("neutron", math.inf)]
BUILDUPS = [None, dc.BuildupModel.taylor(10.0, -0.1, 0.05), dc.InterpolationResult(2.0, 0.1)]


@QUICK
@given(st.sampled_from([dc.calculate_transmission, dc.calculate_flux, dc.calculate_dose,
                        dc.calculate_secondary_photon_dose]),
       st.one_of(layers, anything),
       st.one_of(st.sampled_from(SOURCES), anything),
       st.one_of(st.sampled_from(GEOMETRIES + ["ap", "XX"]), anything),
       st.one_of(st.sampled_from(BUILDUPS), anything))
def test_source_functions_take_anything(fn, layer_list, source, geometry, buildup):
    if fn is dc.calculate_transmission:
        result = outcome(lambda: fn(layer_list, source))
    elif fn is dc.calculate_flux:
        result = outcome(lambda: fn(layer_list, source, buildup))
    else:
        result = outcome(lambda: fn(layer_list, source, geometry, buildup))
    if isinstance(result, Exception):
        return
    expected = {dc.calculate_transmission: float, dc.calculate_flux: dc.CalcResult,
                dc.calculate_dose: dc.CalcResult,
                dc.calculate_secondary_photon_dose: dc.SecondaryGammaResult}[fn]
    assert type(result) is expected


# ---- point-kernel invariants ---------------------------------------------------------------


@QUICK
@given(shield, particle_energy, st.sampled_from(GEOMETRIES), model_and_formula())
def test_dose_invariants(layer_list, particle_energy, geometry, model):
    particle, energy = particle_energy
    buildup, formula = model
    result = outcome(lambda: dc.calculate_dose(layer_list, dc.Source(particle, energy), geometry,
                                               buildup), (ValueError,))
    if isinstance(result, Exception):
        # Some nuclides' tables stop short of the common range.
        assert str(result).startswith("energy "), result
        return
    distance = math.fsum(layer.thickness for layer in layer_list)
    assert close(result.total_distance_cm, distance, 1e-12)
    assert math.isfinite(result.optical_thickness) and result.optical_thickness > 0
    assert 0.0 <= result.transmission_fraction <= 1.0
    assert result.transmission_fraction == math.exp(-result.optical_thickness)
    assert close(result.buildup_factor, formula(result.optical_thickness), 1e-12)
    uncollided = result.transmission_fraction / (distance * (distance * FOUR_PI))
    assert close(result.flux, uncollided * result.buildup_factor, 1e-12)
    if 0 <= result.buildup_factor < math.inf:
        assert result.flux >= 0 and math.isfinite(result.flux)
        assert result.dose >= 0 and math.isfinite(result.dose)
    assert result.source_strength == 1.0


@QUICK
@given(shield, particle_energy, st.sampled_from(GEOMETRIES))
def test_energy_and_source_functions_agree(layer_list, particle_energy, geometry):
    particle, energy = particle_energy
    source = dc.Source(particle, energy)
    by_energy = {"neutron": (dc.calculate_neutron_transmission_fraction,
                             dc.calculate_neutron_uncollided_flux,
                             dc.calculate_neutron_dose_rate),
                 "photon": (dc.calculate_photon_transmission_fraction,
                            dc.calculate_photon_uncollided_flux,
                            dc.calculate_photon_dose_rate)}[particle]
    try:
        pairs = [(by_energy[0](layer_list, energy), dc.calculate_transmission(layer_list, source)),
                 (by_energy[1](layer_list, energy).flux,
                  dc.calculate_flux(layer_list, source).flux),
                 (by_energy[2](layer_list, energy, geometry).dose,
                  dc.calculate_dose(layer_list, source, geometry).dose)]
    except ValueError as error:
        assert str(error).startswith("energy "), error
        return
    for a, b in pairs:
        assert a == b


@QUICK
@given(shield, particle_energy, st.sampled_from(GEOMETRIES), weight, st.integers(1, 5))
def test_a_spectrum_of_one_energy_equals_the_monoenergetic_result(layer_list, particle_energy,
                                                                  geometry, w, copies):
    particle, energy = particle_energy
    try:
        mono = dc.calculate_dose(layer_list, dc.Source(particle, energy), geometry)
    except ValueError as error:
        assert str(error).startswith("energy "), error
        return
    one_line = dc.calculate_dose(layer_list, dc.Source(particle, [(energy, w)]), geometry)
    for name in ("flux", "dose", "optical_thickness", "transmission_fraction", "buildup_factor",
                 "total_distance_cm"):
        # One line has the normalised weight 1 exactly.
        assert getattr(one_line, name) == getattr(mono, name), name
    repeated = dc.calculate_dose(layer_list, dc.Source(particle, [(energy, w)] * copies), geometry)
    for name in ("flux", "dose", "optical_thickness", "transmission_fraction"):
        assert close(getattr(repeated, name), getattr(mono, name), 1e-12), name


@QUICK
@given(shield, st.lists(st.tuples(photon_energy, weight), min_size=1, max_size=6),
       st.floats(min_value=1e-3, max_value=1e3), st.sampled_from(GEOMETRIES))
def test_spectrum_weights_are_relative(layer_list, lines, factor, geometry):
    a = outcome(lambda: dc.calculate_dose(layer_list, dc.Source("photon", lines), geometry),
                (ValueError,))
    assume(not isinstance(a, Exception))
    b = dc.calculate_dose(layer_list, dc.Source("photon", [(e, w * factor) for e, w in lines]),
                          geometry)
    assert 0.0 <= a.transmission_fraction <= 1.0 and a.flux >= 0 and a.dose >= 0
    for name in ("flux", "dose", "optical_thickness", "transmission_fraction"):
        assert close(getattr(a, name), getattr(b, name), 1e-12), name
    transmission = dc.calculate_transmission(layer_list, dc.Source("photon", lines))
    assert close(transmission, a.transmission_fraction, 1e-12)


@QUICK
@given(st.sampled_from(["flux", "dose"]), shield, particle_energy, strength, strength)
def test_scaling_is_linear_and_replaces_the_strength(kind, layer_list, particle_energy, s1, s2):
    particle, energy = particle_energy
    source = dc.Source(particle, energy)
    result = outcome(lambda: (dc.calculate_flux(layer_list, source) if kind == "flux" else
                              dc.calculate_dose(layer_list, source, "AP")), (ValueError,))
    assume(not isinstance(result, Exception))
    scaled = result.scale(s1)
    assert scaled.source_strength == s1
    assert close(scaled.flux, result.flux * s1, 1e-15)
    assert (scaled.dose is None) is (result.dose is None)
    if result.dose is not None:
        assert close(scaled.dose, result.dose * s1, 1e-15)
    rescaled = scaled.scale(s2)
    assert rescaled.source_strength == s2
    if result.flux == 0.0 or scaled.flux >= sys.float_info.min:  # no digits lost to underflow
        assert close(rescaled.flux, result.flux * s2, 1e-12)
    for name in ("optical_thickness", "transmission_fraction", "buildup_factor",
                 "total_distance_cm"):
        assert getattr(rescaled, name) == getattr(result, name)


@QUICK
@given(st.one_of(any_number, anything))
def test_scale_takes_anything(s):
    for result in (dc.calculate_dose([dc.Layer(1.0, WATER)], dc.Source("photon", 1e6), "AP"),
                   dc.calculate_secondary_photon_dose([dc.Layer(1.0, WATER)],
                                                      dc.Source("neutron", 1e6), "AP"),
                   result_with({"flux-photon": 2.0})):
        scaled = outcome(lambda: result.scale(s))
        if isinstance(scaled, Exception):
            if isinstance(scaled, ValueError) and not isinstance(scaled, UnicodeError):
                assert str(scaled).startswith("invalid source strength: ")
            continue
        assert type(scaled) is type(result) and scaled.source_strength > 0


@SLOW
@given(shield, st.floats(min_value=1e-3, max_value=1.9e7), st.sampled_from(GEOMETRIES),
       strength)
def test_secondary_photon_dose_invariants(layer_list, energy, geometry, s):
    result = outcome(lambda: dc.calculate_secondary_photon_dose(
        layer_list, dc.Source("neutron", energy), geometry), (ValueError,))
    if isinstance(result, Exception):
        assert str(result).startswith("energy "), result
        return
    for value in (result.neutron_dose, result.secondary_photon_dose, result.total_dose):
        assert value >= 0 and math.isfinite(value)
    assert close(result.total_dose, result.neutron_dose + result.secondary_photon_dose, 1e-12)
    assert close(result.total_distance_cm, math.fsum(x.thickness for x in layer_list), 1e-12)
    scaled = result.scale(s)
    assert close(scaled.total_dose, result.total_dose * s, 1e-15)
    assert scaled.source_strength == s


@QUICK
@given(st.sampled_from(["linear", "polynomial", "taylor", "constant"]),
       st.lists(st.one_of(any_number, anything), min_size=3, max_size=3))
def test_buildup_models_take_anything_and_calculations_survive_them(kind, args):
    factory = getattr(dc.BuildupModel, kind)
    model = outcome(lambda: factory(args) if kind == "polynomial" else
                    factory(*args[:{"linear": 1, "taylor": 3, "constant": 1}[kind]]))
    if isinstance(model, Exception):
        return
    assert type(model) is dc.BuildupModel and repr(model).startswith(f"BuildupModel.{kind}(")
    try:
        result = dc.calculate_photon_uncollided_flux([dc.Layer(2.0, WATER)], 1e6, model)
    except ValueError as error:
        # Some flux arrives through 2 cm of water: a factor that is not a number is refused.
        assert re.fullmatch(r"build-up factor (inf|-inf|NaN) at optical thickness [0-9.]+ is "
                            r"not a finite number", str(error))
        return
    assert type(result) is dc.CalcResult and type(result.buildup_factor) is float
    assert math.isfinite(result.buildup_factor) and not math.isnan(result.flux)


# ---- BuildupResult and InterpolationResult ---------------------------------------------------

quantity_key = st.one_of(st.sampled_from(["flux-neutron", "flux-photon", "dose-AP-neutron",
                                          "dose-ISO-photon", "dose-AP-coupled-photon"]),
                         st.text(max_size=10))
finite_values = st.dictionaries(quantity_key, finite, max_size=5)
# Values whose products with the strengths neither overflow nor lose digits to underflow.
normal_value = st.one_of(st.just(0.0), st.floats(min_value=1e-100, max_value=1e100),
                         st.floats(min_value=-1e100, max_value=-1e-100))


def result_with(buildup, mc=None, pk=None, sd=None, thickness=0.0):
    result = dc.BuildupResult()
    result.buildup = buildup
    result.mc = mc if mc is not None else {}
    result.pk = pk if pk is not None else {}
    result.mc_std_dev = sd if sd is not None else {}
    result.optical_thickness = thickness
    return result


@QUICK
@given(st.sampled_from(["mc", "mc_std_dev", "pk", "buildup"]),
       st.one_of(st.dictionaries(st.one_of(quantity_key, any_key),
                                 st.one_of(any_number, anything), max_size=4), anything))
def test_setters_store_the_dict_or_refuse_it(field, value):
    result = dc.BuildupResult()
    before = getattr(result, field)
    stored = outcome(lambda: setattr(result, field, value))
    if isinstance(stored, Exception):
        assert type(stored) in (TypeError, OverflowError, Hostile), stored
        assert getattr(result, field) is before
    else:
        assert getattr(result, field) is value


@QUICK
@given(st.lists(st.tuples(finite_values, finite_values, finite_values, finite_values, finite,
                          strength), max_size=4))
def test_save_then_load_gives_equal_results(tmp_path_factory, rows):
    results = []
    for mc, sd, pk, buildup, thickness, s in rows:
        result = result_with(buildup, mc, pk, sd, thickness)
        results.append(result.scale(s) if s != 1.0 else result)
    path = tmp_path_factory.mktemp("save") / "results.json"
    dc.BuildupResult.save(results, path)
    loaded = dc.BuildupResult.load(path)
    assert len(loaded) == len(results)
    for a, b in zip(results, loaded):
        assert type(b) is dc.BuildupResult
        assert a.to_dict() == b.to_dict()
        for field in ("mc", "mc_std_dev", "pk", "buildup"):
            assert list(getattr(a, field)) == list(getattr(b, field))  # key order too
    # The file is the documented JSON array, written by the host's json with indent 2.
    text = path.read_text(encoding="utf-8")
    assert text == json.dumps([r.to_dict() for r in results], indent=2)


@QUICK
@given(finite_values, st.dictionaries(quantity_key, normal_value, max_size=4), strength, strength)
def test_buildup_result_scaling_is_linear(buildup, mc, s1, s2):
    result = result_with(buildup, mc, dict(mc), dict(mc))
    scaled = result.scale(s1).scale(s2)
    assert scaled.source_strength == s2
    for field in ("mc", "pk", "mc_std_dev"):
        for key, value in getattr(result, field).items():
            assert close(getattr(scaled, field)[key], value * s2, 1e-12)
    assert scaled.buildup == result.buildup and scaled.buildup is not result.buildup
    assert result.source_strength == 1.0


@QUICK
@given(st.one_of(st.dictionaries(st.sampled_from(["mc", "mc_std_dev", "pk", "buildup",
                                                  "optical_thickness", "source_strength", "x"]),
                                 st.one_of(finite_values, any_number, anything), max_size=6),
                 anything))
def test_from_dict_takes_anything(payload):
    result = outcome(lambda: dc.BuildupResult.from_dict(payload))
    if isinstance(result, Exception):
        return
    assert type(result) is dc.BuildupResult
    round_trip = dc.BuildupResult.from_dict(result.to_dict())
    assert round_trip.to_dict() == result.to_dict() or any(
        isinstance(v, float) and math.isnan(v) for v in result.to_dict().values())


@QUICK
@given(st.sampled_from(["flux", "dose"]),
       st.dictionaries(st.sampled_from(["flux-photon", "flux-neutron", "dose-AP-photon", "b"]),
                       st.one_of(st.floats(min_value=0.0, max_value=100.0), anything),
                       max_size=4),
       photon_energy)
def test_buildup_result_as_buildup(kind, buildup, energy):
    result = result_with({})
    result.buildup.update(buildup)  # the held dict, so hostile values get past the setter
    source = dc.Source("photon", energy)
    shell = [dc.Layer(3.0, CONCRETE)]
    computed = outcome(lambda: dc.calculate_flux(shell, source, result) if kind == "flux" else
                       dc.calculate_dose(shell, source, "AP", result))
    if isinstance(computed, Exception):
        return
    wanted = "flux-photon" if kind == "flux" else "dose-AP-photon"
    assert close(computed.buildup_factor, float(buildup[wanted]), 0.0)


@QUICK
@given(st.one_of(any_number, anything), st.one_of(any_number, anything),
       st.one_of(st.booleans(), anything), st.one_of(st.none(), st.dictionaries(st.text(), finite),
                                                     anything))
def test_interpolation_result_takes_anything(value, sigma, flag, axes):
    made = outcome(lambda: dc.InterpolationResult(value, sigma, flag, axes))
    if isinstance(made, Exception):
        return
    assert type(made) is dc.InterpolationResult and type(made.value) is float
    assert type(made.extrapolated_axes) is dict and made.is_extrapolated in (True, False)
    assert repr(made).startswith("InterpolationResult(value=")


@QUICK
@given(st.sampled_from([("BuildupResult", "optical_thickness"), ("InterpolationResult", "value"),
                        ("InterpolationResult", "sigma"),
                        ("InterpolationResult", "is_extrapolated"),
                        ("InterpolationResult", "extrapolated_axes")]),
       st.one_of(any_number, st.booleans(), st.dictionaries(st.text(max_size=3), finite), anything))
def test_scalar_setters_store_or_refuse(target, value):
    cls, name = target
    obj = dc.BuildupResult() if cls == "BuildupResult" else dc.InterpolationResult(1.0, 0.1)
    before = getattr(obj, name)
    stored = outcome(lambda: setattr(obj, name, value))
    after = getattr(obj, name)
    if isinstance(stored, Exception):
        assert after is before or after == before
    elif name == "extrapolated_axes":
        assert after is value
    elif name == "is_extrapolated":
        assert after is value
    else:
        assert type(after) is float and close(after, float(value), 0.0)


@QUICK
@given(st.lists(st.tuples(st.sampled_from(GEOMETRIES), finite, finite,
                          st.one_of(st.none(), finite), st.one_of(st.none(), finite)),
                max_size=6))
def test_synthesized_totals_add_up_and_are_idempotent(entries):
    mc, sd, pk = {}, {}, {}
    for geometry, neutron, photon, sd_neutron, pk_neutron in entries:
        mc[f"dose-{geometry}-neutron"] = neutron
        mc[f"dose-{geometry}-coupled-photon"] = photon
        if sd_neutron is not None:
            sd[f"dose-{geometry}-neutron"] = sd_neutron
        if pk_neutron is not None:
            pk[f"dose-{geometry}-neutron"] = pk_neutron
    result = result_with({}, mc, pk, sd)
    result.synthesize_dose_totals()
    fields = ("mc", "mc_std_dev", "pk", "buildup")
    first = {field: dict(getattr(result, field)) for field in fields}
    for geometry in {e[0] for e in entries}:
        n, p = mc[f"dose-{geometry}-neutron"], mc[f"dose-{geometry}-coupled-photon"]
        assert close(result.mc[f"dose-{geometry}-total"], n + p, 0.0)
        assert result.mc_std_dev[f"dose-{geometry}-total"] >= 0
    result.synthesize_dose_totals()
    second = {field: dict(getattr(result, field)) for field in fields}
    assert json.dumps(first) == json.dumps(second)


# ---- BuildupFit ----------------------------------------------------------------------------

coordinate = st.floats(min_value=0.1, max_value=100.0)


@SLOW
@given(st.lists(st.tuples(coordinate, st.floats(min_value=0.5, max_value=50.0)),
                min_size=2, max_size=8, unique_by=lambda p: p[0]),
       st.one_of(coordinate, st.floats(min_value=-1e3, max_value=1e3), any_float))
def test_one_axis_fit_predicts_or_fails_cleanly(samples, query):
    points = [{"t": t} for t, _ in samples]
    results = [result_with({"flux-photon": b}, pk={"flux-photon": 1.0},
                           sd={"flux-photon": 0.01 * b}) for _, b in samples]
    fit = outcome(lambda: dc.BuildupFit(points, results), (ValueError,))
    if isinstance(fit, Exception):
        return
    assert fit.axis_names == ["t"] and fit.available_quantities == ["flux-photon"]
    low, high = fit.axis_ranges["t"]
    assert low == min(t for t, _ in samples) and high == max(t for t, _ in samples)
    predicted = outcome(lambda: fit.interpolate(warn=False, t=query), (ValueError,))
    if isinstance(predicted, Exception):
        return
    assert type(predicted) is dc.InterpolationResult and math.isnan(predicted.sigma)
    inside = low <= query <= high
    assert predicted.is_extrapolated is (not inside) or math.isnan(query)


@SLOW
@given(st.lists(st.one_of(st.dictionaries(st.sampled_from(["t1", "t2", "t3"]),
                                          st.one_of(coordinate, any_number, anything),
                                          max_size=3), anything), max_size=6),
       st.lists(st.one_of(st.builds(lambda b: result_with({"dose-AP-photon": b}),
                                    st.one_of(st.floats(0.0, 10.0), any_float)), anything),
                max_size=6),
       st.dictionaries(st.text(max_size=3), st.one_of(coordinate, anything), max_size=3))
# Points without any axis: a fit over zero coordinates.
@example(points=[{}, {}], results=[result_with({"dose-AP-photon": 2.0}),
                                   result_with({"dose-AP-photon": 8.0})], query={})
def test_fit_takes_anything(points, results, query):
    fit = outcome(lambda: dc.BuildupFit(points, results))
    if isinstance(fit, Exception):
        return
    assert type(fit) is dc.BuildupFit and repr(fit).startswith("BuildupFit(axes=")
    predicted = outcome(lambda: fit.interpolate(None, False, **query))
    assert isinstance(predicted, (dc.InterpolationResult, Exception))


# ---- weight-window planning ------------------------------------------------------------------

QUANTITIES = [dc.Quantity.flux(), dc.Quantity.dose("AP"), dc.Quantity.dose("iso"),
              dc.Quantity.secondary_photon_dose("AP"), dc.Quantity.dose("nowhere")]
plan_source = st.one_of(st.builds(dc.Source, st.just("neutron"), neutron_energy),
                        st.builds(dc.Source, st.just("photon"), photon_energy))


@SLOW
@given(shield, plan_source, st.sampled_from(QUANTITIES),
       st.sampled_from(["neutron", "photon"]),
       st.floats(min_value=0.1, max_value=5.0), st.floats(min_value=0.05, max_value=10.0))
def test_plans_are_well_formed(layer_list, source, quantity, target, log_ratio, min_width):
    plan = outcome(lambda: dc.build_weight_windows_maybe(layer_list, source, quantity, target,
                                                         log_ratio, min_width), (ValueError,))
    if isinstance(plan, Exception):
        assert calc_error_text(plan) or "requires" in str(plan), plan
        return
    if plan is None:
        return
    assert type(plan) is dc.WeightWindowPlan
    r = plan.r_grid
    assert r[0] == 0.0 and all(b > a for a, b in zip(r, r[1:]))
    assert close(r[-1], math.fsum(x.thickness for x in layer_list), 1e-9)
    e = plan.energy_bounds
    assert all(b > a for a, b in zip(e, e[1:]))
    bounds = plan.lower_bounds
    assert len(bounds) == len(e) - 1 and all(len(row) == len(r) - 1 for row in bounds)
    assert all(0.0 < x and math.isfinite(x) for row in bounds for x in row)
    assert math.isfinite(plan.tau_total)


@SLOW
@given(st.one_of(layers, st.just([]), anything), st.one_of(plan_source, anything),
       st.one_of(st.sampled_from(QUANTITIES), anything),
       st.one_of(any_number, anything), st.one_of(any_number, anything),
       st.one_of(st.sampled_from(["neutron", "photon", "Photon"]), anything))
def test_planning_functions_take_anything(layer_list, source, quantity, x, y, target):
    grid = outcome(lambda: dc.build_radial_grid(layer_list, source, quantity, x, y))
    if not isinstance(grid, Exception):
        assert type(grid) is list and all(type(v) is float for v in grid)
    value = outcome(lambda: dc.importance_at(layer_list, source, quantity, x))
    if not isinstance(value, Exception):
        assert type(value) is float
    bounds = outcome(lambda: dc.auto_energy_bounds(source, target))
    if not isinstance(bounds, Exception):
        assert type(bounds) is list and len(bounds) == 2
    plan = outcome(lambda: dc.build_weight_windows_maybe(layer_list, source, quantity, target,
                                                         x, y))
    assert plan is None or isinstance(plan, (dc.WeightWindowPlan, Exception))


@QUICK
@given(st.one_of(st.lists(st.one_of(finite, any_number), max_size=12), anything),
       st.one_of(layers, st.just([]), anything))
def test_grid_diagnostics_takes_anything(grid, layer_list):
    diagnostics = outcome(lambda: dc.grid_diagnostics(grid, layer_list))
    if isinstance(diagnostics, Exception):
        return
    assert type(diagnostics) is dc.GridDiagnostics
    assert type(diagnostics.n_bins) is int and diagnostics.n_bins >= 0
    assert 0 <= diagnostics.bins_in_voids <= diagnostics.n_bins
    assert type(diagnostics.max_bin_width_cm) is float


@QUICK
@given(st.one_of(st.text(), anything))
def test_quantity_reprs_quote_any_text(geometry):
    quantity = outcome(lambda: dc.Quantity.dose(geometry))
    if isinstance(quantity, Exception):
        return
    text = repr(quantity)
    assert text.startswith('Quantity.dose("') and text.endswith('")')
    assert "\n" not in text and "\r" not in text and "\t" not in text


# ---- user code that mutates a container while the module reads it -------------------------


class Mutator:
    """A number whose float conversion runs `action` on a container first."""

    def __init__(self, container, action):
        self.container, self.action = container, action

    def __float__(self):
        self.action(self.container)
        return 1.0


def clear(container):
    container.clear()


def grow(container):
    if isinstance(container, dict):
        container.update({f"k{i}": 1.0 for i in range(100)})
    else:
        container.extend([container[-1]] * 100)


def poisoned_dict(action):
    d = {"flux-photon": 1.0, "dose-AP-neutron": 2.0, "dose-AP-coupled-photon": 3.0}
    d["dose-AP-neutron"] = Mutator(d, action)
    return d


def result_holding(field, action):
    result = dc.BuildupResult()
    setattr(result, field, {})
    getattr(result, field).update(poisoned_dict(action))
    return result


def totals_with_poisoned_pk(action):
    result = result_with({}, mc={"dose-AP-neutron": 1.0, "dose-AP-coupled-photon": 1.0})
    result.pk.update(poisoned_dict(action))
    result.synthesize_dose_totals()


def fit_with_poisoned_point(action):
    points = [{"t": 1.0}, {"t": 2.0}, {"t": 3.0}]
    points[1]["t"] = Mutator(points[1], action)
    return dc.BuildupFit(points, [result_with({"q": 1.0 + i}, pk={"q": 1.0}) for i in range(3)])


def fit_with_poisoned_result(action):
    results = [result_with({"q": 1.0 + i}, pk={"q": 1.0}) for i in range(3)]
    results[1].buildup["q"] = Mutator(results[1].buildup, action)
    results[2].pk["q"] = Mutator(results, action)
    return dc.BuildupFit([{"t": 1.0}, {"t": 2.0}, {"t": 3.0}], results)


def poisoned_list(items, action):
    """A copy of `items` whose first number changes the list when it is converted."""
    items = list(items)
    poison = Mutator(items, action)
    items[0] = (poison, 1.0) if isinstance(items[0], tuple) else poison
    return items


MUTATIONS = {
    "setter": lambda act: setattr(dc.BuildupResult(), "mc", poisoned_dict(act)),
    "scale": lambda act: result_holding("pk", act).scale(2.0),
    "synthesize_dose_totals mc": lambda act: result_holding("mc", act).synthesize_dose_totals(),
    "synthesize_dose_totals pk": lambda act: totals_with_poisoned_pk(act),
    "from_dict": lambda act: dc.BuildupResult.from_dict({"buildup": poisoned_dict(act)}),
    "save": lambda act: dc.BuildupResult.save([result_holding("mc", act)], "/dev/null"),
    "resolve buildup": lambda act: dc.calculate_dose(
        [dc.Layer(1.0, WATER)], dc.Source("neutron", 1e6), "AP", result_holding("buildup", act)),
    "BuildupFit point": fit_with_poisoned_point,
    "BuildupFit result": fit_with_poisoned_result,
    "Material composition": lambda act: dc.Material(poisoned_dict(act), 1.0),
    "Source spectrum": lambda act: dc.Source("photon", poisoned_list([(1e6, 1.0)] * 3, act)),
    "energy_ev spectrum": lambda act: dc.calculate_photon_uncollided_flux(
        [dc.Layer(1.0, WATER)], poisoned_list([(1e6, 1.0)] * 3, act)),
    "polynomial coefficients": lambda act: dc.BuildupModel.polynomial(
        poisoned_list([0.5, 0.1, 0.2], act)),
    "grid_diagnostics grid": lambda act: dc.grid_diagnostics(
        poisoned_list([0.0, 1.0, 2.0], act), [dc.Layer(2.0)]),
}


@pytest.mark.parametrize("action", [clear, grow], ids=["clear", "grow"])
@pytest.mark.parametrize("case", list(MUTATIONS))
def test_a_container_changed_by_its_own_element_is_read_safely(case, action):
    # Either a complete result or a Python exception; the sanitizer build checks the memory.
    outcome(lambda: MUTATIONS[case](action), (TypeError, ValueError, KeyError, RuntimeError))
