# Layer and Source: construction, checks, attributes, reprs and docstrings.
import collections

import pytest

import dravik_core as dc

NAN = float("nan")
INF = float("inf")


def iron():
    return dc.Material({"Fe": 1.0}, 7.87)


# ---- docstrings -------------------------------------------------------------------


@pytest.mark.parametrize(
    "cls, doc",
    [
        (dc.Layer,
         "A spherical shell layer with thickness (cm) and optional material.\n\nLayers stack "
         "outward from the source. A layer with no material is void.\n\nArgs:\n    thickness: "
         "Layer thickness in cm.\n    material: Material filling the layer, or None for a void "
         "layer."),
        (dc.Source,
         "A radiation source with particle type and energy (eV).\n\nArgs:\n    particle: "
         "\"neutron\" or \"photon\".\n    energy: Energy in eV (float), or list of (energy_eV, "
         "weight) tuples for a spectrum."),
    ],
    ids=["Layer", "Source"],
)
def test_class_docstrings(cls, doc):
    assert cls.__doc__ == doc


@pytest.mark.parametrize(
    "cls, attribute, doc",
    [
        (dc.Layer, "thickness", "Get the layer thickness in cm."),
        (dc.Layer, "has_material", "Check if this layer has a material (False = void)."),
        (dc.Layer, "material", "Get the material (None for void layers)."),
        (dc.Source, "particle", "Get the particle type (\"neutron\" or \"photon\")."),
        (dc.Source, "energy",
         "Get the energy specification (eV).\n\nReturns a float (eV) for monoenergetic, or list "
         "of (energy_eV, weight) for a spectrum."),
    ],
)
def test_property_docstrings(cls, attribute, doc):
    assert getattr(cls, attribute).__doc__ == doc


# ---- Layer ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "layer",
    [lambda: dc.Layer(5.0), lambda: dc.Layer(5.0, None),
     lambda: dc.Layer(material=None, thickness=5)],
    ids=["thickness-alone", "explicit-none", "keywords"],
)
def test_void_layer(layer):
    layer = layer()
    assert layer.has_material is False
    assert layer.material is None
    assert layer.thickness == 5.0
    assert repr(layer) == "Layer(thickness=5, void)"


def test_layer_with_material():
    layer = dc.Layer(2.5, iron())
    assert layer.has_material is True
    assert repr(layer) == "Layer(thickness=2.5, material=...)"
    first, second = layer.material, layer.material
    assert first is not second
    assert repr(first) == repr(second) == repr(iron())


def test_layer_keeps_its_own_copy_of_the_material():
    material = iron()
    layer = dc.Layer(1.0, material)
    assert layer.material is not material
    assert layer.material.composition == {"Fe": 1.0}


@pytest.mark.parametrize(
    "thickness, text",
    [(1e-7, "0.0000001"), (1e6, "1000000"), (0.25, "0.25"), (2, "2")],
)
def test_thickness_in_plain_rendering(thickness, text):
    assert repr(dc.Layer(thickness)) == f"Layer(thickness={text}, void)"


@pytest.mark.parametrize(
    "thickness, message",
    [
        (0.0, "invalid layer thickness: 0 (must be > 0)"),
        (-0.0, "invalid layer thickness: -0 (must be > 0)"),
        (-1.0, "invalid layer thickness: -1 (must be > 0)"),
        # A NaN thickness would make every distance and attenuation NaN; an infinite
        # one gives 0 x inf for a non-attenuating material and an unbounded mesh.
        (NAN, "invalid layer thickness: NaN (must be > 0)"),
        (INF, "invalid layer thickness: inf (must be > 0)"),
        (-INF, "invalid layer thickness: -inf (must be > 0)"),
    ],
    ids=["zero", "negative-zero", "negative", "nan", "infinite", "minus-infinite"],
)
def test_bad_thickness(thickness, message):
    with pytest.raises(ValueError) as info:
        dc.Layer(thickness, iron())
    assert str(info.value) == message


@pytest.mark.parametrize(
    "args, message",
    [
        (("5",), "argument 'thickness': must be real number, not str"),
        ((5.0, "Fe"), "argument 'material': 'str' object cannot be converted to 'Material'"),
        ((5.0, {"Fe": 1.0}),
         "argument 'material': 'dict' object cannot be converted to 'Material'"),
        # The material is converted before the thickness is checked.
        ((0.0, "Fe"), "argument 'material': 'str' object cannot be converted to 'Material'"),
    ],
    ids=["thickness-str", "material-str", "material-dict", "material-before-thickness-check"],
)
def test_layer_type_errors(args, message):
    with pytest.raises(TypeError) as info:
        dc.Layer(*args)
    assert str(info.value) == message


def test_layer_is_not_a_material():
    with pytest.raises(TypeError, match="'Layer' object cannot be converted to 'Material'"):
        dc.Layer(1.0, dc.Layer(1.0))


# ---- Source ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "particle, energy, text",
    [
        ("neutron", 14.1e6, "Source(particle='neutron', energy=14100000 eV)"),
        ("neutron", 0.0253, "Source(particle='neutron', energy=0 eV)"),
        ("photon", 2.5, "Source(particle='photon', energy=2 eV)"),
        ("photon", 1000000.4, "Source(particle='photon', energy=1000000 eV)"),
        ("photon", [(1e6, 0.5), (2e6, 0.5)], "Source(particle='photon', energy=2 lines)"),
        ("neutron", [], "Source(particle='neutron', energy=0 lines)"),
    ],
    ids=["fusion-neutron", "thermal-rounds-to-zero", "tie-to-even", "rounded-down",
         "two-lines", "empty-spectrum"],
)
def test_source_repr(particle, energy, text):
    assert repr(dc.Source(particle, energy)) == text


def test_monoenergetic_energy_is_a_float():
    source = dc.Source("neutron", 14_100_000)
    assert source.particle == "neutron"
    assert type(source.energy) is float and source.energy == 14.1e6


def test_spectrum_energy_is_a_new_list_of_float_tuples():
    source = dc.Source(particle="photon", energy=[(1e6, 0.5), (2000000, 1)])
    assert source.particle == "photon"
    energy = source.energy
    assert energy == [(1000000.0, 0.5), (2000000.0, 1.0)]
    assert all(type(line) is tuple and all(type(x) is float for x in line) for line in energy)
    energy.append((3e6, 1.0))
    assert len(source.energy) == 2 and source.energy is not source.energy


Line = collections.namedtuple("Line", "energy weight")


class Number:
    def __float__(self):
        return 6e5


@pytest.mark.parametrize(
    "energy, expected",
    [
        (((1e6, 1.0), (2e6, 3.0)), [(1e6, 1.0), (2e6, 3.0)]),
        ([Line(1e6, 2.0)], [(1e6, 2.0)]),
        ([(Number(), True)], [(6e5, 1.0)]),
        # Lines are kept as given: order, duplicates and signs are the calculation's business.
        ([(2e6, 1.0), (1e6, -1.0), (2e6, 1.0)], [(2e6, 1.0), (1e6, -1.0), (2e6, 1.0)]),
    ],
    ids=["tuple-of-tuples", "tuple-subclass-lines", "float-protocol-inside-lines",
         "stored-unchanged"],
)
def test_spectrum_shapes_accepted(energy, expected):
    assert dc.Source("photon", energy).energy == expected


@pytest.mark.parametrize(
    "energy",
    [
        [[1e6, 1.0]],
        "1e6",
        b"\x01",
        [(1e6, 1.0, 2.0)],
        [(1e6,)],
        [(1e6, "one")],
        [(1e6, 1.0), 1e6],
        {1e6: 1.0},
        None,
        (line for line in [(1e6, 1.0)]),
    ],
    ids=["list-of-lists", "str", "bytes", "three-tuple", "one-tuple", "str-weight", "mixed",
         "dict", "None", "generator"],
)
def test_energy_shape_refused(energy):
    with pytest.raises(TypeError) as info:
        dc.Source("neutron", energy)
    assert str(info.value) == "energy must be a float or list of (energy_eV, weight) tuples"


@pytest.mark.parametrize("energy", [0.0, -1e6, NAN, []], ids=["zero", "negative", "nan", "empty"])
def test_energy_values_are_not_checked_here(energy):
    dc.Source("neutron", energy)


class Exploding:
    def __float__(self):
        return 1 / 0


@pytest.mark.parametrize(
    "energy", [Exploding(), [(1e6, Exploding())], 10**400],
    ids=["own-float-raises", "line-float-raises", "int-too-large"],
)
def test_energy_conversion_failures_other_than_type_errors_propagate(energy):
    # Only a TypeError means "not this shape"; other failures are the caller's to see.
    with pytest.raises((ZeroDivisionError, OverflowError)):
        dc.Source("neutron", energy)


@pytest.mark.parametrize(
    "particle, message",
    [
        ("Neutron", "particle must be 'neutron' or 'photon', got 'Neutron'"),
        (" photon", "particle must be 'neutron' or 'photon', got ' photon'"),
        ("gamma", "particle must be 'neutron' or 'photon', got 'gamma'"),
        ("", "particle must be 'neutron' or 'photon', got ''"),
    ],
    ids=["capitalised", "not-trimmed", "other-word", "empty"],
)
def test_bad_particle(particle, message):
    with pytest.raises(ValueError) as info:
        dc.Source(particle, 1e6)
    assert str(info.value) == message


def test_particle_is_checked_before_the_energy():
    with pytest.raises(ValueError, match="^particle must be"):
        dc.Source("gamma", "not an energy")


@pytest.mark.parametrize(
    "particle, message",
    [
        (b"neutron", "argument 'particle': 'bytes' object cannot be converted to 'str'"),
        (None, "argument 'particle': 'NoneType' object cannot be converted to 'str'"),
        (1, "argument 'particle': 'int' object cannot be converted to 'str'"),
    ],
    ids=["bytes", "None", "int"],
)
def test_particle_must_be_str(particle, message):
    with pytest.raises(TypeError) as info:
        dc.Source(particle, 1e6)
    assert str(info.value) == message
