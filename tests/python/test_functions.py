# The ten calculate_* functions: argument rules, the order of their checks, and values a
# reader can verify by hand (inverse-square law, e^(-N sigma t) from the embedded tables).
import lzma
import math
import pathlib
import struct

import pytest

import dravik_core as dc

FOUR_PI = 12.566370614359172
AVOGADRO = 6.02214076e23
DATA = pathlib.Path(__file__).resolve().parents[2] / "data"
GEOMETRY_MESSAGE = 'must be one of ["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"]'
ENERGY_SHAPE_MESSAGE = "energy_ev must be a float or list of (energy_eV, weight) tuples"
BUILDUP_MESSAGE = "buildup must be BuildupModel, BuildupResult, or InterpolationResult"


def table_row(name, key):
    """(grid, values) of one row of an embedded table, read straight from its blob
    (tools/blob.py)."""
    blob = lzma.open(DATA / name).read()
    _, _, row_count, _, _, _, _ = struct.unpack_from("<8sIIQQQQ", blob, 0)
    for i in range(row_count):
        key_offset, key_length, points, grid_offset, value_offset = struct.unpack_from(
            "<QQQQQ", blob, 48 + 40 * i)
        if blob[key_offset:key_offset + key_length].decode() == key:
            return (struct.unpack_from(f"<{points}d", blob, grid_offset),
                    struct.unpack_from(f"<{points}d", blob, value_offset))
    raise KeyError(key)


def water():
    return dc.Material({"H2O": 1.0}, 1.0)


def iron():
    return dc.Material({"Fe": 1.0}, 7.87)


def stack():
    return [dc.Layer(10.0, water()), dc.Layer(2.0), dc.Layer(3.0, iron())]


def fields(result):
    return (result.flux, result.dose, result.optical_thickness, result.transmission_fraction,
            result.buildup_factor, result.total_distance_cm, result.source_strength)


# ---- registration and signatures ---------------------------------------------------------


@pytest.mark.parametrize(
    "name, signature",
    [
        ("calculate_neutron_transmission_fraction", "(layers, energy_ev)"),
        ("calculate_photon_transmission_fraction", "(layers, energy_ev)"),
        ("calculate_neutron_uncollided_flux", "(layers, energy_ev, buildup=None)"),
        ("calculate_photon_uncollided_flux", "(layers, energy_ev, buildup=None)"),
        ("calculate_neutron_dose_rate", "(layers, energy_ev, geometry, buildup=None)"),
        ("calculate_photon_dose_rate", "(layers, energy_ev, geometry, buildup=None)"),
        ("calculate_secondary_photon_dose",
         "(layers, source, geometry, neutron_buildup=None, photon_buildup=None)"),
        ("calculate_transmission", "(layers, source)"),
        ("calculate_flux", "(layers, source, buildup=None)"),
        ("calculate_dose", "(layers, source, geometry, buildup=None)"),
    ],
)
def test_signature_and_module(name, signature):
    function = getattr(dc, name)
    assert function.__text_signature__ == signature
    assert function.__module__ == "dravik_core"
    assert function.__name__ == name


@pytest.mark.parametrize(
    "name, first_line",
    [
        ("calculate_neutron_transmission_fraction",
         "Calculate neutron transmission fraction through layers."),
        ("calculate_photon_uncollided_flux",
         "Calculate photon uncollided flux per source particle at the outer surface."),
        ("calculate_secondary_photon_dose",
         "Calculate coupled neutron → secondary photon dose per source particle."),
        ("calculate_dose", "Calculate dose per source particle for a Source."),
    ],
)
def test_docstring_starts_with_its_summary(name, first_line):
    assert getattr(dc, name).__doc__.split("\n")[0] == first_line


def test_dose_docstring_whole():
    assert dc.calculate_dose.__doc__ == (
        "Calculate dose per source particle for a Source.\n\nApply an absolute source strength "
        "via `CalcResult.scale(strength)` post-hoc.\n\nArgs:\n    layers: List of Layer objects "
        "defining the shield geometry.\n    source: Source object with particle type and energy."
        "\n    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\").\n"
        "    buildup: Optional BuildupModel, BuildupResult, or InterpolationResult.\n\nReturns:\n"
        "    CalcResult with dose (per source particle), flux, transmission_fraction, etc.")


# ---- values a reader can check ---------------------------------------------------------------


def test_void_layer_gives_the_inverse_square_law():
    result = dc.calculate_photon_uncollided_flux([dc.Layer(10.0)], 1e6)
    assert result.flux == pytest.approx(1 / (4 * math.pi * 100), rel=1e-15)
    assert result.flux == pytest.approx(7.9577e-4, rel=1e-4)
    assert result.optical_thickness == 0.0
    assert result.transmission_fraction == 1.0
    assert result.buildup_factor == 1.0
    assert result.total_distance_cm == 10.0
    assert result.dose is None
    assert result.source_strength == 1.0
    assert dc.calculate_photon_transmission_fraction([dc.Layer(10.0)], 1e6) == 1.0


@pytest.mark.parametrize(
    "particle, table, key, near_ev",
    [
        ("neutron", "removal_xs.bin.xz", "C12", 2e6),  # removal cross section of the nuclide
        ("photon", "photon_xs.bin.xz", "C", 1e6),      # photon cross section of its element
    ],
)
def test_single_nuclide_layer_attenuates_as_exp_minus_n_sigma_t(particle, table, key, near_ev):
    grid, values = table_row(table, key)
    # A grid point of the table, so no interpolation enters the hand calculation.
    energy, sigma_barn = min(zip(grid, values), key=lambda point: abs(point[0] - near_ev))
    density, thickness = 2.0, 5.0
    atoms_per_cm3 = density * AVOGADRO / 12.0  # C12 weighs exactly 12 g/mol
    tau = atoms_per_cm3 * sigma_barn * 1e-24 * thickness
    layers = [dc.Layer(thickness, dc.Material({"C12": 1.0}, density))]
    source = dc.Source(particle, energy)

    assert dc.calculate_transmission(layers, source) == pytest.approx(math.exp(-tau), rel=1e-12)
    result = dc.calculate_flux(layers, source)
    assert result.optical_thickness == pytest.approx(tau, rel=1e-12)
    assert result.flux == pytest.approx(math.exp(-tau) / (FOUR_PI * thickness**2), rel=1e-12)


def test_dose_is_flux_times_the_icrp_coefficient():
    # ICRP 116 photons, AP, 1 MeV: 4.49 pSv cm² (a grid point of the table).
    layers = [dc.Layer(10.0)]
    result = dc.calculate_photon_dose_rate(layers, 1e6, "AP")
    assert result.dose == pytest.approx(result.flux * 4.49e-12, rel=1e-12)


@pytest.mark.parametrize("particle", ["neutron", "photon"])
def test_constant_buildup_of_two_doubles_flux_and_dose(particle):
    source = dc.Source(particle, 2e6)
    plain = dc.calculate_dose(stack(), source, "AP")
    doubled = dc.calculate_dose(stack(), source, "AP", dc.BuildupModel.constant(2.0))
    assert doubled.flux == 2 * plain.flux
    assert doubled.dose == 2 * plain.dose
    assert doubled.buildup_factor == 2.0
    assert doubled.transmission_fraction == plain.transmission_fraction


@pytest.mark.parametrize("particle", ["neutron", "photon"])
def test_two_equal_lines_give_the_mean_of_the_single_lines(particle):
    energies = (1.1732e6, 1.3325e6)
    singles = [dc.calculate_dose(stack(), dc.Source(particle, e), "ROT") for e in energies]
    both = dc.calculate_dose(stack(), dc.Source(particle, [(e, 3.0) for e in energies]), "ROT")
    for attribute in ("flux", "dose", "optical_thickness", "transmission_fraction",
                      "buildup_factor"):
        mean = sum(getattr(r, attribute) for r in singles) / 2
        assert getattr(both, attribute) == pytest.approx(mean, rel=1e-14), attribute
    assert both.total_distance_cm == 15.0
    source = dc.Source(particle, [(e, 1) for e in energies])
    transmission = dc.calculate_transmission(stack(), source)
    assert transmission == pytest.approx(both.transmission_fraction, rel=1e-14)


@pytest.mark.parametrize("particle", ["neutron", "photon"])
def test_one_line_spectrum_equals_the_monoenergetic_result(particle):
    # The one normalised weight is exactly 1, so the results agree bit for bit.
    mono = dc.calculate_dose(stack(), dc.Source(particle, 1e6), "PA", dc.BuildupModel.linear(0.3))
    line = dc.calculate_dose(stack(), dc.Source(particle, [(1e6, 7.0)]), "PA",
                             dc.BuildupModel.linear(0.3))
    assert fields(line) == fields(mono)


# Each energy-based function against its source-based twin, at one energy and for a spectrum.
SPECTRUM = [(1e6, 1.0), (2e6, 3.0)]


@pytest.mark.parametrize("energy", [1.5e6, SPECTRUM], ids=["mono", "spectrum"])
@pytest.mark.parametrize("particle", ["neutron", "photon"])
@pytest.mark.parametrize(
    "kind, energy_based, source_based",
    [
        ("transmission",
         lambda p, layers, e: getattr(dc, f"calculate_{p}_transmission_fraction")(layers, e),
         lambda layers, s: dc.calculate_transmission(layers, s)),
        ("flux",
         lambda p, layers, e: getattr(dc, f"calculate_{p}_uncollided_flux")(
             layers, e, dc.BuildupModel.taylor(1.5, 0.1, -0.05)),
         lambda layers, s: dc.calculate_flux(layers, s, dc.BuildupModel.taylor(1.5, 0.1, -0.05))),
        ("dose",
         lambda p, layers, e: getattr(dc, f"calculate_{p}_dose_rate")(
             layers, e, "LLAT", dc.BuildupModel.polynomial([0.5, 0.1])),
         lambda layers, s: dc.calculate_dose(layers, s, "LLAT",
                                             dc.BuildupModel.polynomial([0.5, 0.1]))),
    ],
)
def test_energy_based_twin_equals_source_based(kind, energy_based, source_based, particle, energy):
    a = energy_based(particle, stack(), energy)
    b = source_based(stack(), dc.Source(particle, energy))
    if kind == "transmission":
        assert type(a) is float and a == b
    else:
        assert fields(a) == fields(b)
        assert (a.dose is None) == (kind == "flux")


def test_every_result_is_per_source_particle():
    results = [
        dc.calculate_neutron_uncollided_flux(stack(), 1e6),
        dc.calculate_photon_dose_rate(stack(), SPECTRUM, "ISO"),
        dc.calculate_flux(stack(), dc.Source("photon", 1e6)),
        dc.calculate_dose(stack(), dc.Source("neutron", SPECTRUM), "RLAT"),
    ]
    assert [r.source_strength for r in results] == [1.0] * 4


def test_empty_layer_list_gives_infinite_flux():
    result = dc.calculate_flux([], dc.Source("photon", 1e6))
    assert result.flux == math.inf
    assert result.total_distance_cm == 0.0
    assert dc.calculate_transmission((), dc.Source("neutron", 1e6)) == 1.0


def test_arguments_by_keyword_and_of_other_shapes():
    by_position = dc.calculate_photon_dose_rate(stack(), 1e6, "AP", None)
    by_keyword = dc.calculate_photon_dose_rate(buildup=None, geometry="AP", energy_ev=1000000,
                                               layers=tuple(stack()))
    assert fields(by_keyword) == fields(by_position)


def test_inputs_are_left_unchanged():
    layers = stack()
    spectrum = [(1e6, 1.0), (2e6, 3.0)]
    source = dc.Source("photon", spectrum)
    dc.calculate_dose(layers, source, "AP")
    dc.calculate_photon_uncollided_flux(layers, spectrum)
    assert source.energy == spectrum == [(1e6, 1.0), (2e6, 3.0)]
    assert [layer.thickness for layer in layers] == [10.0, 2.0, 3.0]


# ---- argument rules and the order of the checks ----------------------------------------------

PHOTON = dc.Source("photon", 1e6)
NEUTRON = dc.Source("neutron", 2e6)
NEUTRON_SPECTRUM = dc.Source("neutron", SPECTRUM)
BAD_MATERIAL = dc.Material({"Xx": 1.0}, 1.0)  # unknown element, found when evaluated


@pytest.mark.parametrize(
    "call, error, message",
    [
        # argument types, in parameter order
        (lambda: dc.calculate_dose(5, PHOTON, "AP"), TypeError,
         "argument 'layers': 'int' object cannot be converted to 'Sequence'"),
        (lambda: dc.calculate_dose("layers", PHOTON, "AP"), TypeError,
         "argument 'layers': 'str' object cannot be converted to 'Sequence'"),
        (lambda: dc.calculate_dose([dc.Layer(1.0), water()], PHOTON, "AP"), TypeError,
         "argument 'layers': 'Material' object cannot be converted to 'Layer'"),
        (lambda: dc.calculate_dose([], 1e6, "ap"), TypeError,
         "argument 'source': 'float' object cannot be converted to 'Source'"),
        (lambda: dc.calculate_dose([], PHOTON, b"AP"), TypeError,
         "argument 'geometry': 'bytes' object cannot be converted to 'str'"),
        (lambda: dc.calculate_photon_dose_rate([], 1e6, "AP", dc.Layer(1.0)), TypeError,
         "argument 'buildup': 'Layer' object cannot be converted to 'BuildupModel'"),
        (lambda: dc.calculate_neutron_uncollided_flux([], 1e6, 2.0), TypeError,
         "argument 'buildup': 'float' object cannot be converted to 'BuildupModel'"),
        # the layers are converted first, whatever else is wrong
        (lambda: dc.calculate_dose(None, None, None, 1.0), TypeError,
         "argument 'layers': 'NoneType' object cannot be converted to 'Sequence'"),
        # geometry: exact upper-case names only
        (lambda: dc.calculate_dose([], PHOTON, "ap"), ValueError,
         'invalid geometry "ap": ' + GEOMETRY_MESSAGE),
        (lambda: dc.calculate_neutron_dose_rate([], 1e6, "A\"P\n"), ValueError,
         'invalid geometry "A\\"P\\n": ' + GEOMETRY_MESSAGE),
        # the geometry name is checked before the build-up argument is resolved
        (lambda: dc.calculate_dose([], PHOTON, "XX", buildup=1.0), ValueError,
         'invalid geometry "XX": ' + GEOMETRY_MESSAGE),
        # ... but an energy-based build-up is converted with the arguments, before it
        (lambda: dc.calculate_photon_dose_rate([], 1e6, "XX", 1.0), TypeError,
         "argument 'buildup': 'float' object cannot be converted to 'BuildupModel'"),
        # geometry before the energy format, energy format before any calculation
        (lambda: dc.calculate_photon_dose_rate([], "1 MeV", "ap"), ValueError,
         'invalid geometry "ap": ' + GEOMETRY_MESSAGE),
        (lambda: dc.calculate_neutron_transmission_fraction([dc.Layer(1.0, BAD_MATERIAL)], "1"),
         TypeError, ENERGY_SHAPE_MESSAGE),
        (lambda: dc.calculate_photon_uncollided_flux([], [[1e6, 1.0]]), TypeError,
         ENERGY_SHAPE_MESSAGE),
        (lambda: dc.calculate_photon_dose_rate([], None, "AP"), TypeError, ENERGY_SHAPE_MESSAGE),
        # build-up objects the source-based functions cannot use; resolved before the core runs
        (lambda: dc.calculate_flux([], dc.Source("photon", 0.0), 2.0), TypeError,
         BUILDUP_MESSAGE),
        (lambda: dc.calculate_dose([], PHOTON, "AP", "constant"), TypeError, BUILDUP_MESSAGE),
        # errors of the core become ValueError with their message
        (lambda: dc.calculate_neutron_transmission_fraction([], 0.0), ValueError,
         "invalid energy: 0 eV (must be > 0)"),
        (lambda: dc.calculate_photon_uncollided_flux([dc.Layer(1.0)], -5), ValueError,
         "invalid energy: -5 eV (must be > 0)"),
        (lambda: dc.calculate_neutron_uncollided_flux([], [(1e6, 0.0)]), ValueError,
         "invalid energy: 0 eV (must be > 0)"),
        (lambda: dc.calculate_photon_transmission_fraction([], []), ValueError,
         "invalid energy: 0 eV (must be > 0)"),
        (lambda: dc.calculate_transmission([dc.Layer(1.0, BAD_MATERIAL)], PHOTON), ValueError,
         "unknown element: Xx"),
        (lambda: dc.calculate_dose([dc.Layer(1.0, BAD_MATERIAL)], dc.Source("photon", 0.0), "AP"),
         ValueError, "invalid energy: 0 eV (must be > 0)"),
    ],
    ids=[
        "layers-int", "layers-str", "layers-element-not-a-layer", "source-float",
        "geometry-bytes", "energy-based-buildup-layer", "energy-based-buildup-float",
        "layers-first", "geometry-lower-case", "geometry-escaped-in-message",
        "geometry-before-buildup-resolution", "energy-based-buildup-before-geometry",
        "geometry-before-energy-format", "energy-format-before-material",
        "spectrum-lines-must-be-tuples", "energy-none", "buildup-unsupported-before-energy-check",
        "buildup-str", "zero-energy-without-layers", "negative-energy", "zero-weight-sum",
        "empty-spectrum", "unknown-element", "energy-checked-before-materials",
    ],
)
def test_argument_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    assert str(info.value) == message


def test_type_error_keeps_the_underlying_error_as_cause():
    with pytest.raises(TypeError) as info:
        dc.calculate_dose([], "photon", "AP")
    assert isinstance(info.value.__cause__, TypeError)
    assert str(info.value.__cause__) == "'str' object cannot be converted to 'Source'"


def test_core_errors_have_no_cause():
    with pytest.raises(ValueError) as info:
        dc.calculate_transmission([], dc.Source("photon", -1.0))
    assert info.value.__cause__ is None


def test_flux_errors_come_before_dose_coefficient_errors():
    # Photon cross sections reach down to 1 eV, the dose coefficients only to 10 keV.
    low = 5e3
    assert dc.calculate_photon_uncollided_flux([dc.Layer(1.0)], low).flux > 0
    with pytest.raises(ValueError, match="outside data range"):
        dc.calculate_photon_dose_rate([dc.Layer(1.0)], low, "AP")
    with pytest.raises(ValueError, match="unknown element: Xx"):
        dc.calculate_photon_dose_rate([dc.Layer(1.0, BAD_MATERIAL)], low, "AP")


@pytest.mark.parametrize(
    "call, fragment",
    [
        (lambda: dc.calculate_dose([], PHOTON), "calculate_dose() missing required argument"),
        (lambda: dc.calculate_transmission([], PHOTON, None),
         "calculate_transmission() takes at most 2"),
        (lambda: dc.calculate_flux([], PHOTON, buildup=None, model=None), "calculate_flux()"),
        (lambda: dc.calculate_neutron_dose_rate([], 1e6, "AP", geometry="AP"),
         "calculate_neutron_dose_rate()"),
    ],
    ids=["missing", "too-many", "unknown-keyword", "given-twice"],
)
def test_argument_count_and_keywords_use_the_host_wording(call, fragment):
    with pytest.raises(TypeError) as info:
        call()
    assert fragment in str(info.value)


# ---- calculate_secondary_photon_dose: its own restrictions ------------------------------------


@pytest.mark.parametrize(
    "source, geometry, buildup, error, message",
    [
        (PHOTON, "XX", None, ValueError, 'invalid geometry "XX": ' + GEOMETRY_MESSAGE),
        (PHOTON, "AP", None, ValueError,
         "calculate_secondary_photon_dose requires a neutron source"),
        (dc.Source("photon", SPECTRUM), "AP", None, ValueError,
         "calculate_secondary_photon_dose requires a neutron source"),
        (NEUTRON_SPECTRUM, "AP", None, ValueError,
         "calculate_secondary_photon_dose requires a monoenergetic source"),
        (PHOTON, "AP", 2.0, ValueError,
         "calculate_secondary_photon_dose requires a neutron source"),
        (NEUTRON, "AP", 2.0, TypeError, BUILDUP_MESSAGE),
        (NEUTRON, "Ap", 2.0, ValueError, 'invalid geometry "Ap": ' + GEOMETRY_MESSAGE),
        (dc.Source("neutron", 0.0), "AP", None, ValueError, "invalid energy: 0 eV (must be > 0)"),
    ],
    ids=["geometry-before-particle", "photon-source", "particle-before-energy-shape",
         "neutron-spectrum", "source-before-buildup", "buildup-unsupported",
         "geometry-before-buildup", "core-energy-check"],
)
def test_secondary_photon_dose_checks(source, geometry, buildup, error, message):
    with pytest.raises(error) as info:
        dc.calculate_secondary_photon_dose([dc.Layer(5.0, water())], source, geometry, buildup)
    assert type(info.value) is error
    assert str(info.value) == message


def test_secondary_photon_dose_argument_types():
    with pytest.raises(TypeError, match="^argument 'source': 'float' object cannot be converted"):
        dc.calculate_secondary_photon_dose([], 2e6, "XX")
    with pytest.raises(TypeError, match="^argument 'geometry': 'NoneType' object"):
        dc.calculate_secondary_photon_dose([], PHOTON, None)


# ---- build-up results as build-up (source-based functions only) ---------------------------


def buildup_result(entries):
    result = dc.BuildupResult()
    result.buildup = dict(entries)
    return result


@pytest.mark.parametrize(
    "calculate, buildup, factor",
    [
        (lambda b: dc.calculate_flux(stack(), NEUTRON, b),
         lambda: buildup_result({"flux-neutron": 2.5}), 2.5),
        (lambda b: dc.calculate_flux(stack(), PHOTON, buildup=b),
         lambda: buildup_result({"flux-neutron": 9.0, "flux-photon": 1.5}), 1.5),
        (lambda b: dc.calculate_dose(stack(), PHOTON, "RLAT", b),
         lambda: buildup_result({"dose-RLAT-photon": 4}), 4.0),
        (lambda b: dc.calculate_dose(stack(), dc.Source("neutron", SPECTRUM), "ISO", b),
         lambda: buildup_result({"dose-ISO-neutron": 0.5}), 0.5),
        (lambda b: dc.calculate_dose(stack(), PHOTON, "AP", b),
         lambda: dc.InterpolationResult(1.75, 0.2, True), 1.75),
    ],
    ids=["flux-neutron-key", "flux-photon-key", "dose-key-with-geometry", "dose-spectrum",
         "interpolation-result-value"],
)
def test_buildup_results_act_as_a_constant_factor(calculate, buildup, factor):
    plain = calculate(None)
    result = calculate(buildup())
    assert result.buildup_factor == factor
    assert result.flux == pytest.approx(factor * plain.flux, rel=1e-15)
    if plain.dose is not None:
        assert result.dose == pytest.approx(factor * plain.dose, rel=1e-15)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda b: dc.calculate_dose(stack(), PHOTON, "AP", b),
         "BuildupResult doesn't contain 'dose-AP-photon'. Available: [\"flux-photon\"]"),
        (lambda b: dc.calculate_flux(stack(), NEUTRON, b),
         "BuildupResult doesn't contain 'flux-neutron'. Available: [\"flux-photon\"]"),
        (lambda b: dc.calculate_secondary_photon_dose(stack(), NEUTRON, "PA", b),
         "BuildupResult doesn't contain 'dose-PA-neutron'. Available: [\"flux-photon\"]"),
    ],
    ids=["dose", "flux", "secondary-photon-dose"],
)
def test_buildup_result_without_the_key(call, message):
    with pytest.raises(ValueError) as info:
        call(buildup_result({"flux-photon": 2.0}))
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call",
    [
        lambda b: dc.calculate_photon_uncollided_flux(stack(), 1e6, b),
        lambda b: dc.calculate_neutron_dose_rate(stack(), 1e6, "AP", buildup=b),
    ],
    ids=["flux", "dose"],
)
@pytest.mark.parametrize(
    "buildup, type_name",
    [(lambda: buildup_result({"flux-photon": 2.0}), "BuildupResult"),
     (lambda: dc.InterpolationResult(2.0, 0.1), "InterpolationResult")],
    ids=["buildup-result", "interpolation-result"],
)
def test_energy_based_functions_take_only_models(call, buildup, type_name):
    with pytest.raises(TypeError) as info:
        call(buildup())
    assert str(info.value) == (
        f"argument 'buildup': '{type_name}' object cannot be converted to 'BuildupModel'")
    doubled = call(dc.BuildupModel.constant(2.0))
    assert doubled.flux == 2 * call(None).flux


# ---- calculate_secondary_photon_dose: values -------------------------------------------------


def test_secondary_photon_dose_of_a_void_stack():
    # No material, no production: only the neutron term, h_n (2 MeV, AP) = 407 pSv cm².
    result = dc.calculate_secondary_photon_dose([dc.Layer(4.0), dc.Layer(6.0)], NEUTRON, "AP")
    assert result.secondary_photon_dose == 0.0
    assert result.neutron_dose == pytest.approx(407e-12 / (FOUR_PI * 100.0), rel=1e-12)
    assert result.total_dose == result.neutron_dose
    assert result.total_distance_cm == 10.0
    assert result.source_strength == 1.0


def test_secondary_photon_dose_without_layers():
    result = dc.calculate_secondary_photon_dose([], NEUTRON, "ISO")
    assert result.neutron_dose == math.inf and result.total_dose == math.inf
    assert result.secondary_photon_dose == 0.0


@pytest.mark.parametrize(
    "buildup",
    [None, lambda: dc.BuildupModel.linear(0.4), lambda: dc.BuildupModel.constant(3.0),
     lambda: buildup_result({"dose-ROT-neutron": 1.5}), lambda: dc.InterpolationResult(2.0, 0.0)],
    ids=["none", "linear", "constant", "buildup-result", "interpolation-result"],
)
def test_neutron_part_equals_the_neutron_dose(buildup):
    layers = [dc.Layer(10.0, water()), dc.Layer(2.0, iron())]
    buildup = buildup and buildup()
    result = dc.calculate_secondary_photon_dose(layers, NEUTRON, "ROT", buildup)
    assert result.neutron_dose == dc.calculate_dose(layers, NEUTRON, "ROT", buildup).dose
    assert result.secondary_photon_dose > 0  # capture and inelastic photons of H, O and Fe
    assert result.total_dose == result.neutron_dose + result.secondary_photon_dose


def test_constant_buildup_scales_both_parts_of_the_secondary_photon_dose():
    layers = [dc.Layer(10.0, water()), dc.Layer(2.0, iron())]
    plain = dc.calculate_secondary_photon_dose(layers, NEUTRON, "AP")
    tripled = dc.calculate_secondary_photon_dose(layers, NEUTRON, "AP",
                                                 neutron_buildup=dc.BuildupModel.constant(3.0))
    assert tripled.neutron_dose == pytest.approx(3 * plain.neutron_dose, rel=1e-14)
    assert tripled.secondary_photon_dose == pytest.approx(3 * plain.secondary_photon_dose,
                                                          rel=1e-14)


# ---- build-up that is not a finite number ---------------------------------------------------

INF = math.inf


def test_a_build_up_that_overflows_where_nothing_arrives_gives_zero():
    # 10 keV photons through 10 cm of steel: e^(−τ) underflows to 0 while e^(0.1 τ) overflows.
    steel = dc.Material({"Fe": 1.0}, 7.874)
    result = dc.calculate_dose([dc.Layer(10, steel)], dc.Source("photon", 1e4), "AP",
                               dc.BuildupModel.taylor(10, -0.1, 0.05))
    assert result.transmission_fraction == 0.0
    assert result.buildup_factor == INF
    assert (result.flux, result.dose) == (0.0, 0.0)


@pytest.mark.parametrize("layers, model, tau", [
    pytest.param([dc.Layer(10.0)], dc.BuildupModel.constant(INF), "0", id="infinite constant"),
    pytest.param([dc.Layer(10.0)], dc.BuildupModel.constant(math.nan), "0", id="NaN constant"),
    pytest.param([dc.Layer(10.0, water())], dc.BuildupModel.taylor(1.0, -1e4, 0.0), r"[0-9.]+",
                 id="Taylor overflow through 10 cm of water"),
    pytest.param([dc.Layer(10.0, water())], dc.BuildupModel.taylor(1e308, -700.0, 0.0),
                 r"[0-9.]+", id="Taylor with a huge a"),
])
def test_a_build_up_that_is_not_finite_where_something_arrives_is_an_error(layers, model, tau):
    for call in (lambda: dc.calculate_flux(layers, dc.Source("photon", 1e6), model),
                 lambda: dc.calculate_dose(layers, dc.Source("photon", 1e6), "AP", model),
                 lambda: dc.calculate_dose(layers, dc.Source("photon", [(1e6, 1.0)]), "AP", model),
                 lambda: dc.calculate_secondary_photon_dose(
                     layers, dc.Source("neutron", 2e6), "AP", model)):
        with pytest.raises(ValueError, match=rf"^build-up factor (inf|NaN) at optical thickness "
                                             rf"{tau} is not a finite number$"):
            call()


def test_a_polynomial_of_a_million_coefficients():
    # τⁿ overflows long before the millionth power; zero coefficients add nothing.
    layers = [dc.Layer(30.0, water())]
    result = dc.calculate_flux(layers, dc.Source("photon", 1e6),
                               dc.BuildupModel.polynomial([1.0] + [0.0] * (10**6 - 1)))
    assert result.optical_thickness > 1.0
    assert result.buildup_factor == 1.0 + result.optical_thickness
    # With every power in the sum, B overflows; where nothing arrives that is 0.
    ones = dc.BuildupModel.polynomial([1.0, -1.0] * (10**6 // 2))
    thick = dc.calculate_flux([dc.Layer(1000.0, iron())], dc.Source("photon", 1e4), ones)
    assert thick.flux == 0.0
    with pytest.raises(ValueError, match="^build-up factor NaN at optical thickness"):
        dc.calculate_flux(layers, dc.Source("photon", 1e6), ones)


# ---- calculate_secondary_photon_dose: photon build-up ----------------------------------------


def test_no_photon_buildup_is_the_call_without_it():
    layers = [dc.Layer(10.0, water()), dc.Layer(2.0, iron())]
    plain = dc.calculate_secondary_photon_dose(layers, NEUTRON, "AP")
    for given in (dc.calculate_secondary_photon_dose(layers, NEUTRON, "AP", None, None),
                  dc.calculate_secondary_photon_dose(layers, NEUTRON, "AP", photon_buildup=None),
                  dc.calculate_secondary_photon_dose(layers, NEUTRON, "AP",
                                                     photon_buildup=dc.BuildupModel.none())):
        assert (given.neutron_dose, given.secondary_photon_dose, given.total_dose) == (
            plain.neutron_dose, plain.secondary_photon_dose, plain.total_dose)


@pytest.mark.parametrize(
    "buildup, factor",
    [(lambda: dc.BuildupModel.constant(2.5), 2.5),
     (lambda: buildup_result({"dose-AP-neutron": 9.0, "dose-AP-photon": 1.5}), 1.5),
     (lambda: dc.InterpolationResult(4.0, 0.1), 4.0)],
    ids=["constant", "buildup-result-photon-key", "interpolation-result"],
)
def test_constant_photon_buildup_scales_the_photon_part_only(buildup, factor):
    layers = [dc.Layer(10.0, water()), dc.Layer(2.0, iron())]
    plain = dc.calculate_secondary_photon_dose(layers, NEUTRON, "AP")
    built_up = dc.calculate_secondary_photon_dose(layers, NEUTRON, "AP", photon_buildup=buildup())
    assert built_up.neutron_dose == plain.neutron_dose
    assert built_up.secondary_photon_dose == pytest.approx(factor * plain.secondary_photon_dose,
                                                           rel=1e-14)
    assert built_up.total_dose == built_up.neutron_dose + built_up.secondary_photon_dose


@pytest.mark.parametrize(
    "neutron_buildup, photon_buildup, error, message",
    [(None, 2.0, TypeError, BUILDUP_MESSAGE),
     (None, dc.Material({"H2O": 1.0}, 1.0), TypeError, BUILDUP_MESSAGE),
     ("x", 2.0, TypeError, BUILDUP_MESSAGE),
     (None, buildup_result({"dose-PA-neutron": 2.0}), ValueError,
      "BuildupResult doesn't contain 'dose-PA-photon'. Available: [\"dose-PA-neutron\"]"),
     (buildup_result({"dose-PA-photon": 2.0}), buildup_result({}), ValueError,
      "BuildupResult doesn't contain 'dose-PA-neutron'. Available: [\"dose-PA-photon\"]")],
    ids=["float", "material", "neutron-first", "photon-key-missing", "neutron-key-first"],
)
def test_photon_buildup_errors(neutron_buildup, photon_buildup, error, message):
    with pytest.raises(error) as info:
        dc.calculate_secondary_photon_dose([dc.Layer(5.0, water())], NEUTRON, "PA",
                                           neutron_buildup, photon_buildup)
    assert type(info.value) is error
    assert str(info.value) == message


def test_gp_photon_buildup_of_water_lies_between_the_extreme_chords():
    # Thermal neutrons in a 5 cm water ball: the photons are hydrogen's 2.223 MeV capture
    # line. Every chord to the detector is between 0 and 10 cm (the diameter) of water, and
    # water's exposure build-up grows with depth, so the built-up dose lies between the
    # uncollided one and that times B at the diameter's depth.
    layers = [dc.Layer(5.0, water())]
    thermal = dc.Source("neutron", 0.0253)
    gp = dc.BuildupModel.for_material("water")
    plain = dc.calculate_secondary_photon_dose(layers, thermal, "AP").secondary_photon_dose
    built_up = dc.calculate_secondary_photon_dose(layers, thermal, "AP",
                                                  photon_buildup=gp).secondary_photon_dose
    deepest = dc.calculate_photon_uncollided_flux([dc.Layer(10.0, water())], 2.223e6, gp)
    assert 1.02 < built_up / plain < deepest.buildup_factor
    # With K = 1 the form is B = 1 + (b − 1)·x, the linear model in mean free paths without
    # coherent scattering, which for water at 2.2 MeV is a few hundredths of a per cent less
    # than the optical depth the linear model takes.
    linear = dc.calculate_secondary_photon_dose(
        layers, thermal, "AP", photon_buildup=dc.BuildupModel.linear(1.0)).secondary_photon_dose
    own = dc.calculate_secondary_photon_dose(
        layers, thermal, "AP",
        photon_buildup=dc.BuildupModel.geometric_progression(2.0, 1.0, 0.0, 14.0, 0.0))
    assert 0.995 < (own.secondary_photon_dose - plain) / (linear - plain) < 1.0


def test_gp_photon_buildup_beyond_the_data():
    # 1 m of concrete at 14 MeV: its longest chords are far beyond 40 mean free paths for the
    # soft photons, and its lattice of photon energies runs past 15 MeV and below 15 keV.
    # The kernel takes B at 40 mfp and the end coefficients there instead of refusing, as
    # the point kernel does through 2 m of concrete at 200 keV.
    concrete = dc.Material({"H": 0.0056, "O": 0.4983, "Na": 0.0171, "Mg": 0.0024, "Al": 0.0456,
                            "Si": 0.3158, "S": 0.0012, "K": 0.0192, "Ca": 0.0826, "Fe": 0.0122},
                           2.3)
    gp = dc.BuildupModel.for_material("concrete")
    with pytest.raises(ValueError, match="mfp is beyond the 40 mfp of the G-P data"):
        dc.calculate_photon_uncollided_flux([dc.Layer(200.0, concrete)], 2e5, gp)
    wall = [dc.Layer(100.0, concrete)]
    source = dc.Source("neutron", 14e6)
    plain = dc.calculate_secondary_photon_dose(wall, source, "AP")
    for model in (gp, dc.BuildupModel.for_layers(), dc.BuildupModel.for_layers("most_mfp")):
        built_up = dc.calculate_secondary_photon_dose(wall, source, "AP", photon_buildup=model)
        assert built_up.neutron_dose == plain.neutron_dose
        assert 1.0 < built_up.secondary_photon_dose / plain.secondary_photon_dose < 100.0
