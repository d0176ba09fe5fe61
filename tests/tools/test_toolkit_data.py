# The generator of the dravik package's data (tools/toolkit_data.py) and the build backend
# wrapper (tools/build_backend): MF8 MT457 records written by hand, decay-mode arithmetic,
# chains, the committed files against a fresh run, and the one-line build errors.
import base64
import hashlib
import json
import pathlib
import subprocess
import sys
import zipfile

import pytest

from tools import toolkit_data
from tools.build_backend import dravik_backend
from tools.shared_paths import SHARED, missing

ROOT = pathlib.Path(__file__).resolve().parents[2]


def record(fields):
    body = "".join(str(f).rjust(11) for f in fields).ljust(66)
    return f"{body}1234 8457    1"


def mt457(za, half_life, modes, spectra):
    """A decay section: modes (RTYP, RFS, BR); spectra (STYP, LCON, FD, lines (E, RI),
    continuum?) where a continuum is written as a 2-point TAB1 with a covariance list."""
    lines = [record([f"{za:.1f}", "1.0", 0, 0, 0, len(spectra)]),
             record([half_life, 0.0, 0, 0, 6, 0]), record([0.0] * 6),
             record([0.0, 1.0, 0, 0, 6 * len(modes), len(modes)])]
    flat = [v for rtyp, rfs, br in modes for v in (rtyp, rfs, 0.0, 0.0, br, 0.0)]
    lines += [record(flat[i:i + 6]) for i in range(0, len(flat), 6)]
    for styp, lcon, fd, discrete in spectra:
        lines += [record([0.0, float(styp), lcon, 0, 6, len(discrete)]),
                  record([fd, 0.0, 0.0, 0.0, 0.0, 0.0])]
        if lcon != 1:
            for energy, ri in discrete:
                lines += [record([energy, 0.0, 0, 0, 6, 0]),
                          record([1.0, 0.0, ri, 0.0, 0.0, 0.0])]
        if lcon != 0:
            lines += [record([1.0, 0.0, 0, 1, 1, 2]), record([2, 2]),
                      record([0.0, 1.0, 1e6, 1.0]),
                      record([0.0, 0.0, 0, 1, 4, 2]), record([0.0, 1.0, 1e6, 1.0])]
    return lines


def test_lines_are_fd_times_ri_for_photons_only_past_a_continuum():
    section = mt457(27060, 1.66e8, [(1.0, 0, 1.0)], [
        (1, 2, 1.0, [(3.0e5, 0.99)]),                 # beta: not photons, continuum follows
        (0, 2, 0.5, [(1.173e6, 0.8), (1.332e6, 0.9)]),  # gamma with a continuum
        (9, 0, 2.0, [(7.4e3, 0.1)]),                  # X-rays
    ])
    decay = toolkit_data.parse_mt457(section, "Co-60")
    assert decay.half_life_s == 1.66e8 and decay.modes == [(1.0, 0, 1.0)]
    assert [(ln.energy_ev, ln.per_decay, ln.kind) for ln in decay.lines] == [
        (1.173e6, 0.5 * 0.8, "gamma"), (1.332e6, 0.5 * 0.9, "gamma"), (7.4e3, 2.0 * 0.1, "x-ray")]


@pytest.mark.parametrize("za, rtyp, rfs, expected", [
    (55137, 1.0, 1, (56, 137, 1)),      # beta-minus to the isomer
    (11022, 2.0, 0, (10, 22, 0)),       # EC / beta-plus
    (88226, 4.0, 0, (86, 222, 0)),      # alpha
    (56137, 3.0, 0, (56, 137, 0)),      # isomeric transition
    (7017, 1.5, 0, (8, 16, 0)),         # beta-minus then a neutron
    (98252, 6.0, 0, None),              # spontaneous fission
    (98252, 10.0, 0, None),             # unknown
])
def test_decay_modes_give_the_daughter(za, rtyp, rfs, expected):
    parent = toolkit_data.DecayRecord("x", za, 0, 1.0)
    assert toolkit_data.daughter(parent, rtyp, rfs) == expected


class FakeLibrary:
    """Bi-212 splits 64 % / 36 % into Po-212 and Tl-208, both of which end in Pb-208."""
    symbols = {81: "Tl", 82: "Pb", 83: "Bi", 84: "Po"}
    records = {
        "Bi-212": toolkit_data.DecayRecord("Bi-212", 83212, 0, 3633.0,
                                           [(1.0, 0, 0.64), (4.0, 0, 0.36)]),
        "Po-212": toolkit_data.DecayRecord("Po-212", 84212, 0, 3e-7, [(4.0, 0, 1.0)]),
        "Tl-208": toolkit_data.DecayRecord("Tl-208", 81208, 0, 183.0, [(1.0, 0, 1.0)]),
        "Pb-208": toolkit_data.DecayRecord("Pb-208", 82208, 0, 0.0, []),
    }

    def record(self, name):
        return self.records[name]

    def name_of(self, z, a, state):
        return toolkit_data.member_name(self.symbols[z], a, state)


def test_chain_activities_follow_every_branch():
    activity = toolkit_data.chain_activities(FakeLibrary(), "Bi-212",
                                             ["Po-212", "Tl-208", "Pb-208"])
    assert activity == {"Bi-212": 1.0, "Po-212": 0.64, "Tl-208": 0.36,
                        "Pb-208": pytest.approx(1.0)}
    with pytest.raises(ValueError, match="not fed"):
        toolkit_data.chain_activities(FakeLibrary(), "Po-212", ["Tl-208"])


@pytest.mark.parametrize("name, key", [("Co-60", ("Co", 60, 0)), ("Ba-137m", ("Ba", 137, 1)),
                                       ("Pa-234m", ("Pa", 234, 1))])
def test_nuclide_names(name, key):
    assert toolkit_data.nuclide_key(name) == key
    assert toolkit_data.member_name(*key) == name


def test_material_rows_drop_zero_entries_and_keep_the_rest_as_published():
    rows = toolkit_data.material_rows([
        {"name": "PuO2", "density_g_cm3": 11.46, "basis": "mass", "source_id": 9,
         "fractions": {"O": 0.118, "Pu239": 0.882, "Am241": 0.0}, "notes": ""}])
    assert rows == [{"name": "PuO2", "density": 11.46, "id": 9,
                     "mass": {"O": 0.118, "Pu239": 0.882}}]


def test_a_missing_raw_folder_is_one_line(tmp_path, capsys):
    assert toolkit_data.main(["--shared", str(tmp_path / "none"), "--out", str(tmp_path)]) == 1
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and "--shared" in err


@pytest.mark.skipif(not (SHARED / toolkit_data.DECAY_ARCHIVE).is_file(),
                    reason=missing(SHARED / toolkit_data.DECAY_ARCHIVE))
def test_a_fresh_run_reproduces_the_committed_files(tmp_path):
    prov = tmp_path / "PROVENANCE-toolkit.md"
    assert toolkit_data.main(["--shared", str(SHARED), "--out", str(tmp_path),
                              "--provenance", str(prov)]) == 0
    for name in ("materials.json", "radionuclides.json"):
        committed = ROOT / "src" / "dravik" / "data" / name
        assert (tmp_path / name).read_bytes() == committed.read_bytes(), name
    # The provenance names inputs by their path inside the raw folder, so it is the same
    # wherever that folder is.
    assert prov.read_bytes() == (ROOT / "data" / "PROVENANCE-toolkit.md").read_bytes()
    data = json.loads((tmp_path / "radionuclides.json").read_text())
    assert data["cf252_sf_branching"] == 0.03092


# ---- the build backend wrapper ----------------------------------------------------------


def test_recompress_deflates_every_member_and_records_the_notice(tmp_path):
    wheel = tmp_path / "pkg-1.0-cp310-cp310-linux_x86_64.whl"
    payload = b"\0" * 100_000
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_STORED) as z:
        z.writestr("pkg.so", payload)
        z.writestr("pkg-1.0.dist-info/METADATA", b"Name: pkg\n")
        z.writestr("pkg-1.0.dist-info/RECORD", b"pkg.so,sha256=x,100000\n"
                   b"pkg-1.0.dist-info/METADATA,sha256=y,10\npkg-1.0.dist-info/RECORD,,\n")
    notice = tmp_path / "NOTICE.md"
    notice.write_bytes(b"terms\n")
    dravik_backend.recompress(wheel, notice)
    with zipfile.ZipFile(wheel) as z:
        assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist())
        assert z.read("pkg.so") == payload
        assert z.getinfo("pkg.so").compress_size < 1000
        assert z.read("pkg-1.0.dist-info/NOTICE.md") == b"terms\n"
        record = z.read("pkg-1.0.dist-info/RECORD").decode().splitlines()
    digest = base64.urlsafe_b64encode(hashlib.sha256(b"terms\n").digest()).rstrip(b"=").decode()
    assert record == ["pkg.so,sha256=x,100000", "pkg-1.0.dist-info/METADATA,sha256=y,10",
                      f"pkg-1.0.dist-info/NOTICE.md,sha256={digest},6",
                      "pkg-1.0.dist-info/RECORD,,"]


@pytest.mark.parametrize("setup, missing", [
    ("sys.modules['mesonpy'] = None", "meson-python"),
    ("import os; os.environ['PATH'] = '/nonexistent'", "the meson command"),
])
def test_a_missing_build_tool_is_one_line_naming_the_fix(setup, missing, tmp_path):
    code = (f"import sys; {setup}; from tools.build_backend import dravik_backend;"
            f" dravik_backend.build_wheel({str(tmp_path)!r})")
    done = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True, text=True)
    if missing == "the meson command" and "module mesonpy" in done.stderr:
        pytest.skip("meson-python is not installed for this interpreter")
    assert done.returncode == 1
    assert done.stderr.count("\n") == 1, done.stderr
    assert missing in done.stderr and "pip install" in done.stderr
