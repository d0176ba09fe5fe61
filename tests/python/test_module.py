# The module frame: registry, class properties shared by every class, argument conventions.
import copy
import importlib
import pickle
import shutil
import subprocess
import sys
import weakref

import pytest

import dravik_core as dc


def sample_instances():
    iron = dc.Material({"Fe": 1.0}, 7.87)
    return {
        "Material": iron,
        "Layer": dc.Layer(1.0, iron),
        "Source": dc.Source("neutron", 1e6),
    }


CLASS_NAMES = ["Material", "Layer", "Source"]


# ---- module identity -----------------------------------------------------------------


REGISTRY = [
    "Material", "Layer", "CalcResult", "BuildupModel", "SecondaryGammaResult", "Source",
    "BuildupResult", "InterpolationResult", "BuildupFit", "Quantity", "WeightWindowPlan",
    "GridDiagnostics",
    "calculate_neutron_transmission_fraction", "calculate_photon_transmission_fraction",
    "calculate_neutron_uncollided_flux", "calculate_photon_uncollided_flux",
    "calculate_neutron_dose_rate", "calculate_photon_dose_rate",
    "calculate_secondary_photon_dose", "calculate_transmission", "calculate_flux",
    "calculate_dose", "build_radial_grid", "importance_at", "auto_energy_bounds",
    "build_weight_windows_maybe", "grid_diagnostics", "scan_thickness", "scan_energy",
]


def test_all_lists_twelve_classes_then_seventeen_functions_in_registry_order():
    assert dc.__all__ == REGISTRY
    assert type(dc.__all__) is list
    assert all(isinstance(getattr(dc, name), type) for name in REGISTRY[:12])
    assert not any(isinstance(getattr(dc, name), type) for name in REGISTRY[12:])


def test_module_docstring_is_empty_text():
    assert dc.__doc__ == ""


def test_importing_again_returns_the_same_module_and_types():
    saved = sys.modules.pop("dravik_core")
    try:
        again = importlib.import_module("dravik_core")
        assert again is saved
        assert again.Material is dc.Material
    finally:
        sys.modules["dravik_core"] = saved


def test_second_interpreter_cannot_load_the_module(tmp_path):
    pytest.importorskip("_testcapi")
    result = tmp_path / "result.txt"
    inner = (
        "import sys\n"
        f"sys.path[:0] = {sys.path!r}\n"
        "try:\n"
        "    import dravik_core\n"
        "    outcome = 'loaded'\n"
        "except ImportError as error:\n"
        "    outcome = 'ImportError: ' + str(error)\n"
        f"open({str(result)!r}, 'w').write(outcome)\n"
    )
    outer = f"import _testcapi, dravik_core\n_testcapi.run_in_subinterp({inner!r})\n"
    subprocess.run([sys.executable, "-c", outer], check=True)
    assert result.read_text().startswith("ImportError: ")


def test_shared_object_exports_only_the_init_function():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm not available")
    listing = subprocess.run(
        [nm, "-D", "--defined-only", dc.__file__], check=True, capture_output=True, text=True
    ).stdout
    symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert symbols == ["PyInit_dravik_core"]


# ---- properties shared by every class ----------------------------------------------


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_class_reports_builtins_as_its_module(name):
    cls = getattr(dc, name)
    assert cls.__module__ == "builtins"
    assert cls.__name__ == name
    assert cls.__qualname__ == name


@pytest.mark.parametrize(
    "name, signature",
    [
        ("Material", '(composition, density, fraction="mass")'),
        ("Layer", "(thickness, material=None)"),
        ("Source", "(particle, energy)"),
    ],
)
def test_class_text_signature(name, signature):
    cls = getattr(dc, name)
    assert cls.__text_signature__ == signature
    assert not cls.__doc__.startswith(name + "(")


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_class_cannot_be_subclassed(name):
    with pytest.raises(TypeError):
        type("Derived", (getattr(dc, name),), {})


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_instance_has_no_dict_and_takes_no_new_attributes(name):
    obj = sample_instances()[name]
    assert not hasattr(obj, "__dict__")
    with pytest.raises(AttributeError):
        obj.anything = 1


@pytest.mark.parametrize(
    "name, attribute",
    [("Material", "density"), ("Layer", "thickness"), ("Source", "particle")],
)
def test_properties_are_read_only(name, attribute):
    obj = sample_instances()[name]
    with pytest.raises(AttributeError):
        setattr(obj, attribute, 2.0)
    with pytest.raises(AttributeError):
        delattr(obj, attribute)


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_class_attributes_cannot_be_replaced(name):
    # The types are shared by the whole process; monkeypatching a property away
    # would defeat the read-only attributes.
    with pytest.raises(TypeError):
        setattr(getattr(dc, name), "extra", 1)


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_no_weak_references(name):
    with pytest.raises(TypeError):
        weakref.ref(sample_instances()[name])


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_equality_and_hash_are_identity(name):
    first, second = sample_instances()[name], sample_instances()[name]
    assert repr(first) == repr(second)
    assert first == first and first != second
    assert hash(first) != hash(second) or first is second
    assert len({first, second}) == 2


@pytest.mark.parametrize("name", CLASS_NAMES)
def test_str_is_repr(name):
    obj = sample_instances()[name]
    assert str(obj) == repr(obj)


@pytest.mark.parametrize("name", CLASS_NAMES)
@pytest.mark.parametrize("operation", [pickle.dumps, copy.copy, copy.deepcopy])
def test_no_pickling_or_copying(name, operation):
    with pytest.raises(TypeError):
        operation(sample_instances()[name])


# ---- argument conventions ------------------------------------------------------------


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: dc.Material({}, 1.0, "mass", 4), "Material() takes at most 3 arguments (4 given)"),
        (lambda: dc.Material({"Fe": 1}), "Material() missing required argument 'density' (pos 2)"),
        (lambda: dc.Material({"Fe": 1}, 1.0, foo=2),
         "'foo' is an invalid keyword argument for Material()"),
        (
            lambda: dc.Material({"Fe": 1}, 1.0, composition={}),
            "argument for Material() given by name ('composition') and position (1)",
        ),
        (lambda: dc.Layer(), "Layer() missing required argument 'thickness' (pos 1)"),
        (lambda: dc.Layer(1.0, None, 3), "Layer() takes at most 2 arguments (3 given)"),
        (lambda: dc.Source("neutron"), "Source() missing required argument 'energy' (pos 2)"),
        (
            lambda: dc.Material.mass_mix(1, 2, 3),
            "Material.mass_mix() missing required argument 'frac_b' (pos 4)",
        ),
        (
            lambda: dc.Material({"Fe": 1}, 1.0).nuclide_mass_fractions(1),
            "Material.nuclide_mass_fractions() takes no arguments (1 given)",
        ),
    ],
    ids=[
        "too-many-positional",
        "missing-required",
        "unknown-keyword",
        "given-twice",
        "layer-missing",
        "layer-too-many",
        "source-missing",
        "static-method-prefixed-by-class",
        "method-without-arguments",
    ],
)
def test_argument_count_errors_use_the_host_wording(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_wrapped_type_error_keeps_the_original_as_cause_and_context():
    with pytest.raises(TypeError) as info:
        dc.Layer("thick")
    error = info.value
    assert str(error) == "argument 'thickness': must be real number, not str"
    assert type(error.__cause__) is TypeError
    assert str(error.__cause__) == "must be real number, not str"
    assert error.__context__ is error.__cause__


def test_wrapping_ignores_the_exception_being_handled():
    try:
        raise KeyError("unrelated")
    except KeyError:
        with pytest.raises(TypeError) as info:
            dc.Layer("thick")
    assert type(info.value.__context__) is TypeError


class Number:
    """An object that takes part in the float protocol through __float__."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class Index:
    def __index__(self):
        return 3


class Exploding:
    def __float__(self):
        return 1 / 0


@pytest.mark.parametrize(
    "value, expected",
    [(2, 2.0), (True, 1.0), (2.5, 2.5), (Number(4.5), 4.5), (Index(), 3.0)],
    ids=["int", "bool", "float", "__float__", "__index__"],
)
def test_float_parameters_follow_the_host_float_protocol(value, expected):
    thickness = dc.Layer(value).thickness
    assert type(thickness) is float and thickness == expected


@pytest.mark.parametrize("value", ["1.0", b"1.0", None, [1.0]],
                         ids=["str", "bytes", "None", "list"])
def test_non_numbers_are_refused_with_the_argument_name(value):
    with pytest.raises(TypeError, match=r"^argument 'thickness': "):
        dc.Layer(value)


def test_own_float_conversion_errors_propagate_unchanged():
    with pytest.raises(ZeroDivisionError):
        dc.Layer(Exploding())
    with pytest.raises(ZeroDivisionError):
        dc.Material({"Fe": 1.0}, Exploding())


def test_int_too_large_for_a_double_is_an_overflow_not_a_type_error():
    with pytest.raises(OverflowError):
        dc.Layer(10**400)


@pytest.mark.parametrize("value", [b"atom", None, 1], ids=["bytes", "None", "int"])
def test_text_parameters_must_be_str(value):
    with pytest.raises(TypeError) as info:
        dc.Material({"Fe": 1.0}, 7.87, value)
    assert str(info.value) == (
        f"argument 'fraction': '{type(value).__name__}' object cannot be converted to 'str'"
    )
