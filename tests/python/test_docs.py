# The committed reference pages (docs/reference) are exactly what `make docs` writes from
# the built module and the stubs, so that they never drift from the docstrings; and the
# code blocks of the hand-written guide pages run.
import pathlib

import pytest

from tools import gen_docs

ROOT = pathlib.Path(__file__).resolve().parents[2]
COMMITTED = ROOT / "docs" / "reference"


def pages(directory):
    return {p.name: p.read_text(encoding="utf-8") for p in sorted(directory.glob("*.md"))}


def test_reference_pages_are_up_to_date(tmp_path):
    gen_docs.write_pages(tmp_path)
    fresh, committed = pages(tmp_path), pages(COMMITTED)
    assert sorted(fresh) == sorted(committed), "page set differs: run make docs"
    stale = [name for name in fresh if fresh[name] != committed[name]]
    assert not stale, f"out of date, run make docs: {stale}"


def test_generating_twice_gives_the_same_pages(tmp_path):
    gen_docs.write_pages(tmp_path / "a")
    gen_docs.write_pages(tmp_path / "b")
    assert pages(tmp_path / "a") == pages(tmp_path / "b")


GUIDE_PAGES = sorted(p.name for p in (ROOT / "docs").glob("*.md"))


def python_blocks(text):
    blocks, current = [], None
    for line in text.split("\n"):
        if current is None and line.strip() == "```python":
            current = []
        elif current is not None and line.strip() == "```":
            blocks.append("\n".join(current))
            current = None
        elif current is not None:
            current.append(line)
    return blocks


@pytest.mark.parametrize("page", GUIDE_PAGES)
def test_guide_code_blocks_run(page, tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)  # the tour writes a JSON file
    namespace = {"__name__": "guide"}
    for number, block in enumerate(python_blocks((ROOT / "docs" / page).read_text("utf-8"))):
        exec(compile(block, f"{page} block {number + 1}", "exec"), namespace)
