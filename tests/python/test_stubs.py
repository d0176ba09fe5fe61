# The type stubs (src/python/dravik_core.pyi) against the compiled module: same names,
# same parameters and defaults, same properties and setters, same docstrings, value types
# that match the annotations; and mypy --strict over the stubs and the examples.
import array
import ast
import inspect
import pathlib
import subprocess

import pytest

import dravik_core as dc

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB_PATH = ROOT / "src" / "python" / "dravik_core.pyi"
STUB = ast.parse(STUB_PATH.read_text(encoding="utf-8"))
# mypy comes from Debian and runs under Debian's interpreter, whatever runs pytest.
MYPY_PYTHON = "/usr/bin/python3"


# ---- reading the stub ------------------------------------------------------------------


def stub_defs(body):
    """Public classes and functions of a stub body, name -> ast node."""
    return {node.name: node for node in body
            if isinstance(node, (ast.ClassDef, ast.FunctionDef)) and not node.name.startswith("_")}


def decorator_names(node):
    return {ast.unparse(d) for d in node.decorator_list}


def stub_members(class_node):
    """name -> (kind, node, has_setter) for the members of a stub class."""
    members = {}
    for node in class_node.body:
        if not isinstance(node, ast.FunctionDef):
            continue
        decorators = decorator_names(node)
        if f"{node.name}.setter" in decorators:
            kind, getter, _ = members[node.name]
            members[node.name] = (kind, getter, True)
        elif "property" in decorators:
            members[node.name] = ("property", node, False)
        elif "staticmethod" in decorators:
            members[node.name] = ("static", node, False)
        else:
            members[node.name] = ("method", node, False)
    return members


def stub_parameters(func, drop_self=False):
    """The stub's parameters as (name, kind, default), default None when absent."""
    args = func.args
    positional = args.posonlyargs + args.args
    defaults = [inspect.Parameter.empty] * (len(positional) - len(args.defaults))
    defaults += [ast.literal_eval(d) for d in args.defaults]
    params = [(a.arg, "positional", d) for a, d in zip(positional, defaults)]
    if args.vararg:
        params.append((args.vararg.arg, "*args", inspect.Parameter.empty))
    for a, d in zip(args.kwonlyargs, args.kw_defaults):
        params.append((a.arg, "keyword", inspect.Parameter.empty if d is None
                       else ast.literal_eval(d)))
    if args.kwarg:
        params.append((args.kwarg.arg, "**kwargs", inspect.Parameter.empty))
    return params[1:] if drop_self else params


KINDS = {
    inspect.Parameter.POSITIONAL_ONLY: "positional",
    inspect.Parameter.POSITIONAL_OR_KEYWORD: "positional",
    inspect.Parameter.VAR_POSITIONAL: "*args",
    inspect.Parameter.KEYWORD_ONLY: "keyword",
    inspect.Parameter.VAR_KEYWORD: "**kwargs",
}


def runtime_parameters(obj):
    """The module's parameters from its text signature, as (name, kind, default)."""
    assert obj.__text_signature__, f"{obj!r} has no text signature"
    return [(p.name, KINDS[p.kind], p.default)
            for p in inspect.signature(obj).parameters.values()]


def runtime_members(cls):
    members = {}
    for name, attr in vars(cls).items():
        if name.startswith("__"):
            continue
        if inspect.isgetsetdescriptor(attr) or inspect.ismemberdescriptor(attr):
            members[name] = "property"
        elif isinstance(attr, staticmethod):
            members[name] = "static"
        else:
            members[name] = "method"
    return members


STUB_DEFS = stub_defs(STUB.body)
STUB_CLASSES = sorted(n for n, node in STUB_DEFS.items() if isinstance(node, ast.ClassDef))
STUB_FUNCTIONS = sorted(n for n, node in STUB_DEFS.items() if isinstance(node, ast.FunctionDef))
STUB_ALIASES = {node.target.id: node.value for node in STUB.body
                if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name)}
# TypedDicts of the stub: name -> {key: annotation}.
STUB_TYPED_DICTS = {
    node.name: {f.target.id: f.annotation for f in node.body if isinstance(f, ast.AnnAssign)}
    for node in STUB.body
    if isinstance(node, ast.ClassDef) and [ast.unparse(b) for b in node.bases] == ["TypedDict"]}


def stub_all():
    for node in STUB.body:
        if isinstance(node, ast.Assign) and [ast.unparse(t) for t in node.targets] == ["__all__"]:
            return ast.literal_eval(node.value)
    return None


def runtime_class(name):
    cls = getattr(dc, name, None)
    if cls is None:
        pytest.fail(f"the stub declares {name}, the module has no such class")
    return cls


def same_doc(runtime_doc, stub_node):
    expected = inspect.cleandoc(runtime_doc) if runtime_doc else None
    return ast.get_docstring(stub_node) == expected


# ---- names -----------------------------------------------------------------------------


def test_stub_all_equals_module_all():
    assert stub_all() == dc.__all__


def test_stub_defines_exactly_the_public_names():
    assert sorted(STUB_DEFS) == sorted(dc.__all__)


def test_module_exposes_nothing_public_outside_all():
    public = {n for n in dir(dc) if not n.startswith("_")}
    assert public == set(dc.__all__)


# ---- functions -------------------------------------------------------------------------


@pytest.mark.parametrize("name", STUB_FUNCTIONS)
def test_function_parameters_match_text_signature(name):
    func = getattr(dc, name, None)
    assert func is not None, f"the stub declares {name}, the module does not"
    assert stub_parameters(STUB_DEFS[name]) == runtime_parameters(func)


@pytest.mark.parametrize("name", STUB_FUNCTIONS)
def test_function_docstring_matches(name):
    assert same_doc(getattr(dc, name).__doc__, STUB_DEFS[name])


# ---- classes ---------------------------------------------------------------------------


@pytest.mark.parametrize("name", STUB_CLASSES)
def test_class_is_final_and_documented_like_the_module(name):
    cls = runtime_class(name)
    assert "final" in decorator_names(STUB_DEFS[name])  # the module's types refuse subclasses
    assert same_doc(cls.__doc__, STUB_DEFS[name])


@pytest.mark.parametrize("name", STUB_CLASSES)
def test_constructor_matches_text_signature(name):
    cls = runtime_class(name)
    init = stub_members(STUB_DEFS[name]).get("__init__")
    if cls.__text_signature__ is None:
        assert init is None, f"{name} has no constructor, the stub declares one"
    else:
        assert init is not None, f"{name} has a constructor, the stub declares none"
        assert stub_parameters(init[1], drop_self=True) == runtime_parameters(cls)


@pytest.mark.parametrize("name", STUB_CLASSES)
def test_members_have_the_same_names_and_kinds(name):
    stub = {n: kind for n, (kind, _, _) in stub_members(STUB_DEFS[name]).items()
            if n != "__init__"}
    assert stub == runtime_members(runtime_class(name))


@pytest.mark.parametrize("name", STUB_CLASSES)
def test_method_parameters_and_docstrings_match(name):
    cls = runtime_class(name)
    for member, (kind, node, _) in stub_members(STUB_DEFS[name]).items():
        if member == "__init__" or kind == "property" or not hasattr(cls, member):
            continue
        attr = getattr(cls, member)
        assert stub_parameters(node) == runtime_parameters(attr), f"{name}.{member}"
        assert same_doc(attr.__doc__, node), f"{name}.{member} docstring"


# ---- properties on real instances ------------------------------------------------------


def make_instances():
    """One instance of every class, made the way a user makes them."""
    water = dc.Material({"H2O": 1.0}, 1.0)
    concrete = dc.Material({"H": 0.01, "O": 0.53, "Si": 0.34, "Ca": 0.12}, 2.3)
    layers = [dc.Layer(10.0, water), dc.Layer(2.0)]
    photon = dc.Source("photon", [(1.17e6, 1.0), (1.33e6, 1.0)])
    neutron = dc.Source("neutron", 2e6)
    results = []
    for buildup in (1.5, 2.5):
        result = dc.BuildupResult()
        result.mc = {"flux-photon": 1e-5 * buildup}
        result.mc_std_dev = {"flux-photon": 1e-7}
        result.pk = {"flux-photon": 1e-5}
        result.buildup = {"flux-photon": buildup}
        results.append(result)
    fit = dc.BuildupFit([{"t": 1.0}, {"t": 2.0}], results)
    flux = dc.Quantity.flux()
    thick = [dc.Layer(200.0, concrete)]
    plan = dc.build_weight_windows_maybe(thick, neutron, flux, "neutron")
    grid = dc.build_radial_grid(thick, neutron, flux)
    return {
        "Material": water,
        "Layer": layers[0],
        "CalcResult": dc.calculate_dose(layers, photon, "AP"),
        "BuildupModel": dc.BuildupModel.linear(0.5),
        "SecondaryGammaResult": dc.calculate_secondary_photon_dose(layers, neutron, "AP"),
        "Source": photon,
        "BuildupResult": results[0],
        "InterpolationResult": fit.interpolate(t=1.5),
        "BuildupFit": fit,
        "Quantity": flux,
        "WeightWindowPlan": plan,
        "GridDiagnostics": dc.grid_diagnostics(grid, thick),
    }


@pytest.fixture(scope="module")
def instances():
    return make_instances()


def conforms(value, annotation):
    """Whether a runtime value fits a stub annotation (the forms the stub uses)."""
    if isinstance(annotation, ast.Name) and annotation.id in STUB_ALIASES:
        return conforms(value, STUB_ALIASES[annotation.id])
    if isinstance(annotation, ast.Name) and annotation.id in STUB_TYPED_DICTS:
        fields = STUB_TYPED_DICTS[annotation.id]
        return (isinstance(value, dict) and list(value) == list(fields)
                and all(conforms(value[k], a) for k, a in fields.items()))
    if isinstance(annotation, ast.BinOp) and isinstance(annotation.op, ast.BitOr):
        return conforms(value, annotation.left) or conforms(value, annotation.right)
    if isinstance(annotation, ast.Constant) and annotation.value is None:
        return value is None
    if isinstance(annotation, ast.Name):
        expected = {"float": float, "int": int, "bool": bool, "str": str}.get(annotation.id)
        if expected is not None:
            return type(value) is expected  # no int for float: the module returns floats
        return type(value).__name__ == annotation.id
    assert isinstance(annotation, ast.Subscript), ast.unparse(annotation)
    origin = ast.unparse(annotation.value)
    args = annotation.slice.elts if isinstance(annotation.slice, ast.Tuple) else [annotation.slice]
    if origin == "Literal":
        return value in [ast.literal_eval(a) for a in args]
    if origin in ("list", "Sequence"):
        return isinstance(value, list) and all(conforms(v, args[0]) for v in value)
    if origin == "array.array":  # the scans' float64 arrays
        return isinstance(value, array.array) and value.typecode == "d" and args[0].id == "float"
    if origin == "dict":
        return isinstance(value, dict) and all(
            conforms(k, args[0]) and conforms(v, args[1]) for k, v in value.items())
    if origin == "tuple":
        return (isinstance(value, tuple) and len(value) == len(args)
                and all(conforms(v, a) for v, a in zip(value, args)))
    raise AssertionError(f"annotation form not handled: {ast.unparse(annotation)}")


@pytest.mark.parametrize("name", STUB_CLASSES)
def test_property_values_fit_their_annotations(name, instances):
    obj = instances[name]
    for member, (kind, node, _) in stub_members(STUB_DEFS[name]).items():
        if kind == "property":
            value = getattr(obj, member)
            assert conforms(value, node.returns), \
                f"{name}.{member} = {value!r} does not fit {ast.unparse(node.returns)}"


@pytest.mark.parametrize("name", STUB_CLASSES)
def test_setters_in_the_stub_are_the_writable_properties(name, instances):
    obj = instances[name]
    for member, (kind, _, has_setter) in stub_members(STUB_DEFS[name]).items():
        if kind != "property":
            continue
        try:
            setattr(obj, member, getattr(obj, member))  # writes back what it read
            writable = True
        except AttributeError:
            writable = False
        assert writable == has_setter, f"{name}.{member}"


def sample_calls(objs, tmp):
    """One call of every function and method, by qualified name, on the sample instances."""
    water, layer = objs["Material"], objs["Layer"]
    photon, neutron = objs["Source"], dc.Source("neutron", 2e6)
    thick = [dc.Layer(200.0, dc.Material({"H2O": 1.0}, 1.0))]
    flux, model = objs["Quantity"], objs["BuildupModel"]
    result = objs["BuildupResult"]
    saved = tmp / "results.json"
    return {
        "Material.nuclide_mass_fractions": lambda: water.nuclide_mass_fractions(),
        "Material.mass_mix": lambda: dc.Material.mass_mix(water, 0.5, water, 0.5),
        "Material.volume_mix": lambda: dc.Material.volume_mix(water, 0.5, water, 0.5),
        "CalcResult.scale": lambda: objs["CalcResult"].scale(2.0),
        "BuildupModel.none": dc.BuildupModel.none,
        "BuildupModel.linear": lambda: dc.BuildupModel.linear(0.1),
        "BuildupModel.polynomial": lambda: dc.BuildupModel.polynomial([0.1, 0.01]),
        "BuildupModel.taylor": lambda: dc.BuildupModel.taylor(10.0, -0.1, 0.03),
        "BuildupModel.constant": lambda: dc.BuildupModel.constant(2.0),
        "BuildupModel.geometric_progression":
            lambda: dc.BuildupModel.geometric_progression(2.1, 1.4, -0.09, 14.2, 0.04),
        "BuildupModel.for_material": lambda: dc.BuildupModel.for_material("water"),
        "BuildupModel.for_layers": lambda: dc.BuildupModel.for_layers(),
        "SecondaryGammaResult.scale": lambda: objs["SecondaryGammaResult"].scale(2.0),
        "BuildupResult.scale": lambda: result.scale(2.0),
        "BuildupResult.to_dict": lambda: result.to_dict(),
        "BuildupResult.from_dict": lambda: dc.BuildupResult.from_dict(result.to_dict()),
        "BuildupResult.synthesize_dose_totals": lambda: result.synthesize_dose_totals(),
        "BuildupResult.save": lambda: dc.BuildupResult.save([result], saved),
        "BuildupResult.load": lambda: (dc.BuildupResult.save([result], str(saved)),
                                       dc.BuildupResult.load(saved))[1],
        "BuildupFit.interpolate": lambda: objs["BuildupFit"].interpolate(t=1.2, warn=False),
        "Quantity.flux": dc.Quantity.flux,
        "Quantity.dose": lambda: dc.Quantity.dose("AP"),
        "Quantity.secondary_photon_dose": lambda: dc.Quantity.secondary_photon_dose("ISO"),
        "calculate_neutron_transmission_fraction":
            lambda: dc.calculate_neutron_transmission_fraction([layer], 2e6),
        "calculate_photon_transmission_fraction":
            lambda: dc.calculate_photon_transmission_fraction([layer], [(1e6, 1.0)]),
        "calculate_neutron_uncollided_flux":
            lambda: dc.calculate_neutron_uncollided_flux([layer], 2e6, model),
        "calculate_photon_uncollided_flux":
            lambda: dc.calculate_photon_uncollided_flux([layer], 1e6),
        "calculate_neutron_dose_rate": lambda: dc.calculate_neutron_dose_rate([layer], 2e6, "PA"),
        "calculate_photon_dose_rate":
            lambda: dc.calculate_photon_dose_rate([layer], 1e6, "ISO", model),
        "calculate_secondary_photon_dose":
            lambda: dc.calculate_secondary_photon_dose([layer], neutron, "ROT", model),
        "calculate_transmission": lambda: dc.calculate_transmission([layer], photon),
        "calculate_flux": lambda: dc.calculate_flux([layer], photon, objs["InterpolationResult"]),
        "calculate_dose": lambda: dc.calculate_dose([layer], photon, "AP", model),
        "build_radial_grid": lambda: dc.build_radial_grid(thick, neutron, flux),
        "importance_at": lambda: dc.importance_at(thick, neutron, flux, 50.0),
        "auto_energy_bounds": lambda: dc.auto_energy_bounds(neutron, "photon"),
        "build_weight_windows_maybe": lambda: dc.build_weight_windows_maybe(
            [dc.Layer(1.0)], neutron, flux, "neutron"),
        "grid_diagnostics": lambda: dc.grid_diagnostics([0.0, 1.0, 3.0], thick),
        "scan_thickness": lambda: dc.scan_thickness([layer], photon, 0, [1.0, 2.0], "dose", "AP"),
        "scan_energy": lambda: dc.scan_energy([layer], "neutron", [1e6, 2e6], "flux", None, model),
    }


STUB_CALLABLES = sorted(
    [n for n in STUB_FUNCTIONS]
    + [f"{c}.{m}" for c in STUB_CLASSES for m, (kind, _, _) in stub_members(STUB_DEFS[c]).items()
       if kind != "property" and m != "__init__"])


def stub_callable(qualified):
    class_name, _, member = qualified.rpartition(".")
    return stub_members(STUB_DEFS[class_name])[member][1] if class_name else STUB_DEFS[member]


@pytest.mark.parametrize("qualified", STUB_CALLABLES)
def test_return_values_fit_their_annotations(qualified, instances, tmp_path):
    calls = sample_calls(instances, tmp_path)
    assert qualified in calls, f"add a sample call of {qualified} to sample_calls"
    value = calls[qualified]()
    annotation = stub_callable(qualified).returns
    assert conforms(value, annotation), f"{qualified}() = {value!r} does not fit " \
                                        f"{ast.unparse(annotation)}"


def test_a_spectrum_source_energy_fits_while_a_mono_one_does_too():
    energy = STUB_DEFS["Source"].body
    annotation = next(n.returns for n in energy
                      if isinstance(n, ast.FunctionDef) and n.name == "energy")
    assert conforms(dc.Source("neutron", 14.1e6).energy, annotation)
    assert conforms(dc.Source("photon", [(1e6, 0.5)]).energy, annotation)


# ---- mypy ------------------------------------------------------------------------------


def run_mypy(*paths):
    found = subprocess.run([MYPY_PYTHON, "-c", "import mypy"], capture_output=True)
    if found.returncode != 0:
        pytest.skip("mypy is not installed (Debian package python3-mypy)")
    command = [MYPY_PYTHON, "-m", "mypy", "--config-file", str(ROOT / "tools" / "mypy.ini"),
               *[str(p) for p in paths]]
    done = subprocess.run(command, cwd=ROOT, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def test_stub_passes_mypy_strict():
    run_mypy(STUB_PATH)


EXAMPLES = sorted(p.name for p in (ROOT / "examples").glob("*.py"))


@pytest.mark.parametrize("example", EXAMPLES)
def test_example_passes_mypy_strict(example):
    run_mypy(ROOT / "examples" / example)


def test_the_dravik_package_passes_mypy_strict():
    run_mypy(ROOT / "src" / "dravik")
