"""The 372 materials of the PNNL-15870 Rev. 1 compendium (*Compendium of Material
Composition Data for Radiation Transport Modeling*, McConn et al., 2011), by name.

    >>> import dravik
    >>> lead = dravik.material("lead")                 # names match case-insensitively
    >>> dravik.materials.search("ordinary concrete")   # every word must appear
    ['Concrete, Ordinary (NBS 03)', 'Concrete, Ordinary (NBS 04)', 'Concrete, Ordinary (NIST)']

Compositions are the report's elemental weight fractions (isotopic keys where the report
gives isotopes: heavy water, He-3, the U and Pu materials), its density in g/cm³ and its
material number; `info` returns them as published. Data: src/dravik/data/materials.json,
made by tools/toolkit_data.py (provenance in data/PROVENANCE-toolkit.md).
"""
from __future__ import annotations

import functools
import json
from dataclasses import dataclass
from importlib import resources
from types import MappingProxyType
from typing import Mapping

import dravik_core

from dravik._names import UnknownNameError, search as _search, unknown

__all__ = ["MaterialInfo", "UnknownNameError", "info", "material", "names", "search"]

REFERENCE = "PNNL-15870 Rev. 1 (McConn et al., 2011)"


@dataclass(frozen=True)
class MaterialInfo:
    """One compendium entry as published: fractions by mass, not renormalised."""

    name: str
    density_g_cm3: float
    source_id: int                       # the report's material number, 1 to 372
    mass_fractions: Mapping[str, float]  # element symbol (or nuclide name) -> fraction

    @property
    def reference(self) -> str:
        return f"{REFERENCE}, material {self.source_id}"

    def material(self) -> dravik_core.Material:
        """This entry as a module material (fractions by mass, density in g/cm³)."""
        return dravik_core.Material(dict(self.mass_fractions), self.density_g_cm3)


@functools.lru_cache(maxsize=None)
def _table() -> dict[str, MaterialInfo]:
    """Folded name -> entry, in the report's order."""
    text = resources.files("dravik").joinpath("data/materials.json").read_text("utf-8")
    table = {}
    for row in json.loads(text):
        entry = MaterialInfo(row["name"], float(row["density"]), int(row["id"]),
                             MappingProxyType({k: float(v) for k, v in row["mass"].items()}))
        table[entry.name.casefold()] = entry
    return table


def names() -> list[str]:
    """Every material name, in the report's (alphabetical) order."""
    return [entry.name for entry in _table().values()]


def search(query: str) -> list[str]:
    """Names holding every word of `query`, case-insensitively; a word matches the start
    of a word of the name ("steel 30" finds the stainless grades 302, 304 and 304L)."""
    return _search(query, names())


def info(name: str) -> MaterialInfo:
    """The compendium entry of `name` (case-insensitive). An unknown name raises a
    KeyError naming the closest entries."""
    entry = _table().get(name.strip().casefold())
    if entry is None:
        raise unknown("material", name, names(),
                      "Find names with dravik.materials.search(\"words\") or "
                      "dravik.materials.names().")
    return entry


def material(name: str) -> dravik_core.Material:
    """A new `dravik_core.Material` for the compendium entry `name` (case-insensitive):
    its weight fractions and density, `fraction="mass"`. An unknown name raises a KeyError
    that names the closest entries."""
    return info(name).material()
