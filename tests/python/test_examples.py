# Every script in examples/ runs to the end against the built module, with a time limit,
# a plotting backend that needs no display, and an empty working directory.
import os
import pathlib
import subprocess
import sys

import pytest

import dravik
import dravik_core

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = sorted(p.name for p in (ROOT / "examples").glob("*.py"))
TIME_LIMIT_S = 120


def test_there_are_examples():
    assert "demo.py" in EXAMPLES


@pytest.mark.parametrize("example", EXAMPLES)
def test_example_runs(example, tmp_path):
    env = dict(os.environ, MPLBACKEND="Agg")
    # The interpreter and packages under test: the ones this pytest run imported.
    module_dir = str(pathlib.Path(dravik_core.__file__).parent)
    package_dir = str(pathlib.Path(dravik.__file__).parent.parent)
    env["PYTHONPATH"] = os.pathsep.join(
        [module_dir, package_dir] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    try:
        done = subprocess.run([sys.executable, str(ROOT / "examples" / example)], cwd=tmp_path,
                              env=env, capture_output=True, text=True, timeout=TIME_LIMIT_S)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{example} did not finish within {TIME_LIMIT_S} s")
    assert done.returncode == 0, f"{example} failed:\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}"
