# G-P build-up through the module: constructors, reprs and errors in the conventions of
# the other models, factors against the standard's tables, equivalent atomic number
# against the library's own compounds, the multilayer rules, and the refusals.
import math

import pytest

import dravik_core as dc

WATER = dc.Material({"H2O": 1.0}, 1.0)
LEAD = dc.Material({"Pb": 1.0}, 11.35)
IRON = dc.Material({"Fe": 1.0}, 7.874)
# Dry air near sea level, mass fractions.
AIR = dc.Material({"N": 0.755267, "O": 0.231781, "Ar": 0.012827, "C": 0.000124}, 0.001205)
# The standard's ordinary concrete, mass fractions as usually quoted with ANSI/ANS-6.4.3.
CONCRETE = dc.Material({"H": 0.0056, "O": 0.4983, "Na": 0.0171, "Mg": 0.0024, "Al": 0.0456,
                        "Si": 0.3158, "S": 0.0012, "K": 0.0192, "Ca": 0.0826, "Fe": 0.0122},
                       2.3)


@pytest.mark.parametrize("model, text", [
    (lambda: dc.BuildupModel.geometric_progression(1.841, 1.25, -0.048, 19.49, 0.014),
     "BuildupModel.geometric_progression(b=1.841, c=1.25, a=-0.048, xk=19.49, d=0.014)"),
    (lambda: dc.BuildupModel.geometric_progression(d=0, xk=14, a=0, c=1, b=2),
     "BuildupModel.geometric_progression(b=2, c=1, a=0, xk=14, d=0)"),
    (lambda: dc.BuildupModel.for_material("Lead"),
     'BuildupModel.for_material("lead", response="exposure")'),
    (lambda: dc.BuildupModel.for_material("WATER", response="energy absorption"),
     'BuildupModel.for_material("water", response="energy absorption")'),
    (lambda: dc.BuildupModel.for_material(dc.Material({"Fe": 1.0}, 7.874)),
     "BuildupModel.for_material(Material(composition=[(\"Fe\", 1.0)], density=7.874, "
     "fraction='mass'), response=\"exposure\")"),
    (lambda: dc.BuildupModel.for_layers(), 'BuildupModel.for_layers(rule="outermost")'),
    (lambda: dc.BuildupModel.for_layers("most_mfp"), 'BuildupModel.for_layers(rule="most_mfp")'),
], ids=["coefficients", "coefficients-keywords", "library-name-any-case",
        "energy-absorption", "material", "layers-default", "layers-most-mfp"])
def test_repr(model, text):
    m = model()
    assert type(m) is dc.BuildupModel
    assert repr(m) == text


@pytest.mark.parametrize("call, kind, message", [
    (lambda: dc.BuildupModel.for_material("steel"), ValueError,
     'invalid build-up: no exposure G-P data for "steel" (the library has beryllium, boron, '
     "carbon, nitrogen, oxygen, sodium, magnesium, aluminum, silicon, phosphorus, sulfur, "
     "argon, potassium, calcium, iron, copper, molybdenum, tin, lanthanum, gadolinium, "
     "tungsten, lead, uranium, water, air, concrete)"),
    (lambda: dc.BuildupModel.for_material("lead", response="energy absorption"), ValueError,
     'invalid build-up: no energy absorption G-P data for "lead" (the library has water, air)'),
    (lambda: dc.BuildupModel.for_material(WATER, "energy absorption"), ValueError,
     "invalid build-up: energy-absorption G-P data exist for air and water only, not for a "
     "Material"),
    (lambda: dc.BuildupModel.for_material("water", response="kerma"), ValueError,
     'invalid build-up: response must be "exposure" or "energy absorption", not "kerma"'),
    (lambda: dc.BuildupModel.for_layers("innermost"), ValueError,
     'invalid build-up: rule must be "outermost" or "most_mfp", not "innermost"'),
    (lambda: dc.BuildupModel.for_material(26), TypeError,
     "argument 'material': 'int' object cannot be converted to 'str or Material'"),
    (lambda: dc.BuildupModel.for_material("iron", response=None), TypeError,
     "argument 'response': 'NoneType' object cannot be converted to 'str'"),
    (lambda: dc.BuildupModel.geometric_progression(1, 1, 0, "14", 0), TypeError,
     "argument 'xk': must be real number, not str"),
], ids=["unknown-name", "no-energy-absorption-data", "material-energy-absorption",
        "bad-response", "bad-rule", "material-int", "response-none", "coefficient-str"])
def test_constructor_errors(call, kind, message):
    with pytest.raises(kind) as info:
        call()
    assert str(info.value) == message


def test_argument_counts():
    with pytest.raises(TypeError, match=r"BuildupModel\.for_material\(\)"):
        dc.BuildupModel.for_material()
    with pytest.raises(TypeError, match=r"BuildupModel\.for_layers\(\)"):
        dc.BuildupModel.for_layers("outermost", "extra")


def depth_layer(material, energy_ev, mfp):
    """A layer of `material` that is `mfp` mean free paths (total attenuation) thick."""
    mu = dc.calculate_photon_uncollided_flux([dc.Layer(1.0, material)], energy_ev).optical_thickness
    return dc.Layer(mfp / mu, material)


# ANSI/ANS-6.4.3 Table 3 exposure build-up factors, typed in from the standard. Depth in
# the standard is counted without coherent scattering, a fraction of a per cent less than
# the total attenuation at 1 MeV; the G-P form itself is within 2 % of these entries.
@pytest.mark.parametrize("name, material, energy_mev, mfp, table", [
    ("water", WATER, 1.0, 1, 2.08), ("water", WATER, 1.0, 10, 26.1),
    ("water", WATER, 1.0, 40, 218.0), ("iron", IRON, 1.0, 10, 15.8),
    ("iron", IRON, 6.0, 40, 38.8), ("lead", LEAD, 1.0, 10, 3.51), ("lead", LEAD, 0.5, 40, 3.31),
    ("concrete", CONCRETE, 6.0, 10, 5.52),
])
def test_library_factor_against_the_standards_table(name, material, energy_mev, mfp, table):
    e = energy_mev * 1e6
    layer = depth_layer(material, e, mfp)
    r = dc.calculate_photon_uncollided_flux([layer], e, dc.BuildupModel.for_material(name))
    assert r.buildup_factor == pytest.approx(table, rel=0.03)
    plain = dc.calculate_photon_uncollided_flux([layer], e)
    assert r.flux == pytest.approx(plain.flux * r.buildup_factor, rel=1e-15)


def test_equivalent_z_of_an_element_is_the_element():
    for e in (0.05e6, 0.3e6, 1.25e6, 8e6):
        layer = depth_layer(IRON, e, 12)
        lib = dc.calculate_photon_uncollided_flux([layer], e, dc.BuildupModel.for_material("iron"))
        eq = dc.calculate_photon_uncollided_flux([layer], e, dc.BuildupModel.for_material(IRON))
        assert eq.buildup_factor == pytest.approx(lib.buildup_factor, rel=1e-9)


# The library's compounds rebuilt by equivalent Z from their compositions. The standard's
# low-Z element sets scatter by up to 4.5-fold between neighbours below 0.2 MeV (and
# hydrogen is not among them), so water and air are held to 5 % only where the method
# can give it; the energies where it cannot are listed in docs/accuracy.md.
EQUIVALENT_Z_CASES = [
    ("concrete", CONCRETE, [0.015, 0.03, 0.05, 0.08, 0.1, 0.15, 0.2, 0.3, 0.5, 0.8, 1, 1.5, 2,
                            3, 4, 6, 8, 10, 15]),
    ("water", WATER, [0.4, 0.5, 0.6, 0.8, 1, 3, 4, 5, 8, 10, 15]),
    ("air", AIR, [0.015, 0.15, 0.2, 0.3, 0.4, 0.5, 0.6, 0.8, 1, 1.5, 2, 3, 4, 5, 8, 10, 15]),
]


@pytest.mark.parametrize("name, material, energies", EQUIVALENT_Z_CASES,
                         ids=[c[0] for c in EQUIVALENT_Z_CASES])
def test_equivalent_z_matches_the_librarys_own_compound(name, material, energies):
    worst = []
    for e_mev in energies:
        e = e_mev * 1e6
        for mfp in (1, 10, 40):
            layer = depth_layer(material, e, mfp * 0.99)
            lib = dc.calculate_photon_uncollided_flux([layer], e,
                                                      dc.BuildupModel.for_material(name))
            eq = dc.calculate_photon_uncollided_flux([layer], e,
                                                     dc.BuildupModel.for_material(material))
            worst.append((abs(eq.buildup_factor / lib.buildup_factor - 1), e_mev, mfp))
    assert max(worst)[0] < 0.05, sorted(worst)[-3:]


def test_spectrum_lines_each_use_their_own_energy():
    layers = [dc.Layer(5.0, LEAD), dc.Layer(30.0, CONCRETE)]
    model = dc.BuildupModel.for_layers()
    lines = [(1173228.0, 0.9985), (1332492.0, 0.999826)]
    both = dc.calculate_dose(layers, dc.Source("photon", lines), "AP", model)
    single = [dc.calculate_photon_dose_rate(layers, e, "AP", model) for e, _ in lines]
    total = sum(w for _, w in lines)
    assert both.dose == pytest.approx(sum(r.dose * w / total for r, (_, w) in zip(single, lines)),
                                      rel=1e-14)
    assert single[0].buildup_factor != single[1].buildup_factor


def test_multilayer_rules_pick_their_layer():
    e = 1e6
    # Lead then water: outermost is water; most mean free paths is lead when it is thicker.
    layers = [depth_layer(LEAD, e, 6), depth_layer(WATER, e, 2)]
    outer = dc.calculate_photon_uncollided_flux(layers, e, dc.BuildupModel.for_layers())
    most = dc.calculate_photon_uncollided_flux(layers, e, dc.BuildupModel.for_layers("most_mfp"))
    as_water = dc.calculate_photon_uncollided_flux(layers, e, dc.BuildupModel.for_material(WATER))
    as_lead = dc.calculate_photon_uncollided_flux(layers, e, dc.BuildupModel.for_material(LEAD))
    assert outer.buildup_factor == as_water.buildup_factor
    assert most.buildup_factor == as_lead.buildup_factor
    assert as_water.buildup_factor > 2 * as_lead.buildup_factor  # water builds up far more


@pytest.mark.parametrize("call, message", [
    (lambda: dc.calculate_neutron_uncollided_flux([dc.Layer(5.0, WATER)], 2e6,
                                                  dc.BuildupModel.for_material("water")),
     "invalid build-up: G-P factors are for photons, not for a neutron calculation"),
    (lambda: dc.calculate_dose([dc.Layer(5.0, WATER)], dc.Source("neutron", 2e6), "AP",
                               dc.BuildupModel.geometric_progression(2, 1, 0, 14, 0)),
     "invalid build-up: G-P factors are for photons, not for a neutron calculation"),
    (lambda: dc.calculate_secondary_photon_dose([dc.Layer(5.0, WATER)], dc.Source("neutron", 2e6),
                                                "AP", dc.BuildupModel.for_layers()),
     "invalid build-up: G-P factors are for photons, not for a neutron calculation"),
    (lambda: dc.calculate_photon_uncollided_flux([dc.Layer(5.0, WATER)], 1e4,
                                                 dc.BuildupModel.for_material("water")),
     "invalid build-up: G-P data for water cover 15000 to 15000000 eV, not 10000 eV"),
    (lambda: dc.calculate_photon_dose_rate([dc.Layer(1.0, LEAD)], 2e7, "AP",
                                           dc.BuildupModel.for_layers()),
     "invalid build-up: G-P data cover 15000 to 15000000 eV, not 20000000 eV"),
    (lambda: dc.calculate_photon_dose_rate([dc.Layer(1.0, LEAD)], 2e4, "AP",
                                           dc.BuildupModel.for_material(LEAD)),
     "invalid build-up: equivalent Z 82 at 20000 eV needs lead: G-P data for lead cover "
     "30000 to 15000000 eV, not 20000 eV"),
    (lambda: dc.calculate_photon_uncollided_flux(
        [dc.Layer(5.0, WATER)], 5e3, dc.BuildupModel.geometric_progression(2, 1, 0, 14, 0)),
     "invalid build-up: depth in mean free paths is counted from 10000 to 20000000 eV, not at "
     "5000 eV"),
], ids=["neutron-energy-based", "neutron-source", "neutron-secondary", "below-15-keV",
        "above-15-MeV", "material-below-lead-data",
        "own-coefficients-outside-depth-range"])
def test_calculation_errors(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


def test_beyond_40_mfp_is_an_error_for_the_library_only():
    layer = depth_layer(WATER, 1e6, 45)
    with pytest.raises(ValueError, match=r"^invalid build-up: depth 4\d\.\d+ mfp is beyond the "
                                         r"40 mfp of the G-P data$"):
        dc.calculate_photon_uncollided_flux([layer], 1e6, dc.BuildupModel.for_material("water"))
    own = dc.BuildupModel.geometric_progression(2.103, 1.441, -0.089, 14.22, 0.0378)
    r = dc.calculate_photon_uncollided_flux([layer], 1e6, own)
    assert math.isfinite(r.buildup_factor) and r.buildup_factor > 218


def test_own_coefficients_are_used_at_every_energy():
    p = (2.103, 1.441, -0.089, 14.22, 0.0378)  # water, 1 MeV
    own = dc.BuildupModel.geometric_progression(*p)
    lib = dc.BuildupModel.for_material("water")
    layer = depth_layer(WATER, 1e6, 10)
    assert (dc.calculate_photon_uncollided_flux([layer], 1e6, own).buildup_factor
            == dc.calculate_photon_uncollided_flux([layer], 1e6, lib).buildup_factor)
    # at 3 MeV the library moves on, the user's set does not
    at3_own = dc.calculate_photon_uncollided_flux([layer], 3e6, own).buildup_factor
    at3_lib = dc.calculate_photon_uncollided_flux([layer], 3e6, lib).buildup_factor
    assert at3_own != at3_lib
