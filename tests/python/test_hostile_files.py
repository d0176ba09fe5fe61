# BuildupResult.load on hostile files (empty, truncated, not UTF-8, deeply nested, enormous
# numbers, wrong types at every level, directories, unreadable paths) and BuildupResult.save
# into places where the write must fail without touching the previous file.
import contextlib
import errno
import json
import math
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pytest

import dravik_core as dc

load = dc.BuildupResult.load
save = dc.BuildupResult.save


def system_error(code):
    """The pattern of the module's OSError message for an errno."""
    return "^" + re.escape(f"{os.strerror(code)} (os error {code})") + "$"


def sample(scale=1.0):
    result = dc.BuildupResult()
    result.mc = {"flux-neutron": 2.5e-5 * scale, "dose-AP-neutron": 1.25e-15 * scale}
    result.mc_std_dev = {"flux-neutron": 1e-7 * scale, "dose-AP-neutron": 3e-18 * scale}
    result.pk = {"flux-neutron": 1e-5 * scale, "dose-AP-neutron": 5e-16 * scale}
    result.buildup = {"flux-neutron": 2.5, "dose-AP-neutron": 2.5}
    result.optical_thickness = 3.75
    return result


def write(path, data):
    path.write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))
    return path


def element(**fields):
    """One saved result as JSON text, with any field replaced by raw JSON text."""
    base = {"mc": "{}", "mc_std_dev": "{}", "pk": "{}", "buildup": "{}",
            "optical_thickness": "0.0", "source_strength": "1.0"}
    base.update(fields)
    return "{" + ", ".join(f'"{k}": {v}' for k, v in base.items()) + "}"


# ---- contents that are not a saved result list ------------------------------------------------

NOT_UTF8 = [
    pytest.param(b"[\xff]", id="invalid byte"),
    pytest.param("[{\"mc\": {\"é\": 1.0}}]".encode("latin-1"), id="latin-1 text"),
    pytest.param("[]".encode("utf-16"), id="utf-16 with BOM"),
    pytest.param(b"[\"\xed\xa0\x80\"]", id="encoded surrogate"),
    pytest.param(b"[\"\xc0\xaf\"]", id="overlong encoding"),
    pytest.param(b"[{\"mc\": {}}]\xe2\x82", id="sequence cut at the end"),
]


@pytest.mark.parametrize("data", NOT_UTF8)
def test_a_file_that_is_not_utf8_is_an_os_error(tmp_path, data):
    with pytest.raises(OSError, match=r"^stream did not contain valid UTF-8$"):
        load(write(tmp_path / "f.json", data))


@pytest.mark.parametrize("data", [
    pytest.param(b"", id="empty"),
    pytest.param(b"   \n\t", id="blanks only"),
    pytest.param(b"\xef\xbb\xbf[]", id="UTF-8 byte order mark"),
    pytest.param(b"[]\0", id="trailing NUL"),
    pytest.param(b"[{\"mc\": {}}] [", id="two documents"),
    pytest.param(b"[{'mc': {}}]", id="single quotes"),
    pytest.param(b"[{\"mc\": {},}]", id="trailing comma"),
])
def test_text_that_is_not_json_raises_the_json_error(tmp_path, data):
    with pytest.raises(json.JSONDecodeError):
        load(write(tmp_path / "f.json", data))


def test_every_truncation_of_a_saved_file_fails_cleanly(tmp_path):
    whole = tmp_path / "whole.json"
    save([sample(), sample(2.0)], whole)
    text = whole.read_bytes()
    cut = tmp_path / "cut.json"
    # The saved text is ASCII, so no cut breaks UTF-8, and no proper prefix of an array
    # is JSON.
    for length in range(len(text)):
        write(cut, text[:length])
        with pytest.raises(json.JSONDecodeError):
            load(cut)


@pytest.mark.parametrize("text", [
    pytest.param("[" * 100_000 + "]" * 100_000, id="arrays"),
    pytest.param('[{"mc": ' + '{"a": ' * 100_000 + "1.0" + "}" * 100_000 + "}]", id="objects"),
])
def test_nesting_deeper_than_the_host_parser_allows(tmp_path, text):
    # The host's json gives up with RecursionError; it reaches the caller unchanged.
    with pytest.raises(RecursionError):
        load(write(tmp_path / "deep.json", text))


@pytest.mark.parametrize("text, error", [
    pytest.param("[" * 500 + "]" * 500, TypeError, id="nested arrays"),
    pytest.param('[{"mc": ' + '{"a": ' * 500 + "1.0" + "}" * 500 + "}]", TypeError,
                 id="nested objects as a value"),
])
def test_moderately_nested_json_is_a_type_error(tmp_path, text, error):
    with pytest.raises(error):
        load(write(tmp_path / "nested.json", text))


def test_enormous_numbers(tmp_path):
    path = write(tmp_path / "big.json", "[" + element(
        mc='{"overflows": 1e400, "underflows": 1e-400, "negative": -1e400}',
        optical_thickness="1" + "0" * 400 + ".0") + "]")
    [result] = load(path)
    assert result.mc == {"overflows": math.inf, "underflows": 0.0, "negative": -math.inf}
    assert result.optical_thickness == math.inf


@pytest.mark.parametrize("field", ["mc", "mc_std_dev", "pk", "buildup"])
def test_an_integer_beyond_the_double_range_is_refused_with_its_key(tmp_path, field):
    digits = "1" + "0" * 400
    with pytest.raises(TypeError, match=rf"^BuildupResult\.{field} value at key 'k' must be "
                                        r"float, got int$"):
        load(write(tmp_path / "f.json", "[" + element(**{field: '{"k": ' + digits + "}"}) + "]"))


@pytest.mark.parametrize("field", ["optical_thickness", "source_strength"])
def test_a_scalar_beyond_the_double_range_is_refused(tmp_path, field):
    with pytest.raises((TypeError, OverflowError)):
        load(write(tmp_path / "f.json", "[" + element(**{field: "1" + "0" * 400}) + "]"))


def test_an_integer_too_long_for_the_host_is_the_host_error(tmp_path):
    # The host refuses to read integers of more than 4300 digits (CPython >= 3.10.7).
    path = write(tmp_path / "f.json", "[" + element(mc='{"k": ' + "1" * 5000 + "}") + "]")
    with pytest.raises((ValueError, TypeError)):
        load(path)


@pytest.mark.parametrize("literal, expected", [
    ("NaN", math.nan), ("Infinity", math.inf), ("-Infinity", -math.inf), ("-0.0", -0.0),
    ("true", True), ("5e-324", 5e-324),
])
def test_json_literals_that_convert_to_floats_are_kept(tmp_path, literal, expected):
    [result] = load(write(tmp_path / "f.json", "[" + element(pk='{"k": ' + literal + "}") + "]"))
    value = result.pk["k"]
    assert (math.isnan(value) if isinstance(expected, float) and math.isnan(expected)
            else value == expected and type(value) is type(expected))


# Wrong types at every level of the file: the top level, an element, a sub-dict, a value.
WRONG_TYPES = [
    pytest.param("{}", TypeError, None, id="top level an object"),
    pytest.param("1.5", TypeError, None, id="top level a number"),
    pytest.param('"[]"', TypeError, None, id="top level a string"),
    pytest.param("null", TypeError, None, id="top level null"),
    pytest.param("[1.0]", TypeError, None, id="element a number"),
    pytest.param("[[]]", TypeError, None, id="element an array"),
    pytest.param("[null]", TypeError, None, id="element null"),
    pytest.param('[{"mc": {}}, "x"]', TypeError, None, id="second element a string"),
    pytest.param("[{}]", ValueError,
                 "BuildupResult.from_dict: dict missing all of 'mc', 'mc_std_dev', 'pk', "
                 "'buildup' - looks like a malformed or wrong-shape payload.",
                 id="element without any dict"),
    pytest.param('[{"optical_thickness": 1.0, "source_strength": 2.0}]', ValueError,
                 "BuildupResult.from_dict: dict missing all of 'mc', 'mc_std_dev', 'pk', "
                 "'buildup' - looks like a malformed or wrong-shape payload.",
                 id="element with the scalars only"),
    pytest.param("[" + element(mc="[]") + "]", TypeError, None, id="mc an array"),
    pytest.param("[" + element(pk="1.0") + "]", TypeError, None, id="pk a number"),
    pytest.param("[" + element(buildup='"x"') + "]", TypeError, None, id="buildup a string"),
    pytest.param("[" + element(mc_std_dev="null") + "]", TypeError, None,
                 id="mc_std_dev null"),
    pytest.param("[" + element(mc='{"k": "1.0"}') + "]", TypeError,
                 "BuildupResult.mc value at key 'k' must be float, got str", id="value a string"),
    pytest.param("[" + element(pk='{"k": null}') + "]", TypeError,
                 "BuildupResult.pk value at key 'k' must be float, got NoneType", id="value null"),
    pytest.param("[" + element(buildup='{"k": [1.0]}') + "]", TypeError,
                 "BuildupResult.buildup value at key 'k' must be float, got list",
                 id="value an array"),
    pytest.param("[" + element(mc_std_dev='{"a": 1.0, "k": {}}') + "]", TypeError,
                 "BuildupResult.mc_std_dev value at key 'k' must be float, got dict",
                 id="second value an object"),
    pytest.param("[" + element(optical_thickness='"3"') + "]", TypeError, None,
                 id="optical_thickness a string"),
    pytest.param("[" + element(source_strength="null") + "]", TypeError, None,
                 id="source_strength null"),
    pytest.param("[" + element(source_strength="[1.0]") + "]", TypeError, None,
                 id="source_strength an array"),
]


@pytest.mark.parametrize("text, error, message", WRONG_TYPES)
def test_wrong_types_at_every_level(tmp_path, text, error, message):
    with pytest.raises(error) as raised:
        load(write(tmp_path / "f.json", text))
    if message is not None:
        assert str(raised.value) == message


def test_extra_keys_and_missing_scalars_are_accepted(tmp_path):
    text = '[{"buildup": {"flux-photon": 2}, "comment": [1, {"x": null}], "mc": {}}]'
    [result] = load(write(tmp_path / "f.json", text))
    assert result.buildup == {"flux-photon": 2}
    assert result.optical_thickness == 0.0 and result.source_strength == 1.0


def test_a_large_file_loads(tmp_path):
    result = dc.BuildupResult()
    result.mc = {f"dose-AP-{i}": float(i) for i in range(20_000)}
    path = tmp_path / "large.json"
    save([result] * 20, path)
    loaded = load(path)
    assert len(loaded) == 20 and loaded[19].mc == result.mc


# ---- paths that are not readable files ----------------------------------------------------------


def test_a_directory_cannot_be_loaded(tmp_path):
    with pytest.raises(OSError, match=system_error(errno.EISDIR)):
        load(tmp_path)


def test_a_missing_file_cannot_be_loaded(tmp_path):
    with pytest.raises(FileNotFoundError, match=system_error(errno.ENOENT)):
        load(tmp_path / "missing.json")


def test_a_path_through_a_file_cannot_be_loaded(tmp_path):
    write(tmp_path / "file", "[]")
    with pytest.raises(NotADirectoryError, match=system_error(errno.ENOTDIR)):
        load(tmp_path / "file" / "x.json")


@pytest.mark.parametrize("path, error", [
    pytest.param(b"/tmp/x.json", TypeError, id="bytes"),
    pytest.param("bad\0name.json", ValueError, id="NUL inside"),
    pytest.param(3, TypeError, id="a number"),
    pytest.param(None, TypeError, id="None"),
])
def test_paths_of_the_wrong_kind(path, error):
    with pytest.raises(error):
        load(path)


def test_a_symbolic_link_loop_cannot_be_loaded(tmp_path):
    loop = tmp_path / "loop.json"
    os.symlink(loop, loop)
    with pytest.raises(OSError, match=system_error(errno.ELOOP)):
        load(loop)


def test_a_special_file_without_content(tmp_path):
    with pytest.raises(json.JSONDecodeError):
        load("/dev/null")


@contextlib.contextmanager
def unprivileged():
    """Runs the body without root's right to ignore file permissions.

    As root the effective user becomes nobody for the body and root again afterwards (the
    real user stays root, which is what allows the return). Skips where that is impossible.
    """
    if os.geteuid() != 0:
        yield
        return
    try:
        os.seteuid(65534)
    except OSError as error:
        pytest.skip(f"running as root and cannot drop privileges: {error}")
    try:
        yield
    finally:
        os.seteuid(0)


@pytest.fixture
def open_folder():
    """A folder that every user can reach (pytest's own folders are private to root)."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="dravik-hostile-"))
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder)


def test_a_file_without_read_permission(open_folder):
    path = open_folder / "secret.json"
    save([sample()], path)
    path.chmod(0)
    with unprivileged():
        with pytest.raises(PermissionError, match=system_error(errno.EACCES)):
            load(path)


# ---- saves that must fail and leave the previous file as it was --------------------------------


def previous_file(folder):
    path = folder / "results.json"
    save([sample()], path)
    return path, path.read_bytes()


def assert_untouched(path, content):
    assert path.read_bytes() == content
    assert sorted(p.name for p in path.parent.iterdir()) == [path.name]  # no temporary left
    [result] = load(path)
    assert result.to_dict() == sample().to_dict()


def test_a_save_into_a_read_only_folder_keeps_the_previous_file(open_folder):
    folder = open_folder / "ro"
    folder.mkdir()
    path, content = previous_file(folder)
    folder.chmod(0o555)
    try:
        with unprivileged():
            with pytest.raises(PermissionError, match=system_error(errno.EACCES)):
                save([sample(3.0)], path)
    finally:
        folder.chmod(0o755)
    assert_untouched(path, content)


@contextlib.contextmanager
def small_tmpfs(folder, size="64k"):
    """A tmpfs of `size` mounted on `folder` for the body; skips where mounting is impossible."""
    folder.mkdir()
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs to fill needs root")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs",
                              str(folder)], capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs: {mounted.stderr.strip()}")
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)], check=True)


def fill(folder):
    """Writes a filler file until the file system is full."""
    with open(folder / "filler", "wb", buffering=0) as filler:
        with contextlib.suppress(OSError):
            while True:
                filler.write(b"\0" * 4096)


def test_a_save_onto_a_full_disk_keeps_the_previous_file(tmp_path):
    with small_tmpfs(tmp_path / "disk") as disk:
        path, content = previous_file(disk)
        fill(disk)
        with pytest.raises(OSError, match=system_error(errno.ENOSPC)):
            save([sample(3.0)] * 50, path)
        (disk / "filler").unlink()
        assert_untouched(path, content)


def test_a_save_onto_a_read_only_file_system_keeps_the_previous_file(tmp_path):
    with small_tmpfs(tmp_path / "disk") as disk:
        path, content = previous_file(disk)
        remounted = subprocess.run(["mount", "-o", "remount,ro", str(disk)], capture_output=True,
                                   text=True)
        if remounted.returncode != 0:
            pytest.skip(f"cannot remount read-only: {remounted.stderr.strip()}")
        with pytest.raises(OSError, match=system_error(errno.EROFS)):
            save([sample(3.0)], path)
        assert_untouched(path, content)


def test_a_save_onto_a_device_that_is_always_full():
    # A device is written in place (it cannot be replaced by a file).
    with pytest.raises(OSError, match=system_error(errno.ENOSPC)):
        save([sample()] * 100, "/dev/full")


def test_a_save_onto_a_directory_keeps_the_directory(tmp_path):
    target = tmp_path / "results.json"
    target.mkdir()
    (target / "inside").write_text("kept")
    with pytest.raises(IsADirectoryError, match=system_error(errno.EISDIR)):
        save([sample()], target)
    assert (target / "inside").read_text() == "kept"


def test_a_save_that_json_refuses_keeps_the_previous_file(tmp_path):
    path, content = previous_file(tmp_path)
    bad = sample()
    bad.mc[1j] = 1.0  # json cannot write a complex key; the value check only looks at values
    with pytest.raises(TypeError):
        save([bad], path)
    assert_untouched(path, content)


def test_a_path_like_object_is_accepted(tmp_path):
    class Where:
        def __fspath__(self):
            return str(tmp_path / "via-fspath.json")

    save([sample()], Where())
    assert [r.to_dict() for r in load(pathlib.Path(Where().__fspath__()))] == [sample().to_dict()]


# ---- user code that runs in the middle of a load ---------------------------------------------

DROP_DURING_LOAD = r"""
import gc, json, sys
import dravik_core as dc

held = []


class Dropper:
    # Converting this value empties whatever holds the entries, then fills the memory
    # they occupied with other objects.
    def __init__(self, target):
        self.target = target

    def __float__(self):
        self.target.clear()
        gc.collect()
        self.filler = [[i] * 8 for i in range(10000)]
        return 2.5


class Entry(dict):
    pass


def loads_then_drop_the_list(text):
    held[:] = [{"optical_thickness": Dropper(held), "buildup": {"flux-photon": 1.5},
                "mc": {"flux-photon": 3.0}} for _ in range(3)]
    return held


def loads_then_empty_the_entry(text):
    entry = Entry(buildup={"flux-photon": 1.5}, mc={"flux-photon": 3.0})
    entry["optical_thickness"] = Dropper(entry)
    return [entry]


for loads in (loads_then_drop_the_list, loads_then_empty_the_entry):
    json.loads = loads
    results = dc.BuildupResult.load(sys.argv[1])
    print(len(results), results[0].optical_thickness, results[0].buildup, results[0].mc)
"""


def test_user_code_that_drops_the_entries_during_a_load(tmp_path):
    path = write(tmp_path / "results.json", "[]")
    # In a child process: the fault this guards against ends the process.
    child = subprocess.run([sys.executable, "-c", DROP_DURING_LOAD, str(path)],
                           capture_output=True, text=True, timeout=60)
    assert (child.returncode, child.stderr) == (0, "")
    # The entry being converted is kept whole; the entries dropped with the list are gone.
    assert child.stdout.splitlines() == [
        "1 2.5 {'flux-photon': 1.5} {'flux-photon': 3.0}",
        "1 2.5 {'flux-photon': 1.5} {'flux-photon': 3.0}",
    ]


# ---- whose file it is --------------------------------------------------------------------------

NOBODY = 65534


def test_a_write_protected_file_is_not_replaced(open_folder):
    # The folder belongs to the saving user, so the rename alone would succeed.
    folder = open_folder / "own"
    folder.mkdir()
    if os.geteuid() == 0:
        os.chown(folder, NOBODY, NOBODY)
    with unprivileged():
        path, content = previous_file(folder)
        path.chmod(0o444)
        with pytest.raises(PermissionError):
            open(path, "w")
        with pytest.raises(PermissionError, match=system_error(errno.EACCES)):
            save([sample(3.0)], path)
        path.chmod(0o644)  # for the comparison below
    assert_untouched(path, content)


def test_a_replaced_file_keeps_its_owner_group_and_mode(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("giving a file to another user needs root")
    path, _ = previous_file(tmp_path)
    os.chown(path, NOBODY, NOBODY)
    path.chmod(0o640)
    save([sample(3.0)], path)
    status = path.stat()
    assert (status.st_uid, status.st_gid, status.st_mode & 0o7777) == (NOBODY, NOBODY, 0o640)
    assert load(path)[0].to_dict() == sample(3.0).to_dict()


# ---- temporary files ---------------------------------------------------------------------------

HOST = re.sub(r"[^A-Za-z0-9._-]", "_", socket.gethostname())[:64] or "localhost"
TEMPORARY = re.compile(r"^\.results\.json\.(\d+)@(.+)-([0-9a-f]{16})\.tmp$")

KILLED_SAVE = r"""
import resource, signal, sys
import dravik_core as dc

signal.signal(signal.SIGXFSZ, signal.SIG_DFL)  # the host ignores it; a file too large kills
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
result = dc.BuildupResult()
result.mc = {f"flux-{i}": float(i) for i in range(2000)}
dc.BuildupResult.save([result], sys.argv[1])
"""


def test_a_killed_save_leaves_a_temporary_that_the_next_save_removes(tmp_path):
    path, content = previous_file(tmp_path)
    for _ in range(2):
        child = subprocess.run([sys.executable, "-c", KILLED_SAVE, str(path)],
                               capture_output=True, timeout=60)
        assert child.returncode == -signal.SIGXFSZ
    assert path.read_bytes() == content
    leftovers = sorted(p.name for p in tmp_path.iterdir() if p != path)
    assert len(leftovers) == 2
    names = [TEMPORARY.match(name) for name in leftovers]
    assert all(names) and all(name[2] == HOST for name in names)
    assert names[0][3] != names[1][3]

    save([sample(3.0)], path)
    assert sorted(p.name for p in tmp_path.iterdir()) == [path.name]
    assert load(path)[0].to_dict() == sample(3.0).to_dict()


def dead_pid():
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def test_only_clearly_stale_temporaries_of_the_target_are_removed(tmp_path):
    dead, live = dead_pid(), os.getpid()
    counter = iter(range(1, 100))

    def name(pid, host=HOST, target="results.json"):
        return f".{target}.{pid}@{host}-{next(counter):016x}.tmp"

    day = 24 * 3600
    cases = [  # (name, kind, age in seconds, owned by somebody else, removed)
        (name(dead), "file", 0, False, True),
        (name(live), "file", 0, False, False),
        (name(dead, host="elsewhere"), "file", 0, False, False),
        (name(live, host="elsewhere"), "file", 2 * day, False, True),
        (name(live), "file", day - 600, False, False),
        (name(dead), "file", 0, True, False),
        (name(dead), "link", 0, False, False),
        (name(dead), "folder", 0, False, False),
        (name(dead, target="other.json"), "file", 0, False, False),
        (f".results.json.{dead}@{HOST}-{'x' * 16}.tmp", "file", 0, False, False),
        (f".results.json.{dead}-1.tmp", "file", 2 * day, False, False),
    ]
    path, _ = previous_file(tmp_path)
    (tmp_path / "precious").write_text("kept")
    for entry, kind, age, foreign, _ in cases:
        where = tmp_path / entry
        if kind == "link":
            where.symlink_to(tmp_path / "precious")
        elif kind == "folder":
            where.mkdir()
        else:
            where.write_text("left over")
        if age:
            then = time.time() - age
            os.utime(where, (then, then), follow_symlinks=False)
        if foreign:
            if os.geteuid() != 0:
                continue
            os.chown(where, NOBODY, NOBODY)

    save([sample()], path)
    remaining = {p.name for p in tmp_path.iterdir()}
    for entry, kind, age, foreign, removed in cases:
        if foreign and os.geteuid() != 0:
            continue
        assert (entry not in remaining) == removed, entry
    assert (tmp_path / "precious").read_text() == "kept"


def test_a_damaged_secondary_photon_record_is_an_error_not_zero_photons(tmp_path):
    """A library whose H1 photon-production record is damaged (its size unchanged, so it
    still loads) reports the damage on the first calculation that needs H1, instead of
    counting no capture photons."""
    library = pathlib.Path(dc.__file__)
    data = bytearray(library.read_bytes())

    # The stored gamma table: magic, nuclide count, then per nuclide five little-endian
    # words (name offset, name length, record offset, record size, decoded words). The
    # magic also stands in the reader's code: the table is the place where H1 is listed.
    def h1_record(start):
        count = int.from_bytes(data[start + 8:start + 16], "little")
        for i in range(min(count, 10_000)):
            entry = start + 16 + 40 * i
            name_off, name_len, record_off, record_size, _ = (
                int.from_bytes(data[entry + 8 * k:entry + 8 * k + 8], "little")
                for k in range(5))
            if name_len == 2 and data[start + name_off:start + name_off + 2] == b"H1":
                return start + record_off, record_size
        return None

    starts = [m.start() for m in re.finditer(b"DRVGAMP1", data)]
    found = [r for r in map(h1_record, starts) if r is not None]
    assert len(found) == 1, starts
    record_at, record_size = found[0]
    data[record_at + record_size // 2] ^= 0xFF
    (tmp_path / library.name).write_bytes(bytes(data))
    script = (
        "import dravik_core as dc\n"
        "water = dc.Material({'H2O': 1.0}, 1.0)\n"
        "try:\n"
        "    dc.calculate_secondary_photon_dose([dc.Layer(20.0, water)],"
        " dc.Source('neutron', 2e6), 'AP')\n"
        "except Exception as e:\n"
        "    print(type(e).__name__, e)\n")
    env = dict(os.environ, PYTHONPATH=str(tmp_path))
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                         text=True, timeout=60)
    assert out.stdout.strip().endswith(
        "data loading error: embedded secondary-photon record 'H1' does not decode"), out
