# Material: construction, attributes, nuclide resolution, mixing, reprs and docstrings.
import collections
import math

import pytest

import dravik_core as dc

COMPOSITION_MESSAGE = "invalid composition: fractions must be > 0"
NAN = float("nan")
INF = float("inf")


def water():
    return dc.Material({"H2O": 1.0}, 1.0)


def lead():
    return dc.Material({"Pb": 1.0}, 11.35)


def element_share(fractions, symbol):
    """Sum of the mass fractions of one element's nuclides ("Fe54", "Fe56", ...)."""
    return sum(f for name, f in fractions.items() if name.rstrip("0123456789_m") == symbol)


# ---- docstrings -------------------------------------------------------------------

MATERIAL_DOC = (
    "A material defined by composition and density (g/cm³).\n\nComposition keys can be element "
    "symbols (\"Fe\"), nuclide names (\"Fe56\"),\nor chemical formulas (\"H2O\"). Fractions can be "
    "\"mass\" (default) or \"atom\".\n\nArgs:\n    composition: Dict mapping "
    "element/nuclide/formula to fraction.\n    density: Material density in g/cm³.\n    "
    "fraction: \"mass\" (default) or \"atom\"."
)


def test_class_docstring():
    assert dc.Material.__doc__ == MATERIAL_DOC


@pytest.mark.parametrize(
    "attribute, doc",
    [
        ("density", "Get the density in g/cm³."),
        ("composition", "Get the composition as a dict."),
        ("fraction", "Get the fraction type (\"mass\" or \"atom\")."),
    ],
)
def test_property_docstrings(attribute, doc):
    assert getattr(dc.Material, attribute).__doc__ == doc


@pytest.mark.parametrize(
    "method, signature, doc",
    [
        (
            "nuclide_mass_fractions",
            "($self)",
            "Get the resolved nuclide-level mass fractions as a dict.\nAll composition entries "
            "(elements, nuclides, formulas) are expanded\nto individual nuclides with normalized "
            "mass fractions summing to 1.0.",
        ),
        (
            "mass_mix",
            "(mat_a, frac_a, mat_b, frac_b)",
            "Mix two materials by mass fraction.\n\nDensity is computed with the volume-additive "
            "rule\n(1 / rho_mix = w_a / rho_a + w_b / rho_b), matching how dense "
            "additives\ncombine with a lower-density matrix when each component retains its\nbulk "
            "density. Fractions "
            "are normalised if they don't sum to 1.\n\nArgs:\n    mat_a: First material.\n    "
            "frac_a: Mass fraction of first material.\n    mat_b: Second material.\n    frac_b: "
            "Mass fraction of second material.\n\nReturns:\n    New Material with combined "
            "composition and volume-additive density.",
        ),
        (
            "volume_mix",
            "(mat_a, frac_a, mat_b, frac_b)",
            "Mix two materials by volume fraction.\n\nReturns a new Material with density and "
            "composition computed from the\nvolume-weighted combination. Fractions are normalised "
            "if they don't sum to 1.\n\nArgs:\n    mat_a: First material.\n    frac_a: Volume "
            "fraction of first material.\n    mat_b: Second material.\n    frac_b: Volume fraction "
            "of second material.\n\nReturns:\n    New Material with combined composition and "
            "volume-averaged density.",
        ),
    ],
)
def test_method_docstrings_and_signatures(method, signature, doc):
    function = getattr(dc.Material, method)
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc


# ---- construction ------------------------------------------------------------------


def test_int_fraction_is_stored_as_float_and_reprs_as_debug_float():
    iron = dc.Material({"Fe": 1}, 7.87)
    assert iron.composition == {"Fe": 1.0}
    assert type(iron.composition["Fe"]) is float
    assert iron.fraction == "mass"
    assert iron.density == 7.87
    assert repr(iron) == "Material(composition=[(\"Fe\", 1.0)], density=7.87, fraction='mass')"


@pytest.mark.parametrize(
    "composition, density, fraction, expected",
    [
        ({"Fe": 0.98, "C": 0.02}, 7.85, "mass",
         "Material(composition=[(\"Fe\", 0.98), (\"C\", 0.02)], density=7.85, fraction='mass')"),
        ({"U235": 0.00001}, 19.1, "atom",
         "Material(composition=[(\"U235\", 1e-5)], density=19.1, fraction='atom')"),
        ({"H2O": 1.0}, 1e-7, "volume",
         "Material(composition=[(\"H2O\", 1.0)], density=0.0000001, fraction='volume')"),
        ({"a\"b\\c": 2.0}, 1.0, "mass",
         "Material(composition=[(\"a\\\"b\\\\c\", 2.0)], density=1, fraction='mass')"),
    ],
    ids=["pairs-in-given-order", "small-fraction-in-exponent-form", "plain-density-no-exponent",
         "key-escaped"],
)
def test_repr(composition, density, fraction, expected):
    assert repr(dc.Material(composition, density, fraction)) == expected


def test_keyword_calls_in_any_order():
    material = dc.Material(density=2.0, fraction="atom", composition={"H": 2, "O": 1})
    assert (material.density, material.fraction, material.composition) == (
        2.0, "atom", {"H": 2.0, "O": 1.0})


def test_fraction_text_is_stored_as_passed():
    assert dc.Material({"Fe": 1.0}, 7.87, "volume").fraction == "volume"


def test_callers_dict_is_not_modified_or_kept():
    composition = {"Fe": 1, "C": 0.02}
    material = dc.Material(composition, 7.87)
    assert composition == {"Fe": 1, "C": 0.02} and type(composition["Fe"]) is int
    composition["Ni"] = 1.0
    assert "Ni" not in material.composition


def test_composition_attribute_is_a_new_dict_each_time():
    material = dc.Material({"Fe": 1.0}, 7.87)
    first = material.composition
    first["Fe"] = 5.0
    assert material.composition == {"Fe": 1.0}
    assert material.composition is not material.composition


class CountingDict(dict):
    """A dict subclass whose own items() must not be used by the constructor."""

    def items(self):
        raise AssertionError("items() called")

    def __iter__(self):
        raise AssertionError("__iter__ called")


@pytest.mark.parametrize(
    "composition",
    [CountingDict(Fe=0.5, Ni=0.5), collections.OrderedDict([("Fe", 0.5), ("Ni", 0.5)]),
     collections.Counter(Fe=1, Ni=1)],
    ids=["overridden-items", "ordered-dict", "counter"],
)
def test_dict_subclasses_are_read_as_dicts(composition):
    material = dc.Material(composition, 8.0)
    assert list(material.composition) == ["Fe", "Ni"]


def test_huge_composition():
    # 10^5 distinct formula keys H_iO: all valid, all resolving to H and O isotopes.
    n = 100_000
    composition = {f"H{i}O": 1.0 for i in range(1, n + 1)}
    material = dc.Material(composition, 1.0)
    assert len(material.composition) == n
    assert repr(material).startswith("Material(composition=[(\"H1O\", 1.0), (\"H2O\", 1.0), ")
    fractions = material.nuclide_mass_fractions()
    assert sorted(fractions) == ["H1", "H2", "O16", "O17", "O18"]
    assert math.fsum(fractions.values()) == pytest.approx(1.0, abs=1e-12)


# ---- construction errors ------------------------------------------------------------


@pytest.mark.parametrize(
    "composition, density, message",
    [
        ({}, 1.0, COMPOSITION_MESSAGE),
        ({"Fe": 1.0}, 0.0, "invalid density: 0 g/cm³ (must be > 0)"),
        ({}, 0.0, "invalid density: 0 g/cm³ (must be > 0)"),
        ({"Fe": 1.0}, -2.5, "invalid density: -2.5 g/cm³ (must be > 0)"),
        ({"Fe": 1.0}, NAN, "invalid density: NaN g/cm³ (must be > 0)"),
        ({"Fe": 1.0}, INF, "invalid density: inf g/cm³ (must be > 0)"),
        ({"Fe": 1.0, "C": 0.0}, 7.87, COMPOSITION_MESSAGE),
        ({"Fe": -1.0}, 7.87, COMPOSITION_MESSAGE),
        ({"Fe": NAN}, 7.87, COMPOSITION_MESSAGE),
        ({"Fe": INF}, 7.87, COMPOSITION_MESSAGE),
    ],
    ids=["empty", "zero-density", "density-checked-first", "negative-density", "nan-density",
         "infinite-density", "zero-fraction", "negative-fraction", "nan-fraction",
         "infinite-fraction"],
)
def test_value_errors(composition, density, message):
    with pytest.raises(ValueError) as info:
        dc.Material(composition, density)
    assert str(info.value) == message
    assert info.value.__cause__ is None


class Exploding:
    def __float__(self):
        return 1 / 0


@pytest.mark.parametrize(
    "args, message",
    [
        (([("Fe", 1.0)], 7.87),
         "argument 'composition': 'list' object cannot be converted to 'dict'"),
        ((None, 7.87), "argument 'composition': 'NoneType' object cannot be converted to 'dict'"),
        (({"Fe": 1.0}, "7.87"), "argument 'density': must be real number, not str"),
        (({"Fe": 1.0}, 7.87, None),
         "argument 'fraction': 'NoneType' object cannot be converted to 'str'"),
        (({1: 1.0}, 7.87), "'int' object cannot be converted to 'str'"),
        (({b"Fe": 1.0}, 7.87), "'bytes' object cannot be converted to 'str'"),
        (({"Fe": "1.0"}, 7.87), "must be real number, not str"),
        (({"Fe": None}, 7.87), "must be real number, not NoneType"),
        # Arguments are converted before the dict is walked.
        (({1: 1.0}, "dense"), "argument 'density': must be real number, not str"),
    ],
    ids=["composition-list", "composition-none", "density-str", "explicit-none-fraction",
         "int-key", "bytes-key", "str-value", "none-value", "density-before-items"],
)
def test_type_errors(args, message):
    with pytest.raises(TypeError) as info:
        dc.Material(*args)
    assert str(info.value) == message


def test_value_conversion_error_of_its_own_propagates_unchanged():
    with pytest.raises(ZeroDivisionError):
        dc.Material({"Fe": Exploding()}, 7.87)


def test_dict_changed_during_conversion_is_reported():
    composition = {}

    class Shrinking:
        def __float__(self):
            composition.clear()
            return 1.0

    composition.update(Fe=Shrinking(), Ni=1.0)
    with pytest.raises(RuntimeError):
        dc.Material(composition, 8.0)


# ---- nuclide mass fractions --------------------------------------------------------

# Natural water by mass: the isotopic shares of H and O weighted by their masses.
WATER = {"H1": 0.111873, "H2": 0.0000257, "O16": 0.885695, "O17": 0.000359, "O18": 0.002048}


@pytest.mark.parametrize(
    "composition, fraction",
    [({"H2O": 1.0}, "mass"), ({"H": 2, "O": 1}, "atom"), ({"H2O": 7.0}, "mass")],
    ids=["formula-by-mass", "elements-by-atom", "fractions-need-not-sum-to-one"],
)
def test_water_resolves_to_natural_isotopes(composition, fraction):
    fractions = dc.Material(composition, 1.0, fraction).nuclide_mass_fractions()
    assert fractions.keys() == WATER.keys()
    for name, expected in WATER.items():
        assert fractions[name] == pytest.approx(expected, rel=2e-3), name
    assert math.fsum(fractions.values()) == pytest.approx(1.0, abs=1e-14)


def test_formula_by_mass_equals_elements_by_atom():
    by_formula = dc.Material({"H2O": 1.0}, 1.0).nuclide_mass_fractions()
    by_atoms = dc.Material({"H": 2, "O": 1}, 1.0, "atom").nuclide_mass_fractions()
    assert by_formula == pytest.approx(by_atoms, rel=1e-12)


def test_unnormalised_mass_fractions():
    fractions = dc.Material({"Fe": 3, "Ni": 1}, 8.0).nuclide_mass_fractions()
    assert element_share(fractions, "Fe") == pytest.approx(0.75, rel=1e-12)
    assert element_share(fractions, "Ni") == pytest.approx(0.25, rel=1e-12)


def test_result_is_a_new_dict_of_floats():
    material = water()
    first = material.nuclide_mass_fractions()
    first.clear()
    second = material.nuclide_mass_fractions()
    assert len(second) == 5 and all(type(v) is float for v in second.values())


@pytest.mark.parametrize(
    "composition, fraction, message",
    [
        ({"Xx": 1.0}, "mass", "unknown element: Xx"),
        ({"Fe": 1.0}, "Mass", COMPOSITION_MESSAGE),
        ({"Fe": 1.0}, "volume", COMPOSITION_MESSAGE),
    ],
    ids=["unknown-element-found-late", "fraction-type-case-sensitive", "volume-not-a-type"],
)
def test_resolution_errors(composition, fraction, message):
    material = dc.Material(composition, 1.0, fraction)  # accepted at construction
    with pytest.raises(ValueError) as info:
        material.nuclide_mass_fractions()
    assert str(info.value) == message
    assert info.value.__cause__ is None


# ---- mixing ---------------------------------------------------------------------------


def test_volume_mix_of_water_and_lead():
    mix = dc.Material.volume_mix(water(), 0.5, lead(), 0.5)
    assert mix.density == pytest.approx(6.175, rel=1e-14)
    assert mix.fraction == "mass"
    fractions = mix.nuclide_mass_fractions()
    assert element_share(fractions, "Pb") == pytest.approx(5.675 / 6.175, rel=1e-12)


def test_mass_mix_of_water_and_lead():
    mix = dc.Material.mass_mix(water(), 0.5, lead(), 0.5)
    assert mix.density == pytest.approx(1 / (0.5 / 1.0 + 0.5 / 11.35), rel=1e-14)
    assert element_share(mix.nuclide_mass_fractions(), "Pb") == pytest.approx(0.5, rel=1e-12)


@pytest.mark.parametrize("mix", [dc.Material.volume_mix, dc.Material.mass_mix])
def test_mixing_fractions_are_normalised(mix):
    halves = mix(water(), 0.5, lead(), 0.5)
    twos = mix(mat_a=water(), frac_a=2, mat_b=lead(), frac_b=2)
    assert twos.density == pytest.approx(halves.density, rel=1e-14)
    assert twos.composition == pytest.approx(halves.composition, rel=1e-12)


@pytest.mark.parametrize("mix", [dc.Material.volume_mix, dc.Material.mass_mix])
def test_mixing_leaves_its_inputs_unchanged(mix):
    a, b = water(), lead()
    before = repr(a), repr(b)
    mix(a, 0.3, b, 0.7)
    assert (repr(a), repr(b)) == before


def test_zero_mixing_fraction_is_accepted_then_refused_on_use():
    mix = dc.Material.volume_mix(water(), 1.0, lead(), 0.0)
    assert mix.composition["Pb208"] == 0.0
    with pytest.raises(ValueError, match="^invalid composition: fractions must be > 0$"):
        mix.nuclide_mass_fractions()


@pytest.mark.parametrize("mix", [dc.Material.volume_mix, dc.Material.mass_mix])
@pytest.mark.parametrize(
    "frac_a, frac_b",
    [(0.0, 0.0), (-0.5, 1.0), (1.0, -0.5), (NAN, 1.0), (1.0, INF)],
    ids=["both-zero", "negative-a", "negative-b", "nan", "infinite"],
)
def test_bad_mixing_fractions(mix, frac_a, frac_b):
    with pytest.raises(ValueError) as info:
        mix(water(), frac_a, lead(), frac_b)
    assert str(info.value) == COMPOSITION_MESSAGE


def test_mixing_resolves_both_inputs_first():
    unknown = dc.Material({"Xx": 1.0}, 1.0)
    with pytest.raises(ValueError, match="^unknown element: Xx$"):
        dc.Material.mass_mix(water(), 0.5, unknown, 0.5)


@pytest.mark.parametrize(
    "args, message",
    [
        ((dc.Layer(1.0), 0.5, lead(), 0.5),
         "argument 'mat_a': 'Layer' object cannot be converted to 'Material'"),
        ((water(), "half", lead(), 0.5), "argument 'frac_a': must be real number, not str"),
        ((water(), 0.5, {"Pb": 1.0}, 0.5),
         "argument 'mat_b': 'dict' object cannot be converted to 'Material'"),
        ((water(), 0.5, lead(), None), "argument 'frac_b': must be real number, not NoneType"),
        # Parameter order decides which fault is reported.
        ((None, "half", None, None),
         "argument 'mat_a': 'NoneType' object cannot be converted to 'Material'"),
    ],
    ids=["mat_a", "frac_a", "mat_b", "frac_b", "first-fault-wins"],
)
@pytest.mark.parametrize("mix", [dc.Material.volume_mix, dc.Material.mass_mix])
def test_mixing_type_errors(mix, args, message):
    with pytest.raises(TypeError) as info:
        mix(*args)
    assert str(info.value) == message


# ---- surrogate warning ------------------------------------------------------------

def surrogate_warnings(make):
    import warnings
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        made = make()
    return made, [w for w in caught if "surrogate neutron removal data" in str(w.message)]


@pytest.mark.parametrize("composition, warns", [
    ({"Ta": 1.0}, True),                 # Ta181: resonances, then a neighbour's evaluation
    ({"Pu239": 1.0}, True),              # no evaluation staged: resonances + surrogate
    ({"Fe56": 1.0}, False),              # evaluated
    ({"H2O": 1.0}, False),
    # 0.5 % of its mass on Mn55: below the 1 % threshold
    ({"Fe56": 0.995, "Mn55": 0.005}, False),
    ({"Fe56": 0.98, "Mn55": 0.02}, True),
])
def test_material_warns_once_when_it_rests_on_surrogate_rows(composition, warns):
    material, caught = surrogate_warnings(lambda: dc.Material(composition, 8.0))
    assert len(caught) == (1 if warns else 0)
    if warns:
        assert caught[0].category is UserWarning
        assert "docs/data.md" in str(caught[0].message)
    # calculations with it do not warn again
    layer = dc.Layer(5.0, material)
    _, again = surrogate_warnings(
        lambda: dc.calculate_transmission([layer], dc.Source("neutron", 1e6)))
    assert again == []


def test_mixes_warn_for_their_new_material():
    iron = dc.Material({"Fe56": 1.0}, 7.87)
    _, caught = surrogate_warnings(lambda: dc.Material.mass_mix(iron, 0.9, water(), 0.1))
    assert caught == []
    tantalum, _ = surrogate_warnings(lambda: dc.Material({"Ta": 1.0}, 16.6))
    _, caught = surrogate_warnings(lambda: dc.Material.volume_mix(iron, 0.5, tantalum, 0.5))
    assert len(caught) == 1


def test_a_warning_turned_error_leaves_no_material():
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            dc.Material({"Ta": 1.0}, 16.6)


def test_plutonium_239_and_uranium_233_compute():
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name, density in (("Pu239", 19.8), ("U233", 19.0)):
            material = dc.Material({name: 1}, density=density)
            assert material.nuclide_mass_fractions() == {name: 1.0}
            # 1 cm at thermal: e^(−N σ t) lies strictly between 0 and 1
            t = dc.calculate_neutron_transmission_fraction([dc.Layer(1.0, material)], 0.0253)
            assert 0.0 < t < 1.0
