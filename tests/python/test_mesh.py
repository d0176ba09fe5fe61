# The weight-window planner seen from Python: Quantity, WeightWindowPlan, GridDiagnostics
# and the five planning functions.
import math

import pytest

import dravik_core as dc


def iron():
    return dc.Material({"Fe56": 1.0}, 7.87)


def concrete():
    # "Concrete, Ordinary" (NIST / PNNL-15870), element mass fractions.
    return dc.Material(
        {"H": 0.010, "C": 0.001, "O": 0.529, "Na": 0.016, "Mg": 0.002, "Al": 0.034,
         "Si": 0.337, "K": 0.013, "Ca": 0.044, "Fe": 0.014},
        2.3,
    )


NEUTRON_2MEV = dc.Source("neutron", 2e6)


# ---- Quantity ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "quantity, text",
    [
        (dc.Quantity.flux(), "Quantity.flux()"),
        (dc.Quantity.dose("AP"), 'Quantity.dose("AP")'),
        (dc.Quantity.dose(geometry="iso"), 'Quantity.dose("iso")'),
        (dc.Quantity.secondary_photon_dose("ROT"), 'Quantity.secondary_photon_dose("ROT")'),
        (dc.Quantity.dose('a"b\\c\td'), 'Quantity.dose("a\\"b\\\\c\\td")'),
    ],
    ids=["flux", "dose", "keyword, stored unchanged", "secondary photons", "escapes"],
)
def test_quantity_repr(quantity, text):
    assert repr(quantity) == text
    assert str(quantity) == text


def test_quantity_geometry_must_be_text():
    with pytest.raises(TypeError, match="^argument 'geometry': 'bytes' object cannot be"):
        dc.Quantity.dose(b"AP")


def test_quantity_docstrings_and_signatures():
    assert dc.Quantity.__doc__ == (
        "The tally quantity driving the WW map.\n\nConstruct via classmethods: Quantity.flux(), "
        'Quantity.dose("AP"),\nQuantity.secondary_photon_dose("AP").'
    )
    assert dc.Quantity.dose.__text_signature__ == "(geometry)"
    assert dc.Quantity.flux.__text_signature__ == "()"
    assert dc.Quantity.secondary_photon_dose.__text_signature__ == "(geometry)"


@pytest.mark.parametrize("name", ["Quantity", "WeightWindowPlan", "GridDiagnostics"])
def test_classes_have_no_constructor_and_no_subclasses(name):
    cls = getattr(dc, name)
    with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert cls.__module__ == "builtins"


# ---- importance_at -----------------------------------------------------------------------


def test_flux_importance_through_one_layer_is_the_transmission():
    layers = [dc.Layer(30.0, iron())]
    flux = dc.Quantity.flux()
    for r in (0.5, 7.0, 30.0):
        transmission = dc.calculate_neutron_transmission_fraction([dc.Layer(r, iron())], 2e6)
        importance = dc.importance_at(layers, NEUTRON_2MEV, flux, r)
        assert importance == pytest.approx(transmission, rel=1e-12)


@pytest.mark.parametrize("r", [0.0, -1.0, 1e-13], ids=["zero", "negative", "below tolerance"])
def test_importance_near_the_centre_is_one(r):
    assert dc.importance_at([dc.Layer(5.0, iron())], NEUTRON_2MEV, dc.Quantity.flux(), r) == 1.0


def test_importance_of_lower_case_geometry_equals_upper_case():
    layers = [dc.Layer(10.0, iron())]
    lower = dc.importance_at(layers, NEUTRON_2MEV, dc.Quantity.dose("ap"), 4.0)
    assert lower == dc.importance_at(layers, NEUTRON_2MEV, dc.Quantity.dose("AP"), 4.0)


@pytest.mark.parametrize("make", [dc.Quantity.dose, dc.Quantity.secondary_photon_dose])
def test_unknown_geometry_fails_at_the_first_evaluation(make):
    quantity = make("FRONT")  # accepted when the quantity is made
    with pytest.raises(ValueError) as error:
        dc.importance_at([dc.Layer(10.0, concrete())], NEUTRON_2MEV, quantity, 4.0)
    assert str(error.value) == ("unknown dose geometry: FRONT "
                                "(expected AP, PA, RLAT, LLAT, ROT, or ISO)")
    assert error.value.__cause__ is None


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"layers": "abc"}, "argument 'layers': "),
        ({"source": 2e6}, "argument 'source': 'float' object cannot be converted to 'Source'"),
        ({"quantity": "flux"},
         "argument 'quantity': 'str' object cannot be converted to 'Quantity'"),
        ({"r_cm": "1"}, "argument 'r_cm': "),
    ],
    ids=["layers as text", "source as number", "quantity as text", "radius as text"],
)
def test_importance_argument_errors_name_the_argument(kwargs, message):
    arguments = {"layers": [dc.Layer(1.0)], "source": NEUTRON_2MEV,
                 "quantity": dc.Quantity.flux(), "r_cm": 1.0}
    arguments.update(kwargs)
    with pytest.raises(TypeError) as error:
        dc.importance_at(**arguments)
    assert str(error.value).startswith(message)


# ---- grid --------------------------------------------------------------------------------


def test_grid_without_layers_is_the_single_edge_zero():
    assert dc.build_radial_grid([], NEUTRON_2MEV, dc.Quantity.flux()) == [0.0]


def test_grid_defaults_apply_only_when_omitted():
    layers = [dc.Layer(10.0), dc.Layer(0.2), dc.Layer(10.0)]
    # Void layers: no fall-off, so only the boundaries, and 10.2 lies within 0.5 of 10.
    assert dc.build_radial_grid(layers, NEUTRON_2MEV, dc.Quantity.flux()) == [0.0, 10.0, 20.2]
    assert dc.build_radial_grid(layers, NEUTRON_2MEV, dc.Quantity.flux(), 1.0, 0.0) == [
        0.0, 10.0, 10.2, 20.2]
    with pytest.raises(TypeError, match="^argument 'log_ratio_per_bin': "):
        dc.build_radial_grid(layers, NEUTRON_2MEV, dc.Quantity.flux(), log_ratio_per_bin=None)


def test_grid_cuts_one_bin_per_e_fold():
    transmission = dc.calculate_neutron_transmission_fraction([dc.Layer(1.0, iron())], 2e6)
    mu = -math.log(transmission)
    thickness = 4.5 / mu
    grid = dc.build_radial_grid([dc.Layer(thickness, iron())], NEUTRON_2MEV, dc.Quantity.flux(),
                                min_bin_width_cm=0.0)
    r_ref = thickness * 0.001 + 1e-6
    assert grid[0] == 0.0 and grid[-1] == thickness
    assert grid[1:-1] == pytest.approx([r_ref + j / mu for j in range(1, 5)], abs=1e-9)


def test_grid_diagnostics_of_a_lone_edge():
    for grid in ([0.0], []):
        d = dc.grid_diagnostics(grid, [dc.Layer(1.0)])
        assert (d.n_bins, d.bins_in_voids) == (0, 0)
        assert (d.min_bin_width_cm, d.max_bin_width_cm) == (0.0, 0.0)
        assert type(d.n_bins) is int


def test_grid_diagnostics_counts_void_bins():
    layers = [dc.Layer(2.0, iron()), dc.Layer(3.0), dc.Layer(5.0, iron())]
    d = dc.grid_diagnostics([0.0, 1.0, 2.0, 2.5, 5.0, 10.0], layers)
    assert d.n_bins == 5
    assert d.bins_in_voids == 2
    assert d.min_bin_width_cm == 0.5
    assert d.max_bin_width_cm == 5.0
    assert d.total_thickness_cm == 10.0
    assert repr(d).startswith("<builtins.GridDiagnostics object at 0x")
    assert dc.GridDiagnostics.__doc__ is None
    with pytest.raises(AttributeError):
        d.n_bins = 3


# ---- energy bounds -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "source, target, expected",
    [
        (dc.Source("neutron", 2e6), "photon", [1000.0, 1e7]),
        (dc.Source("neutron", 2e6), "neutron", [1e-5, 1e7]),
        (dc.Source("neutron", 1.41e7), "neutron", [1e-5, 1.1 * 1.41e7]),
        (dc.Source("photon", 6.62e5), "photon", [1000.0, 1.1 * 6.62e5]),
        (dc.Source("photon", 6.62e5), "neutron", [1e-5, 1e7]),
    ],
    ids=["neutrons, photon windows", "neutrons, neutron windows", "fusion neutrons",
         "Cs-137, no 10 MeV floor", "Cs-137, neutron windows"],
)
def test_auto_energy_bounds(source, target, expected):
    assert dc.auto_energy_bounds(source, target) == expected


def test_target_particle_is_matched_exactly():
    with pytest.raises(ValueError) as error:
        dc.auto_energy_bounds(NEUTRON_2MEV, "Photon")
    assert str(error.value) == "target_particle must be 'neutron' or 'photon', got 'Photon'"
    with pytest.raises(TypeError, match="^argument 'target_particle': "):
        dc.auto_energy_bounds(NEUTRON_2MEV, 1)


def test_target_particle_is_checked_after_every_conversion():
    with pytest.raises(TypeError, match="^argument 'min_bin_width_cm': "):
        dc.build_weight_windows_maybe([dc.Layer(1.0)], NEUTRON_2MEV, dc.Quantity.flux(),
                                      "Photon", 1.0, "wide")


# ---- plans -------------------------------------------------------------------------------


def concrete_metre_plan():
    return dc.build_weight_windows_maybe([dc.Layer(100.0, concrete())], NEUTRON_2MEV,
                                         dc.Quantity.dose("AP"), "neutron")


def test_plan_for_a_metre_of_concrete():
    plan = concrete_metre_plan()
    assert isinstance(plan, dc.WeightWindowPlan)
    r_grid, bounds = plan.r_grid, plan.lower_bounds
    assert r_grid[0] == 0.0 and r_grid[-1] == 100.0
    assert all(a < b for a, b in zip(r_grid, r_grid[1:]))
    assert plan.energy_bounds == [1e-5, 1e7]
    assert len(bounds) == 1 and len(bounds[0]) == len(r_grid) - 1
    assert bounds[0][0] == 1.0 == max(bounds[0])
    assert all(1e-6 <= b <= 1.0 for b in bounds[0])
    assert all(a > b for a, b in zip(bounds[0], bounds[0][1:]))  # the dose falls outward
    assert plan.tau_total >= 3.0
    assert repr(plan) == (f"WeightWindowPlan(n_r_bins={len(r_grid) - 1}, n_e_bins=1, "
                          f"tau_total={plan.tau_total:.3f})")


def test_plan_attributes_are_new_lists_and_read_only():
    plan = concrete_metre_plan()
    assert plan.r_grid is not plan.r_grid
    plan.lower_bounds[0][0] = 5.0
    assert plan.lower_bounds[0][0] == 1.0
    with pytest.raises(AttributeError):
        plan.tau_total = 1.0
    assert dc.WeightWindowPlan.__doc__ == (
        "Concrete, ready-to-attach WW plan returned by `build_weight_windows_maybe`.")
    assert (dc.WeightWindowPlan.tau_total.__doc__
            == "Effective τ across the shield (for diagnostics).")


@pytest.mark.parametrize(
    "layers",
    [[], [dc.Layer(2.0, concrete())]],
    ids=["no layers", "thin shield"],
)
def test_no_plan_is_none(layers):
    flux = dc.Quantity.flux()
    assert dc.build_weight_windows_maybe(layers, NEUTRON_2MEV, flux, "neutron") is None


@pytest.mark.parametrize("thickness, planned", [(100.0, False), (200.0, True)],
                         ids=["1 m: too little fall-off from R*1e-6", "2 m"])
def test_secondary_photon_plans_gate_on_the_importance_just_outside_the_source(thickness, planned):
    # Photons are made inside the shield, so their importance first rises from ~0 at
    # the source; the gate compares R*1e-6 with R and needs the deeper shield.
    layers = [dc.Layer(thickness, concrete())]
    quantity = dc.Quantity.secondary_photon_dose("AP")
    plan = dc.build_weight_windows_maybe(layers, NEUTRON_2MEV, quantity, "photon")
    inner = dc.importance_at(layers, NEUTRON_2MEV, quantity, thickness * 1e-6)
    outer = dc.importance_at(layers, NEUTRON_2MEV, quantity, thickness)
    assert (plan is not None) == planned
    assert (math.log(inner / outer) >= 3.0) == planned
    if plan is not None:
        assert plan.tau_total == pytest.approx(math.log(inner / outer), rel=1e-12)
        assert plan.energy_bounds == [1000.0, 1e7]
        assert max(plan.lower_bounds[0]) == 1.0


def test_errors_surface_even_without_a_plan():
    with pytest.raises(ValueError, match="^unknown dose geometry: NOPE "):
        dc.build_weight_windows_maybe([dc.Layer(2.0, concrete())], NEUTRON_2MEV,
                                      dc.Quantity.dose("NOPE"), "neutron")


def test_function_signatures_and_docstrings():
    assert dc.build_weight_windows_maybe.__text_signature__ == (
        "(layers, source, quantity, target_particle, log_ratio_per_bin=1.0, min_bin_width_cm=0.5)")
    assert dc.build_weight_windows_maybe.__doc__ == (
        "Top-level plan builder — returns None if the geometry is too thin to\n"
        "benefit from WW (skip gate: effective τ below 3, or fewer than 3 radial bins).")
    assert dc.grid_diagnostics.__text_signature__ == "(r_grid, layers)"
    assert dc.importance_at.__text_signature__ == "(layers, source, quantity, r_cm)"
    assert dc.auto_energy_bounds.__doc__ == (
        "Auto energy bounds (eV) for the weight windows of `target_particle`: photon\n"
        "[1000, 1.1 × the highest source energy], at least 1e7 at the top for a\n"
        "neutron source; neutron [1e-5, max(1.1 × the highest source energy, 1e7)].")
    assert dc.build_radial_grid.__doc__ == "Build the radial mesh only."
    assert dc.build_radial_grid.__module__ == "dravik_core"
