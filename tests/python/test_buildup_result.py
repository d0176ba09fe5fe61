# BuildupResult and InterpolationResult: dict attributes held by reference, scaling,
# dict and JSON persistence, synthesized dose totals, and their use as a build-up.
import errno
import json
import math
import os
import subprocess
import sys

import pytest

import dravik_core as dc

NAN = float("nan")


def os_error_text(code):
    return f"{os.strerror(code)} (os error {code})"


def sample_result():
    result = dc.BuildupResult()
    result.mc = {"flux-neutron": 2.5e-5, "dose-AP-neutron": 1.25e-15}
    result.mc_std_dev = {"flux-neutron": 1e-7, "dose-AP-neutron": 3e-18}
    result.pk = {"flux-neutron": 1e-5, "dose-AP-neutron": 5e-16}
    result.buildup = {"flux-neutron": 2.5, "dose-AP-neutron": 2.5}
    result.optical_thickness = 3.75
    return result


# ---- docstrings and signatures ----------------------------------------------------------

BUILDUP_RESULT_DOC = (
    "Result of a single Monte Carlo build-up factor computation.\n\n`mc`, `mc_std_dev`, `pk`, "
    "and `buildup` are dicts keyed by quantity string\n(e.g. \"flux-neutron\", "
    "\"dose-AP-neutron\"). `mc`, `mc_std_dev`, and `pk` are stored per\nsource particle when "
    "`source_strength == 1.0`; multiply by an absolute\nstrength via `scale(strength)` to land "
    "in your chosen unit. `buildup` is\na dimensionless ratio (mc / pk) and is unaffected by "
    "scaling."
)


@pytest.mark.parametrize(
    "obj, signature, doc",
    [
        (dc.BuildupResult, "()", BUILDUP_RESULT_DOC),
        (dc.InterpolationResult, "(value, sigma, is_extrapolated=False, extrapolated_axes=None)",
         "Result of a BuildupFit interpolation query."),
        (dc.BuildupResult.scale, "($self, strength)",
         "Scale per-source-particle MC and PK values by an absolute source\nstrength. Returns a "
         "new BuildupResult; the original is unchanged.\n`buildup` (the mc/pk ratio) and "
         "`optical_thickness` are dimensionless\nand are not affected. Calling `.scale()` again "
         "replaces the previous\nstrength rather than compounding."),
        (dc.BuildupResult.to_dict, "($self)", "Convert to a plain dict."),
        (dc.BuildupResult.from_dict, "(d)",
         "Construct from a dict produced by to_dict.\n\nAt least one of `mc`, `mc_std_dev`, `pk`, "
         "or `buildup` must be present;\na dict missing all four is rejected so a malformed cache "
         "or wrong-shape\npayload fails fast instead of returning an empty BuildupResult that\n"
         "breaks downstream."),
        (dc.BuildupResult.synthesize_dose_totals, "($self)",
         "Add a synthetic `dose-{geo}-total` entry for each geometry where both\nthe neutron and "
         "coupled-photon dose are present. Total dose equals\nthe sum of the two; the buildup "
         "factor uses the neutron PK as\nreference. Idempotent - safe to call repeatedly.\n\n"
         "Useful for results loaded from JSON files or dicts that hold the neutron and\n"
         "coupled-photon doses but no total."),
        (dc.BuildupResult.save, "(results, path)", "Save a list of BuildupResult to a JSON file."),
        (dc.BuildupResult.load, "(path)", "Load a list of BuildupResult from a JSON file."),
    ],
    ids=["BuildupResult", "InterpolationResult", "scale", "to_dict", "from_dict",
         "synthesize_dose_totals", "save", "load"],
)
def test_signatures_and_docstrings(obj, signature, doc):
    assert obj.__text_signature__ == signature
    assert obj.__doc__ == doc


def test_only_source_strength_has_an_attribute_docstring():
    assert dc.BuildupResult.source_strength.__doc__ == (
        "Source strength baked into `mc`, `mc_std_dev`, and `pk`. 1.0 means per\nsource particle "
        "(unscaled). Set via `scale()`.")
    for name in ["mc", "mc_std_dev", "pk", "buildup", "optical_thickness"]:
        assert getattr(dc.BuildupResult, name).__doc__ is None


# ---- BuildupResult attributes ----------------------------------------------------------


def test_new_result_is_empty_per_particle():
    result = dc.BuildupResult()
    assert repr(result) == (
        "BuildupResult(mc={}, mc_std_dev={}, pk={}, buildup={}, optical_thickness=0, "
        "source_strength=1)")
    assert result.optical_thickness == 0.0 and result.source_strength == 1.0
    assert result.mc is not result.pk  # four distinct dicts


def test_repr_shows_the_dicts_and_plain_numbers():
    result = dc.BuildupResult()
    result.mc = {"flux-neutron": 0.5}
    result.optical_thickness = 1e-7
    assert repr(result) == (
        "BuildupResult(mc={'flux-neutron': 0.5}, mc_std_dev={}, pk={}, buildup={}, "
        "optical_thickness=0.0000001, source_strength=1)")


def test_dicts_are_held_by_reference():
    result = dc.BuildupResult()
    result.mc["flux-neutron"] = 4.0
    assert result.mc == {"flux-neutron": 4.0}
    assert result.to_dict()["mc"] is result.mc
    mine = {"dose-AP-photon": 1.5}
    result.buildup = mine
    mine["dose-PA-photon"] = 2.0
    assert result.buildup is mine and len(result.buildup) == 2


class UnreprKey:
    def __repr__(self):
        raise RuntimeError("no repr")


@pytest.mark.parametrize(
    "field, value, message",
    [
        ("pk", {"flux-neutron": "a"},
         "BuildupResult.pk value at key 'flux-neutron' must be float, got str"),
        ("mc", {"flux-neutron": 1.0, "dose-AP-neutron": None},
         "BuildupResult.mc value at key 'dose-AP-neutron' must be float, got NoneType"),
        ("buildup", {UnreprKey(): []},
         "BuildupResult.buildup value at key <unrepr> must be float, got list"),
    ],
    ids=["str-value", "second-value-none", "key-without-repr"],
)
def test_setter_rejects_values_that_are_not_floats_and_keeps_the_old_dict(field, value, message):
    result = sample_result()
    before = getattr(result, field)
    with pytest.raises(TypeError) as info:
        setattr(result, field, value)
    assert str(info.value) == message
    assert getattr(result, field) is before


def test_setter_requires_a_dict():
    with pytest.raises(TypeError, match=r"^argument 'value': "):
        dc.BuildupResult().mc = [("flux-neutron", 1.0)]
    with pytest.raises(TypeError, match=r"^argument 'value': "):
        dc.BuildupResult().optical_thickness = "thick"


def test_int_values_are_stored_unchanged_and_scale_to_floats():
    result = dc.BuildupResult()
    result.mc = {"flux-neutron": 3}
    assert type(result.mc["flux-neutron"]) is int
    scaled = result.scale(2.0).mc["flux-neutron"]
    assert scaled == 6.0 and type(scaled) is float


@pytest.mark.parametrize("name", ["mc", "mc_std_dev", "pk", "buildup", "optical_thickness"])
def test_deleting_an_attribute_is_refused(name):
    with pytest.raises(AttributeError, match=r"^can't delete attribute$"):
        delattr(dc.BuildupResult(), name)


def test_source_strength_is_read_only():
    result = dc.BuildupResult()
    with pytest.raises(AttributeError):
        result.source_strength = 2.0
    with pytest.raises(AttributeError):
        del result.source_strength


# ---- scale ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "strength, text",
    [(0, "0"), (-1.0, "-1"), (NAN, "NaN"), (float("inf"), "inf")],
    ids=["zero", "negative", "nan", "infinite"],
)
def test_scale_refuses_strengths_that_are_not_positive_and_finite(strength, text):
    with pytest.raises(ValueError) as info:
        dc.BuildupResult().scale(strength)
    assert str(info.value) == f"invalid source strength: {text} (must be > 0)"


@pytest.mark.parametrize("stored, text", [(0, "0"), (-2.0, "-2")])
def test_scale_refuses_a_loaded_strength_it_cannot_divide_by(stored, text):
    # from_dict keeps any stored strength; scaling from 0 would fill the dicts with inf.
    result = dc.BuildupResult.from_dict({"mc": {"flux-neutron": 1.0}, "source_strength": stored})
    with pytest.raises(ValueError) as info:
        result.scale(2.0)
    assert str(info.value) == f"invalid source strength: {text} (must be > 0)"
    assert result.mc == {"flux-neutron": 1.0}


def test_scale_replaces_the_strength_instead_of_compounding():
    per_particle = sample_result()
    twice = per_particle.scale(1e6).scale(strength=2.0)
    assert twice.source_strength == 2.0
    for field in ["mc", "mc_std_dev", "pk"]:
        expected = {key: 2.0 * value for key, value in getattr(per_particle, field).items()}
        got = getattr(twice, field)
        assert list(got) == list(expected)
        assert all(math.isclose(got[key], expected[key], rel_tol=1e-15) for key in expected)
    assert twice.buildup == per_particle.buildup and twice.buildup is not per_particle.buildup
    assert twice.optical_thickness == 3.75
    assert per_particle.source_strength == 1.0 and per_particle.mc["flux-neutron"] == 2.5e-5


def test_scale_argument_must_be_a_float():
    with pytest.raises(TypeError, match=r"^argument 'strength': "):
        dc.BuildupResult().scale("1e6")


# ---- to_dict / from_dict ------------------------------------------------------------------


def test_to_dict_has_the_six_keys_in_order():
    result = sample_result()
    d = result.to_dict()
    assert list(d) == ["mc", "mc_std_dev", "pk", "buildup", "optical_thickness",
                       "source_strength"]
    assert d["pk"] is result.pk
    assert d["optical_thickness"] == 3.75 and d["source_strength"] == 1.0


def test_from_dict_takes_the_sub_dicts_by_reference():
    payload = sample_result().to_dict()
    result = dc.BuildupResult.from_dict(payload)
    assert result.mc is payload["mc"] and result.buildup is payload["buildup"]
    payload["mc"]["flux-photon"] = 1.0
    assert "flux-photon" in result.mc


def test_from_dict_of_mc_alone_fills_the_defaults():
    result = dc.BuildupResult.from_dict({"mc": {}})
    assert (result.mc_std_dev, result.pk, result.buildup) == ({}, {}, {})
    assert (result.optical_thickness, result.source_strength) == (0.0, 1.0)


def test_from_dict_keeps_a_zero_source_strength():
    assert dc.BuildupResult.from_dict({"pk": {}, "source_strength": 0}).source_strength == 0.0


@pytest.mark.parametrize(
    "payload, error, message",
    [
        ({"optical_thickness": 1.0}, ValueError,
         "BuildupResult.from_dict: dict missing all of 'mc', 'mc_std_dev', 'pk', 'buildup' - "
         "looks like a malformed or wrong-shape payload."),
        ({"mc": {"flux-neutron": "x"}}, TypeError,
         "BuildupResult.mc value at key 'flux-neutron' must be float, got str"),
        ({"buildup": []}, TypeError, None),
        ({"mc": {}, "source_strength": None}, TypeError, None),
        ([("mc", {})], TypeError, None),
    ],
    ids=["no-dict-field", "bad-value", "sub-dict-not-a-dict", "strength-none", "not-a-dict"],
)
def test_from_dict_rejects_malformed_payloads(payload, error, message):
    with pytest.raises(error) as info:
        dc.BuildupResult.from_dict(payload)
    if message is not None:
        assert str(info.value) == message


# ---- synthesize_dose_totals ----------------------------------------------------------------


def coupled_result(pk):
    result = dc.BuildupResult()
    result.mc = {"dose-AP-neutron": 20.0, "dose-AP-coupled-photon": 10.0}
    result.mc_std_dev = {"dose-AP-neutron": 3.0, "dose-AP-coupled-photon": 4.0}
    result.pk = pk
    return result


def test_synthesize_dose_totals_adds_totals_against_the_neutron_pk():
    result = coupled_result({"dose-AP-neutron": 5.0, "dose-AP-coupled-photon": 0.01})
    assert result.synthesize_dose_totals() is None
    expected = {
        "mc": {"dose-AP-total": 30.0},
        "mc_std_dev": {"dose-AP-total": 5.0},  # sqrt(3² + 4²)
        "pk": {"dose-AP-total": 5.0, "dose-AP-coupled-photon": 5.0},
        "buildup": {"dose-AP-total": 6.0, "dose-AP-coupled-photon": 2.0},
    }
    for field, entries in expected.items():
        for key, value in entries.items():
            assert getattr(result, field)[key] == value, (field, key)
    before = {field: dict(getattr(result, field)) for field in expected}
    result.synthesize_dose_totals()
    assert {field: getattr(result, field) for field in expected} == before


@pytest.mark.parametrize(
    "pk, pk_after, buildup_after",
    [
        ({}, {}, {}),
        ({"dose-AP-neutron": 0.0, "dose-AP-coupled-photon": 0.01},
         {"dose-AP-neutron": 0.0, "dose-AP-coupled-photon": 0.01, "dose-AP-total": 0.0}, {}),
    ],
    ids=["no-neutron-pk", "zero-neutron-pk"],
)
def test_synthesize_dose_totals_without_a_usable_neutron_pk(pk, pk_after, buildup_after):
    result = coupled_result(pk)
    result.synthesize_dose_totals()
    assert result.mc["dose-AP-total"] == 30.0 and result.mc_std_dev["dose-AP-total"] == 5.0
    assert result.pk == pk_after and result.buildup == buildup_after


def test_synthesize_dose_totals_skips_geometries_without_both_doses():
    result = dc.BuildupResult()
    result.mc = {"dose-PA-neutron": 1.0, "dose-ISO-coupled-photon": 1.0}
    result.synthesize_dose_totals()
    assert list(result.mc) == ["dose-PA-neutron", "dose-ISO-coupled-photon"]
    assert result.mc_std_dev == {}


# ---- InterpolationResult -------------------------------------------------------------------


def test_interpolation_result_defaults_and_repr():
    first = dc.InterpolationResult(1.5, 0.1)
    second = dc.InterpolationResult(value=2, sigma=NAN, is_extrapolated=True)
    assert repr(first) == "InterpolationResult(value=1.5, sigma=0.1, is_extrapolated=false)"
    assert repr(second) == "InterpolationResult(value=2, sigma=NaN, is_extrapolated=true)"
    assert first.is_extrapolated is False and first.extrapolated_axes == {}
    assert first.extrapolated_axes is not second.extrapolated_axes


def test_interpolation_result_attributes_are_writable_and_dicts_held_by_reference():
    axes = {"thickness": (12.0, 1.0, 10.0)}
    result = dc.InterpolationResult(1.0, 0.0, False, axes)
    assert result.extrapolated_axes is axes
    result.value, result.sigma, result.is_extrapolated = 3, 0.25, True
    assert (result.value, result.sigma, result.is_extrapolated) == (3.0, 0.25, True)
    other = {}
    result.extrapolated_axes = other
    assert result.extrapolated_axes is other


@pytest.mark.parametrize(
    "kwargs, name",
    [
        ({"value": "1.5", "sigma": 0.1}, "value"),
        ({"value": 1.5, "sigma": None}, "sigma"),
        ({"value": 1.5, "sigma": 0.1, "is_extrapolated": 1}, "is_extrapolated"),
        ({"value": 1.5, "sigma": 0.1, "extrapolated_axes": [("x", 1.0)]}, "extrapolated_axes"),
    ],
    ids=["value-str", "sigma-none", "flag-int", "axes-list"],
)
def test_interpolation_result_argument_errors_name_the_argument(kwargs, name):
    with pytest.raises(TypeError, match=rf"^argument '{name}': "):
        dc.InterpolationResult(**kwargs)


@pytest.mark.parametrize(
    "name, value",
    [("value", "x"), ("is_extrapolated", 0), ("extrapolated_axes", None)],
)
def test_interpolation_result_setters_check_the_type(name, value):
    result = dc.InterpolationResult(1.0, 0.0)
    with pytest.raises(TypeError, match=r"^argument 'value': "):
        setattr(result, name, value)
    with pytest.raises(AttributeError, match=r"^can't delete attribute$"):
        delattr(result, name)


# ---- save / load -------------------------------------------------------------------------


def test_save_and_load_round_trip(tmp_path):
    first = sample_result()
    second = first.scale(1e6)
    second.mc["flux-photon"] = 7  # an int is written as JSON 7 and reads back equal
    path = tmp_path / "results.json"
    dc.BuildupResult.save([first, second], str(path))
    assert path.read_text() == json.dumps([first.to_dict(), second.to_dict()], indent=2)
    loaded = dc.BuildupResult.load(path)
    assert len(loaded) == 2
    for saved, back in zip([first, second], loaded):
        assert type(back) is dc.BuildupResult
        for field in ["mc", "mc_std_dev", "pk", "buildup"]:
            assert list(getattr(back, field).items()) == list(getattr(saved, field).items())
        assert back.optical_thickness == saved.optical_thickness
        assert back.source_strength == saved.source_strength


def test_save_of_no_results_writes_an_empty_array(tmp_path):
    path = tmp_path / "empty.json"
    assert dc.BuildupResult.save((), path) is None
    assert path.read_bytes() == b"[]"
    assert dc.BuildupResult.load(path) == []


def test_save_replaces_an_existing_file_and_keeps_its_permissions(tmp_path):
    path = tmp_path / "results.json"
    path.write_text("x" * 10000)
    path.chmod(0o640)
    dc.BuildupResult.save([], path)
    assert path.read_text() == "[]"
    assert path.stat().st_mode & 0o777 == 0o640


def test_save_through_a_symbolic_link_replaces_the_linked_file(tmp_path):
    target = tmp_path / "real.json"
    target.write_text("old")
    link = tmp_path / "link.json"
    link.symlink_to(target)
    dc.BuildupResult.save([], link)
    assert link.is_symlink() and target.read_text() == "[]"


@pytest.mark.parametrize(
    "content, error, message",
    [
        (b"{not json", json.JSONDecodeError, None),
        (b'{"mc": {}}', TypeError, None),
        (b"[1.0]", TypeError, None),
        (b'[{"optical_thickness": 1.0}]', ValueError, None),
        (b'["\xff"]', OSError, "stream did not contain valid UTF-8"),
    ],
    ids=["not-json", "top-level-object", "element-not-object", "element-without-dicts",
         "not-utf8"],
)
def test_load_rejects_bad_files(tmp_path, content, error, message):
    path = tmp_path / "bad.json"
    path.write_bytes(content)
    with pytest.raises(error) as info:
        dc.BuildupResult.load(path)
    if message is not None:
        assert str(info.value) == message


@pytest.mark.parametrize(
    "operation, make_path, code",
    [
        ("load", lambda tmp: tmp / "missing.json", errno.ENOENT),
        ("load", lambda tmp: tmp, errno.EISDIR),
        ("save", lambda tmp: tmp, errno.EISDIR),
        ("save", lambda tmp: tmp / "no-such-folder" / "a.json", errno.ENOENT),
    ],
    ids=["load-missing-file", "load-directory", "save-directory", "save-missing-folder"],
)
def test_file_system_errors_carry_the_system_text(tmp_path, operation, make_path, code):
    with pytest.raises(OSError) as info:
        if operation == "load":
            dc.BuildupResult.load(make_path(tmp_path))
        else:
            dc.BuildupResult.save([sample_result()], make_path(tmp_path))
    assert str(info.value) == os_error_text(code)
    # The errno travels with the error (the subclass follows it); the message has no
    # "[Errno n]" prefix and so no filename or strerror is set.
    assert info.value.errno == code
    assert isinstance(info.value, OSError.__new__(OSError, code, "").__class__)
    assert info.value.filename is None and info.value.strerror is None
    assert os.listdir(tmp_path) == []  # no file, and no temporary file, left behind


@pytest.mark.parametrize(
    "results, path",
    [("[]", "out.json"), ([dc.BuildupResult(), 1], "out.json"), ([], 5), ([], b"out.json")],
    ids=["results-str", "results-holds-int", "path-int", "path-bytes"],
)
def test_save_argument_errors_name_the_argument(tmp_path, monkeypatch, results, path):
    monkeypatch.chdir(tmp_path)
    name = "results" if isinstance(path, str) else "path"
    with pytest.raises(TypeError, match=rf"^argument '{name}': "):
        dc.BuildupResult.save(results, path)
    assert os.listdir(tmp_path) == []


class Unwritable:
    """Converts to a float, so a dict accepts it, but json cannot write it."""

    def __float__(self):
        return 1.0


def test_a_value_json_cannot_write_leaves_the_previous_file(tmp_path):
    path = tmp_path / "results.json"
    dc.BuildupResult.save([sample_result()], path)
    before = path.read_bytes()
    broken = dc.BuildupResult()
    broken.mc = {"flux-neutron": Unwritable()}
    with pytest.raises(TypeError):
        dc.BuildupResult.save([broken], path)
    assert path.read_bytes() == before
    assert os.listdir(tmp_path) == ["results.json"]


def test_a_write_failing_half_way_leaves_the_previous_file(tmp_path):
    # A file-size limit below the new content makes write() fail with EFBIG part-way.
    path = tmp_path / "results.json"
    path.write_text("previous")
    script = (
        "import resource, signal, sys\n"
        "import dravik_core as dc\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "result = dc.BuildupResult()\n"
        "result.mc = {f'flux-{i}': float(i) for i in range(1000)}\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))\n"
        "try:\n"
        "    dc.BuildupResult.save([result], sys.argv[1])\n"
        "except OSError as error:\n"
        "    print(type(error).__name__, error)\n"
    )
    run = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True,
                         text=True, check=True)
    assert run.stdout.strip() == f"OSError {os_error_text(errno.EFBIG)}"
    assert path.read_text() == "previous"
    assert os.listdir(tmp_path) == ["results.json"]


# ---- as the build-up of a calculation --------------------------------------------------

needs_calculate_flux = pytest.mark.skipif(
    not hasattr(dc, "calculate_flux"), reason="calculate_flux not built")


def result_with_buildup(buildup):
    result = dc.BuildupResult()
    result.buildup = buildup
    return result


def photon_flux(buildup):
    return dc.calculate_flux([dc.Layer(1.0)], dc.Source("photon", 1e6), buildup=buildup)


@needs_calculate_flux
@pytest.mark.parametrize(
    "buildup, factor",
    [
        (lambda: dc.InterpolationResult(2.0, NAN, True), 2.0),
        (lambda: result_with_buildup({"flux-neutron": 9.0, "flux-photon": 3}), 3.0),
    ],
    ids=["interpolation-value", "result-entry-for-the-key"],
)
def test_results_act_as_a_constant_buildup(buildup, factor):
    assert photon_flux(buildup()).buildup_factor == factor


@needs_calculate_flux
@pytest.mark.parametrize(
    "buildup, error, message",
    [
        (lambda: result_with_buildup({"b": 1.0, "a": 2.0}), ValueError,
         "BuildupResult doesn't contain 'flux-photon'. Available: [\"a\", \"b\"]"),
        (lambda: result_with_buildup({}), ValueError,
         "BuildupResult doesn't contain 'flux-photon'. Available: []"),
        (lambda: 2.0, TypeError,
         "buildup must be BuildupModel, BuildupResult, or InterpolationResult"),
    ],
    ids=["missing-key-lists-sorted-keys", "empty-buildup", "plain-float"],
)
def test_unusable_buildup_arguments(buildup, error, message):
    with pytest.raises(error) as info:
        photon_flux(buildup())
    assert str(info.value) == message
