# scan_thickness and scan_energy: every value is the scalar function's, bit for bit;
# any contiguous float64 buffer or sequence of floats goes in, array.array('d') comes out;
# errors are those of the scalar functions and of the scan's own arguments.
import array
import math
import struct

import pytest

import dravik_core as dc

WATER = dc.Material({"H2O": 1.0}, density=1.0)
STEEL = dc.Material({"Fe": 0.70, "Cr": 0.19, "Ni": 0.10, "Mn": 0.01}, density=7.9)
CONCRETE = dc.Material({"H": 0.01, "O": 0.53, "Si": 0.34, "Ca": 0.044, "Al": 0.034,
                        "Fe": 0.014, "Na": 0.016, "K": 0.013}, density=2.3)
LAYERS = [dc.Layer(30.0, CONCRETE), dc.Layer(5.0), dc.Layer(5.0, STEEL), dc.Layer(20.0, WATER)]
THICKNESSES = [1e-3, 0.5, 1.0, 2.0, 7.3, 33.0, 150.0]
TAYLOR = dc.BuildupModel.taylor(0.8, -0.1, 0.05)


def bits(x):
    return struct.pack("<d", x)


def with_thickness(layers, index, t):
    changed = list(layers)
    old = changed[index]
    changed[index] = dc.Layer(t, old.material) if old.has_material else dc.Layer(t)
    return changed


def scalar(layers, source, quantity, geometry, buildup):
    if quantity == "transmission":
        return dc.calculate_transmission(layers, source)
    if quantity == "flux":
        return dc.calculate_flux(layers, source, buildup).flux
    return dc.calculate_dose(layers, source, geometry, buildup).dose


SOURCES = [
    dc.Source("photon", 1.25e6),
    dc.Source("neutron", 2e6),
    dc.Source("photon", [(1e5 + i * 4.9e4, 1.0 + i % 3) for i in range(30)]),
    dc.Source("neutron", [(1e6, 0.3), (1.4e7, 0.7), (2.5e4, 0.1)]),
]
QUANTITIES = [("transmission", None, None), ("flux", None, None), ("flux", None, TAYLOR),
              ("dose", "AP", None), ("dose", "ROT", TAYLOR)]


@pytest.mark.parametrize("source", SOURCES, ids=repr)
@pytest.mark.parametrize("quantity, geometry, buildup", QUANTITIES)
@pytest.mark.parametrize("layer", [0, 1, 2, -1])
def test_thickness_scan_gives_the_scalar_bits(source, quantity, geometry, buildup, layer):
    got = dc.scan_thickness(LAYERS, source, layer, THICKNESSES, quantity, geometry, buildup)
    assert type(got) is array.array and got.typecode == "d"
    expected = [scalar(with_thickness(LAYERS, layer, t), source, quantity, geometry, buildup)
                for t in THICKNESSES]
    assert [bits(x) for x in got] == [bits(x) for x in expected]


@pytest.mark.parametrize("particle", ["neutron", "photon"])
@pytest.mark.parametrize("quantity, geometry, buildup", QUANTITIES)
def test_energy_scan_gives_the_scalar_bits(particle, quantity, geometry, buildup):
    energies = [2e4, 1e5, 6.6e5, 1.25e6, 2e6, 1e7]
    got = dc.scan_energy(LAYERS, particle, energies, quantity, geometry, buildup)
    expected = [scalar(LAYERS, dc.Source(particle, e), quantity, geometry, buildup)
                for e in energies]
    assert [bits(x) for x in got] == [bits(x) for x in expected]


def test_any_float64_buffer_or_float_sequence_goes_in():
    source = dc.Source("photon", 1e6)
    expected = dc.scan_thickness(LAYERS, source, 0, [1.0, 2.0, 3.0], "transmission")
    for values in (array.array("d", [1.0, 2.0, 3.0]), (1, 2.0, 3), memoryview(
            array.array("d", [1.0, 2.0, 3.0])), array.array("f", [1.0, 2.0, 3.0])):
        assert dc.scan_thickness(LAYERS, source, 0, values, "transmission") == expected


def test_numpy_arrays_in_and_out():
    np = pytest.importorskip("numpy")
    source = dc.Source("photon", 1e6)
    thickness = np.linspace(0.5, 50.0, 100)
    got = dc.scan_thickness(LAYERS, source, 0, thickness, "dose", "AP")
    view = np.asarray(got)
    assert view.dtype == np.float64 and view.shape == (100,)
    view[0] = -1.0  # a view of the result, not a copy
    assert got[0] == -1.0
    # A strided view is not contiguous: it is read as a sequence, with the same values.
    assert list(dc.scan_thickness(LAYERS, source, 0, thickness[::2], "flux")) == [
        dc.calculate_flux(with_thickness(LAYERS, 0, t), source).flux for t in thickness[::2]]


def test_the_input_is_left_unchanged_and_an_empty_scan_is_empty():
    values = array.array("d", [1.0, 2.0])
    dc.scan_thickness(LAYERS, dc.Source("photon", 1e6), 0, values, "transmission")
    assert values == array.array("d", [1.0, 2.0])
    assert dc.scan_thickness(LAYERS, dc.Source("photon", -1.0), 0, [], "flux") == array.array("d")
    assert dc.scan_energy(LAYERS, "photon", [], "flux") == array.array("d")


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: dc.scan_thickness(LAYERS, dc.Source("photon", 1e6), 0, [1.0, 0.0], "flux"),
         ValueError, "invalid layer thickness: 0 (must be > 0)"),
        (lambda: dc.scan_thickness(LAYERS, dc.Source("photon", 1e6), 0, [math.nan], "flux"),
         ValueError, "invalid layer thickness: NaN (must be > 0)"),
        (lambda: dc.scan_thickness(LAYERS, dc.Source("photon", 5e3), 0, [1.0], "dose", "AP"),
         ValueError, None),  # the scalar function's error, checked below
        (lambda: dc.scan_thickness(LAYERS, dc.Source("photon", 1e6), 4, [1.0], "flux"),
         IndexError, "layer index out of range"),
        (lambda: dc.scan_thickness(LAYERS, dc.Source("photon", 1e6), -5, [1.0], "flux"),
         IndexError, "layer index out of range"),
        (lambda: dc.scan_thickness(LAYERS, dc.Source("photon", 1e6), 1.0, [1.0], "flux"),
         TypeError, "argument 'layer': 'float' object cannot be converted to 'int'"),
        (lambda: dc.scan_thickness(LAYERS, dc.Source("photon", 1e6), 0, "1.0", "flux"),
         TypeError, "argument 'thickness_cm': expected a float64 array or a sequence of floats,"
                    " got str"),
        (lambda: dc.scan_thickness(LAYERS, dc.Source("photon", 1e6), 0, [1.0], "Flux"),
         ValueError, 'invalid quantity "Flux": must be one of ["transmission", "flux", "dose"]'),
        (lambda: dc.scan_thickness(LAYERS, dc.Source("photon", 1e6), 0, [1.0], "dose"),
         ValueError, 'quantity "dose" needs a geometry'),
        (lambda: dc.scan_thickness(LAYERS, dc.Source("photon", 1e6), 0, [1.0], "dose", "ap"),
         ValueError, 'invalid geometry "ap": must be one of ["AP", "PA", "RLAT", "LLAT", "ROT",'
                     ' "ISO"]'),
        (lambda: dc.scan_thickness(LAYERS, dc.Source("photon", 1e6), 0, [1.0], "flux", "AP"),
         ValueError, 'a geometry is given for quantity "dose" only'),
        (lambda: dc.scan_thickness(LAYERS, dc.Source("photon", 1e6), 0, [1.0], "transmission",
                                   buildup=TAYLOR),
         ValueError, 'quantity "transmission" takes no build-up'),
        (lambda: dc.scan_energy(LAYERS, "photon", [1e6, 0.0], "flux"),
         ValueError, "invalid energy: 0 eV (must be > 0)"),
        (lambda: dc.scan_energy(LAYERS, "proton", [1e6], "flux"),
         ValueError, "particle must be 'neutron' or 'photon', got 'proton'"),
        (lambda: dc.scan_energy(LAYERS, "neutron", [1e6], "flux", buildup=1.0),
         TypeError, "buildup must be BuildupModel, BuildupResult, or InterpolationResult"),
    ],
)
def test_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    if message is not None:
        assert str(raised.value) == message


def test_a_failing_scan_raises_what_the_scalar_function_raises():
    cases = [
        (dc.Source("photon", 5e3), "dose", "AP"),  # below the dose grid
        (dc.Source("neutron", 2.5e7), "flux", None),  # above the removal data
        (dc.Source("photon", [(1e6, 1.0), (-1.0, 1.0)]), "flux", None),
        (dc.Source("photon", [(1e6, 0.0)]), "transmission", None),
    ]
    for source, quantity, geometry in cases:
        with pytest.raises(ValueError) as scalar_error:
            scalar(LAYERS, source, quantity, geometry, None)
        with pytest.raises(ValueError) as scan_error:
            dc.scan_thickness(LAYERS, source, 2, [1.0, 2.0], quantity, geometry)
        assert str(scan_error.value) == str(scalar_error.value)


# Build-up that the fast sums cannot form from τ alone (G-P), and a Taylor factor that
# overflows where nothing arrives (flux 0, not NaN): the scalar function's bits still.
CO60 = dc.Source("photon", [(1173228.0, 0.9985), (1332492.0, 0.999826)])
LEAD = dc.Material({"Pb": 1.0}, density=11.35)
OVERFLOWING = dc.BuildupModel.taylor(10.0, -0.1, 0.05)


@pytest.mark.parametrize("layers, source, buildup", [
    ([dc.Layer(5.0, LEAD), dc.Layer(30.0, CONCRETE)], CO60, dc.BuildupModel.for_layers()),
    ([dc.Layer(5.0, LEAD), dc.Layer(30.0, CONCRETE)], dc.Source("photon", 1.25e6),
     dc.BuildupModel.for_material("concrete")),
    ([dc.Layer(10.0, STEEL)], dc.Source("photon", 1e4), OVERFLOWING),
    ([dc.Layer(10.0, STEEL)], dc.Source("photon", [(1e4, 1.0), (2e4, 1.0)]), OVERFLOWING),
], ids=["gp-spectrum", "gp-mono", "taylor-overflow", "taylor-overflow-lines"])
def test_scans_with_buildup_beyond_tau(layers, source, buildup):
    thicknesses = [1.0, 10.0, 30.0]
    got = dc.scan_thickness(layers, source, -1, thicknesses, "dose", "AP", buildup)
    expected = [scalar(with_thickness(layers, -1, t), source, "dose", "AP", buildup)
                for t in thicknesses]
    assert [bits(x) for x in got] == [bits(x) for x in expected]
    assert not any(math.isnan(x) for x in got)


def test_a_gp_spectrum_is_the_weighted_sum_of_its_lines_on_every_call():
    # The second call of a spectrum is served from the memo of its lines: it must give the
    # G-P factor of each line's own energy and depth, as the first call does.
    layers = [dc.Layer(5.0, LEAD), dc.Layer(30.0, CONCRETE)]
    gp = dc.BuildupModel.for_layers()
    lines = [(1173228.0, 0.9985), (1332492.0, 0.999826)]
    total = sum(w for _, w in lines)
    by_line = sum(w / total * dc.calculate_dose(layers, dc.Source("photon", e), "AP", gp).dose
                  for e, w in lines)
    for _ in range(3):
        assert dc.calculate_dose(layers, CO60, "AP", gp).dose == pytest.approx(by_line, rel=1e-12)
