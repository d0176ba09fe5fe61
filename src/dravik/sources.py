"""Radionuclide photon sources from the ENDF/B-VIII.1 decay data, and neutron sources.

The module normalises the weights of a spectrum, so every result is per source photon
(or neutron). Scale by PHOTONS per second, not decays per second:

    co60 = dravik.radionuclide("Co-60")
    dose = dravik.calculate_dose(layers, co60.source, "AP")      # Sv per photon
    per_second = dose.scale(co60.strength(activity_bq))          # Sv/s
    # co60.strength(a) == a * co60.photons_per_decay (1.9985 for Co-60, not 1)

Lines are discrete gamma rays and X-rays (annihilation photons of positron emitters
included) with their photons per decay of the parent, progeny in secular equilibrium
counted in (Cs-137 brings Ba-137m's 661.657 keV line at 0.947 × 0.899 per decay). Which
progeny each nuclide carries is in `Radionuclide.progeny` and data/PROVENANCE-toolkit.md.
"""
from __future__ import annotations

import functools
import json
import math
import re
from dataclasses import dataclass, field
from importlib import resources
from types import MappingProxyType
from typing import Mapping

import dravik_core

from dravik._names import UnknownNameError, unknown

__all__ = ["CURIE_BQ", "MIN_PHOTON_ENERGY_EV", "NeutronSource", "Radionuclide",
           "UnknownNameError", "neutron_source", "neutron_sources", "radionuclide",
           "radionuclides"]

CURIE_BQ = 3.7e10
# The ICRP 116 photon dose coefficients start at 10 keV and the module refuses a photon
# below that in a dose calculation. Softer lines (L X-rays) never leave a capsule wall;
# they are kept apart, in `Radionuclide.soft_lines`, and left out of the source.
MIN_PHOTON_ENERGY_EV = 1.0e4

Line = tuple[float, float]


def _canonical(name: str) -> str:
    """'Co-60', 'co60', 'CO 60', '60Co' -> 'co60'; 'Ba-137m1' -> 'ba137m'."""
    text = re.sub(r"[\s_\-]+", "", name.strip().casefold())
    m = re.fullmatch(r"(\d+)([a-z]+?)(m\d?)?", text)
    if m:  # mass number first: 60co
        text = m.group(2) + m.group(1) + (m.group(3) or "")
    return re.sub(r"m1$", "m", text)


@dataclass(frozen=True)
class Radionuclide:
    """A radionuclide's photon emission per decay, as a point source for the module.

    `lines` are (energy in eV, photons per decay) of every line the source holds;
    `photons_per_decay` is their sum; `source` is the photon `dravik_core.Source` with
    those lines as weights (which the module normalises). So for an activity A in Bq,
    `result.scale(A * photons_per_decay)` (or `result.scale(nuclide.strength(A))`) gives
    Sv/s and particles/cm²/s."""

    name: str
    half_life_s: float
    progeny: Mapping[str, float]        # member -> its decays per decay of `name`
    lines: tuple[Line, ...]             # (eV, photons per decay), >= 10 keV, by energy
    soft_lines: tuple[Line, ...]        # below 10 keV: not in the source
    emitters: tuple[tuple[float, float, str, str], ...] = field(repr=False)
    # (eV, photons per decay, emitting nuclide, "gamma" or "x-ray") for every line

    @property
    def photons_per_decay(self) -> float:
        """Photons per decay of the parent, summed over `lines` (those in `source`)."""
        return math.fsum(i for _, i in self.lines)

    @property
    def source(self) -> dravik_core.Source:
        """A photon source of these lines, weights in photons per decay."""
        return dravik_core.Source("photon", list(self.lines))

    def strength(self, activity_bq: float) -> float:
        """Photons per second of `activity_bq` decays per second: what `scale` wants."""
        activity = float(activity_bq)
        if not math.isfinite(activity) or activity < 0.0:
            raise ValueError(f"activity must be a finite number of Bq >= 0, got {activity_bq!r}")
        return activity * self.photons_per_decay

    def __str__(self) -> str:
        progeny = ", ".join(self.progeny) or "none"
        return (f"{self.name}: {len(self.lines)} lines, {self.photons_per_decay:.6g} "
                f"photons per decay (progeny: {progeny})")


@dataclass(frozen=True)
class NeutronSource:
    """A neutron source: `lines` are (energy in eV, fraction of the neutrons), summing to
    1; `source` is the module's neutron `Source` (one energy for D-D and D-T, so that
    `calculate_secondary_photon_dose` accepts it). `neutrons_per_decay` is None for a
    generator: give its yield in neutrons per second to `scale` yourself."""

    name: str
    description: str
    lines: tuple[Line, ...]
    neutrons_per_decay: float | None

    @property
    def mean_energy_ev(self) -> float:
        return math.fsum(e * w for e, w in self.lines)

    @property
    def source(self) -> dravik_core.Source:
        if len(self.lines) == 1:
            return dravik_core.Source("neutron", self.lines[0][0])
        return dravik_core.Source("neutron", list(self.lines))

    def strength(self, activity_bq: float) -> float:
        """Neutrons per second of `activity_bq` decays per second."""
        if self.neutrons_per_decay is None:
            raise ValueError(f"{self.name} is a generator, not a radionuclide: scale by its "
                             "yield in neutrons per second")
        activity = float(activity_bq)
        if not math.isfinite(activity) or activity < 0.0:
            raise ValueError(f"activity must be a finite number of Bq >= 0, got {activity_bq!r}")
        return activity * self.neutrons_per_decay


# ---- radionuclides ---------------------------------------------------------------------


@functools.lru_cache(maxsize=None)
def _decay_data() -> dict[str, object]:
    text = resources.files("dravik").joinpath("data/radionuclides.json").read_text("utf-8")
    data: dict[str, object] = json.loads(text)
    return data


@functools.lru_cache(maxsize=None)
def _by_canonical() -> dict[str, str]:
    nuclides = _decay_data()["nuclides"]
    assert isinstance(nuclides, dict)
    return {_canonical(name): name for name in nuclides}


def radionuclides() -> list[str]:
    """The names `radionuclide` accepts, by mass number."""
    return list(_by_canonical().values())


@functools.lru_cache(maxsize=None)
def _build(name: str) -> Radionuclide:
    nuclides = _decay_data()["nuclides"]
    assert isinstance(nuclides, dict)
    entry = nuclides[name]
    emitters = []
    for group, rows in entry["lines"].items():
        member, kind = group.split("/")
        emitters += [(float(e), float(i), member, kind) for e, i in rows]
    emitters.sort()
    hard = tuple((e, i) for e, i, _, _ in emitters if e >= MIN_PHOTON_ENERGY_EV)
    soft = tuple((e, i) for e, i, _, _ in emitters if e < MIN_PHOTON_ENERGY_EV)
    return Radionuclide(name, float(entry["half_life_s"]),
                        MappingProxyType(dict(entry["progeny"])), hard, soft, tuple(emitters))


def radionuclide(name: str) -> Radionuclide:
    """The photon lines per decay of a radionuclide and its short-lived progeny, from the
    ENDF/B-VIII.1 decay data. Names as "Co-60", "co60", "60Co", "Ba-133", "Tc-99m".

    Scale results by `strength(activity_bq)` (= activity × `photons_per_decay`), not by the
    activity: the module normalises the spectrum to one photon."""
    found = _by_canonical().get(_canonical(str(name)))
    if found is None:
        parents = [p for p in radionuclides()
                   if _canonical(str(name)) in map(_canonical, _build(p).progeny)]
        hint = (f"{name} is counted as progeny of {', '.join(parents)}."
                if parents else "dravik.radionuclides() lists the nuclides.")
        raise unknown("radionuclide", str(name), radionuclides(), hint)
    return _build(found)


# ---- neutron sources -------------------------------------------------------------------

# Cf-252 spontaneous fission: a Watt spectrum exp(-E/a) sinh(sqrt(b E)) with a = 1.025 MeV and
# b = 2.926 /MeV (the parameters of MCNP's built-in Cf-252 source; mean energy
# 3a/2 + a²b/4 = 2.306 MeV; ISO 8529-1 quotes a Maxwellian of T = 1.42 MeV, mean 2.13 MeV).
# Neutrons per decay = the spontaneous-fission branching of the decay data (0.03092) ×
# ν̄ = 3.7676, the standard's prompt + delayed multiplicity.
WATT_A_MEV = 1.025
WATT_B_PER_MEV = 2.926
CF252_NU_BAR = 3.7676
CF252_GROUPS = 64                   # log-spaced, 1 keV to 20 MeV
CF252_RANGE_EV = (1.0e3, 2.0e7)     # outside: 2e-5 of the neutrons (renormalised away)


def _watt(e_mev: float) -> float:
    return math.exp(-e_mev / WATT_A_MEV) * math.sinh(math.sqrt(WATT_B_PER_MEV * e_mev))


@functools.lru_cache(maxsize=None)
def _cf252_lines() -> tuple[Line, ...]:
    """Group weights (Simpson's rule over each group) placed at the group's mean energy."""
    lo, hi = (math.log(x / 1e6) for x in CF252_RANGE_EV)
    edges = [math.exp(lo + (hi - lo) * k / CF252_GROUPS) for k in range(CF252_GROUPS + 1)]
    groups = []
    for a, b in zip(edges, edges[1:]):
        n = 32  # even
        h = (b - a) / n
        xs = [a + h * k for k in range(n + 1)]
        c = [1 if k in (0, n) else 4 if k % 2 else 2 for k in range(n + 1)]
        weight = h / 3 * math.fsum(ck * _watt(x) for ck, x in zip(c, xs))
        moment = h / 3 * math.fsum(ck * x * _watt(x) for ck, x in zip(c, xs))
        groups.append((moment / weight * 1e6, weight))
    total = math.fsum(w for _, w in groups)
    return tuple((e, w / total) for e, w in groups)


_NEUTRON_SOURCES = {
    "cf252": ("Cf-252", "Cf-252 spontaneous fission, Watt spectrum a = 1.025 MeV, "
                        "b = 2.926 /MeV, in 64 groups from 1 keV to 20 MeV"),
    "dd": ("D-D", "D(d,n)He-3 fusion neutrons, 2.45 MeV"),
    "dt": ("D-T", "T(d,n)He-4 fusion neutrons, 14.1 MeV"),
}


def neutron_sources() -> list[str]:
    return [name for name, _ in _NEUTRON_SOURCES.values()]


def neutron_source(name: str) -> NeutronSource:
    """"Cf-252" (spontaneous fission, Watt spectrum, 0.1165 neutrons per decay), or the
    mono-energetic generators "D-D" (2.45 MeV) and "D-T" (14.1 MeV)."""
    key = _canonical(str(name))
    if key not in _NEUTRON_SOURCES:
        raise unknown("neutron source", str(name), neutron_sources(),
                      f"Neutron sources: {', '.join(neutron_sources())}.")
    label, description = _NEUTRON_SOURCES[key]
    if key == "cf252":
        branching = _decay_data()["cf252_sf_branching"]
        assert isinstance(branching, float)
        return NeutronSource(label, description, _cf252_lines(), branching * CF252_NU_BAR)
    energy = 2.45e6 if key == "dd" else 14.1e6
    return NeutronSource(label, description, ((energy, 1.0),), None)
