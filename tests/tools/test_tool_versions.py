# The provenance pages name the Python, NumPy and liblzma that made the tables: each writer
# puts the same section in, and each committed page carries one.
import pathlib
import platform
import re

import numpy as np
import pytest

from tools import buildup_gp, generate, tool_versions, toolkit_data

DATA = pathlib.Path(__file__).resolve().parents[2] / "data"


def test_versions_are_those_of_the_running_tools():
    names = tool_versions.versions()
    assert names["Python"] == platform.python_version()
    assert names["NumPy"] == np.__version__
    # Debian names the shared library file by its full version: liblzma.so.5.4.1.
    maps = pathlib.Path("/proc/self/maps")
    loaded = maps.read_text() if maps.exists() else ""
    files = re.findall(r"liblzma\.so\.(\d+\.\d+\.\d+)$", loaded, re.M)
    if not files:
        pytest.skip("no versioned liblzma file among the loaded libraries")
    assert names["liblzma"] == files[0]


def _generate_page(tmp_path):
    path = tmp_path / "PROVENANCE.md"
    generate.write_provenance(path, ["## Dose coefficients\n\ntext\n"],
                              [{"library": "ENDF/B-VIII.1"}])
    return path.read_text(encoding="utf-8")


def _buildup_page(tmp_path):
    csv = tmp_path / "ans643_gp.csv"
    csv.write_text("response,material\n", encoding="utf-8")
    points = {("H", p): (10, 5) for p in ("coh", "inc", "abs")}
    return buildup_gp.provenance([("exposure", "water"), ("energy_absorption", "air")],
                                 {"lead": 88011.0}, points, {1: "H"}, csv, 100, 200)


def _toolkit_page(tmp_path):
    for name in (toolkit_data.DECAY_ARCHIVE, toolkit_data.COMPENDIUM):
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(b"staged")
    return toolkit_data.provenance(tmp_path, [], {}, 0.03)


@pytest.mark.parametrize("page", [_generate_page, _buildup_page, _toolkit_page])
def test_every_provenance_writer_opens_with_the_tools_section(page, tmp_path):
    text = page(tmp_path)
    section = tool_versions.section()
    assert text.count(section) == 1 and "\n\n" + section + "\n## " in text
    assert text.index(section) == text.index("\n## ") + 1  # the page's first section


@pytest.mark.parametrize("name", ["PROVENANCE.md", "PROVENANCE-buildup.md",
                                  "PROVENANCE-toolkit.md"])
def test_each_committed_page_names_its_tools_as_the_writer_does(name):
    version = r"\d+\.\d+\.\d+"
    pattern = re.escape(tool_versions.section({"Python": "<v>", "NumPy": "<v>",
                                               "liblzma": "<v>"})).replace("<v>", version)
    text = (DATA / name).read_text(encoding="utf-8")
    assert len(re.findall("\n\n" + pattern + "\n## ", text)) == 1
