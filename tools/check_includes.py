"""Fails on an include cycle in src/core or src/python, on a core include against the layers,
or on a core unit missing from the layers (or a listed one missing from src/core).

A unit is a .hpp with its .cpp. The core is layered, and a unit may include units of its
own layer or of a layer below it, never above:

    types -> data -> materials -> physics -> secondary gamma -> mesh

The binding sits on top and may include any core unit. Run: python3 -m tools.check_includes
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# The layer of every core unit, lowest first: exactly the units of src/core. A new unit
# must be placed here, and a removed one taken out.
CORE_LAYERS: dict[str, int] = {}
for rank, units in enumerate(
    [
        ["error", "render", "interpolation", "exp_batch", "packed_record", "particle", "units",
         "stop_check", "dose_geometry"],
        ["nuclide_data", "data", "gamma_data"],
        ["composition", "material", "prepared_material", "types"],
        ["attenuation", "buildup", "buildup_gp", "spectrum_memo", "physics", "scan", "fit"],
        ["secondary_gamma", "results"],
        ["mesh"],
    ]
):
    for unit in units:
        CORE_LAYERS[unit] = rank

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def unit_graph(folder: Path) -> dict[str, set[str]]:
    """Unit name -> units it includes (quoted includes only; system headers are ignored)."""
    graph: dict[str, set[str]] = {}
    for path in sorted(folder.glob("*.[ch]pp")):
        unit = path.stem
        targets = graph.setdefault(unit, set())
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = Path(name).stem
            if target != unit:
                targets.add(target)
    return graph


def find_cycle(graph: dict[str, set[str]]) -> list[str] | None:
    """One cycle among the units of `graph`, as a path that ends where it starts, or None."""
    state: dict[str, int] = {}  # 1: on the current path, 2: done
    path: list[str] = []

    def visit(unit: str) -> list[str] | None:
        state[unit] = 1
        path.append(unit)
        for target in sorted(graph.get(unit, ())):
            if target not in graph:
                continue
            if state.get(target) == 1:
                return path[path.index(target):] + [target]
            if state.get(target) is None:
                found = visit(target)
                if found:
                    return found
        path.pop()
        state[unit] = 2
        return None

    for unit in sorted(graph):
        if state.get(unit) is None:
            found = visit(unit)
            if found:
                return found
    return None


def layer_violations(graph: dict[str, set[str]]) -> list[str]:
    problems = [
        f"src/core/{unit}: in CORE_LAYERS but there is no such unit"
        for unit in sorted(set(CORE_LAYERS) - set(graph))
    ]
    for unit, targets in sorted(graph.items()):
        if unit not in CORE_LAYERS:
            problems.append(f"src/core/{unit}: no layer assigned (add it to CORE_LAYERS)")
            continue
        for target in sorted(targets):
            if target in CORE_LAYERS and CORE_LAYERS[target] > CORE_LAYERS[unit]:
                problems.append(f"src/core/{unit} includes {target}, a layer above it")
    return problems


def main() -> int:
    problems = []
    for folder in ("src/core", "src/python"):
        cycle = find_cycle(unit_graph(ROOT / folder))
        if cycle:
            problems.append(f"{folder}: include cycle " + " -> ".join(cycle))
    problems += layer_violations(unit_graph(ROOT / "src/core"))
    for problem in problems:
        print(problem, file=sys.stderr)
    if not problems:
        print("includes: no cycle, core layers respected")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
