"""tools/check_includes.py: the layer list names exactly the core's units, and a unit
missing from it, a listed unit that does not exist, an upward include or a cycle fails."""

import pytest

from tools import check_includes as check


def listed_units():
    """A graph of every listed unit, including nothing."""
    return {unit: set() for unit in check.CORE_LAYERS}


def test_the_tree_passes():
    assert check.main() == 0


def test_the_list_is_exactly_the_core_units():
    units = {path.stem for path in (check.ROOT / "src" / "core").glob("*.[ch]pp")}
    assert set(check.CORE_LAYERS) == units


@pytest.mark.parametrize(
    "change, expected",
    [
        (lambda g: g.pop("mesh"), "src/core/mesh: in CORE_LAYERS but there is no such unit"),
        (lambda g: g.update(cache=set()),
         "src/core/cache: no layer assigned (add it to CORE_LAYERS)"),
        (lambda g: g["data"].add("material"), "src/core/data includes material, a layer above it"),
    ],
    ids=["listed unit missing", "unit not listed", "upward include"],
)
def test_layer_problems_are_named(change, expected):
    graph = listed_units()
    change(graph)
    assert check.layer_violations(graph) == [expected]


def test_same_layer_and_downward_includes_pass():
    graph = listed_units()
    graph["material"] |= {"prepared_material", "data", "error"}
    assert check.layer_violations(graph) == []


def test_a_cycle_is_found_and_an_outside_target_ignored():
    assert check.find_cycle({"a": {"b"}, "b": {"c"}, "c": {"a"}}) == ["a", "b", "c", "a"]
    assert check.find_cycle({"a": {"b", "Python"}, "b": set()}) is None
