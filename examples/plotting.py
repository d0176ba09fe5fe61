"""Plots for the examples, drawn wherever matplotlib is available.

Debian's matplotlib is built for Debian's own python3, so an example run under another
interpreter (pyenv's 3.10, say) computes its numbers there and hands them, as JSON on
stdin, to an interpreter that can draw: the example script itself, run with --plot.
"""

import json
import pathlib
import subprocess
import sys
from typing import Any, Callable

# Interpreters that may have matplotlib when the one running the example does not.
PLOT_INTERPRETERS = ["/usr/bin/python3"]

Draw = Callable[[dict[str, Any], pathlib.Path], None]


def plot(script: str, draw: Draw, data: dict[str, Any], path: pathlib.Path) -> bool:
    """Draws here if matplotlib imports, else with another interpreter that has it."""
    try:
        draw(data, path)
        return True
    except ImportError:
        pass
    for interpreter in PLOT_INTERPRETERS:
        if not pathlib.Path(interpreter).exists() or interpreter == sys.executable:
            continue
        done = subprocess.run([interpreter, script, "--plot", str(path)],
                              input=json.dumps(data), text=True, capture_output=True)
        if done.returncode == 0:
            return True
    return False


def main(script: str, build_report: Callable[[], dict[str, Any]], draw: Draw,
         path: pathlib.Path) -> None:
    """Runs an example: the report and its plot, or only the plot when given --plot."""
    if sys.argv[1:2] == ["--plot"]:
        # Plot-only mode, run by another interpreter: the data comes on stdin.
        draw(json.loads(sys.stdin.read()), pathlib.Path(sys.argv[2]))
        return
    data = build_report()
    if plot(script, draw, data, path):
        print(f"Plot written to {path}")
    else:
        print("Plot skipped: matplotlib is not available.")
