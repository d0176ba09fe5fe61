"""Generator of the data files of the pure-Python package `dravik` (src/dravik/data/):

    python3 -m tools.toolkit_data --shared ../shared --out src/dravik/data \
        --provenance data/PROVENANCE-toolkit.md

- materials.json: the 372 materials of the PNNL-15870 Rev. 1 compendium
  (shared/materials/compendium.json), one per line: name, density, the report's material
  number and the mass fractions, keyed so that the module's composition grammar reads them.
- radionuclides.json: discrete gamma and X-ray lines per decay of a chosen set of
  radionuclides, with the short-lived progeny that users count as part of the source, from
  the ENDF/B-VIII.1 decay sublibrary (shared/nucdata/decay/*.tar.xz, MF8 MT457).

Both outputs and the provenance page depend only on the inputs: two runs give the same bytes.
"""
from __future__ import annotations

import argparse
import hashlib
import json
import math
import pathlib
import re
import sys
import tarfile
from dataclasses import dataclass, field

from tools import endf, tool_versions
from tools.shared_paths import SHARED

COMMAND = ("python3 -m tools.toolkit_data --shared ../shared --out src/dravik/data "
           "--provenance data/PROVENANCE-toolkit.md")
DECAY_ARCHIVE = "nucdata/decay/decay-ENDF-B-VIII.1.tar.xz"
COMPENDIUM = "materials/compendium.json"

# Lines kept: photons of at least 1 keV (below that nothing leaves a source capsule, and the
# module's photon tables start at 1 keV) and at least 1e-7 photons per decay of the parent.
MIN_LINE_ENERGY_EV = 1000.0
MIN_LINE_INTENSITY = 1e-7

# ENDF decay-mode digits (RTYP): change of (Z, A) per step.
MODE_STEP = {1: (1, 0), 2: (-1, 0), 3: (0, 0), 4: (-2, -4), 5: (0, -1), 7: (-1, -1)}
# Spectrum types (STYP) that are photons: 0 gamma rays, 9 X-rays and annihilation radiation.
PHOTON_STYP = {0: "gamma", 9: "x-ray"}

# The radionuclides offered, each with the progeny counted as part of its source: members
# whose half-life is short beside the parent's, so that a source older than a few weeks
# (a year for U-238) holds them in secular equilibrium, the way sealed sources are quoted.
# Progeny that do not reach secular equilibrium are left out (they are listed in WHY_NOT).
SOURCES: dict[str, list[str]] = {
    "N-16": [], "F-18": [], "Na-22": [], "Na-24": [], "K-40": [], "Ar-41": [],
    "Sc-46": [], "Cr-51": [], "Mn-54": [], "Mn-56": [], "Fe-59": [], "Co-57": [],
    "Co-58": [], "Co-60": [], "Zn-65": [], "Ga-67": [], "Ge-68": ["Ga-68"], "Se-75": [],
    "Kr-85": [], "Sr-85": [], "Y-88": [], "Nb-95": [], "Tc-99m": [], "Ru-106": ["Rh-106"],
    "Cd-109": ["Ag-109m"], "Ag-110m": ["Ag-110"], "In-111": [], "Sn-113": ["In-113m"],
    "Sb-124": [], "I-125": [], "I-131": [], "Xe-133": [], "Ba-133": [], "Cs-134": [],
    "Cs-137": ["Ba-137m"], "Ce-144": ["Pr-144m", "Pr-144"], "Eu-152": [], "Sm-153": [],
    "Gd-153": [], "Eu-154": [], "Eu-155": [], "Yb-169": [], "Tm-170": [], "Lu-177": [],
    "Ta-182": [], "Ir-192": [], "Au-198": [], "Tl-201": [], "Hg-203": [], "Bi-207": [],
    "Rn-222": ["Po-218", "Pb-214", "Bi-214", "Po-214"],
    "Ra-226": ["Rn-222", "Po-218", "Pb-214", "Bi-214", "Po-214"],
    "Th-228": ["Ra-224", "Rn-220", "Po-216", "Pb-212", "Bi-212", "Po-212", "Tl-208"],
    "U-235": ["Th-231"], "U-238": ["Th-234", "Pa-234m", "Pa-234"], "Np-237": ["Pa-233"],
    "Pu-238": [], "Pu-239": [], "Am-241": [], "Cm-244": [], "Cf-252": [],
}
WHY_NOT = [
    ("I-131", "Xe-131m", "11.9 d against 8.0 d: no secular equilibrium (about 1 % of decays)"),
    ("Sb-124", "none", "its daughters are stable"),
    ("Ra-226, Rn-222", "Pb-210 and below", "Pb-210 lives 22 y: the chain is cut there"),
    ("Th-228", "At-216, Po-212m", "branches below 1e-4"),
    ("U-238", "U-234 and below", "U-234 lives 2.5e5 y: the chain is cut there"),
    ("Cf-252", "fission products", "spontaneous-fission photons are not in the decay data"),
    ("Sr-90, Y-90, P-32", "—", "pure beta emitters: their photons are bremsstrahlung, "
     "which the decay data and this module do not carry"),
]

# ---------------------------------------------------------------- materials

# Isotope keys the compendium uses; each must be a nuclide of the module's tables, or the
# composition grammar reads it as a formula (He3 would be three helium atoms).
ISOTOPE_KEY = re.compile(r"^([A-Z][a-z]?)(\d+)$")


def material_rows(compendium: list[dict]) -> list[dict]:
    rows = []
    for entry in compendium:
        if entry["basis"] != "mass":
            raise ValueError(f"{entry['name']}: basis {entry['basis']!r}, expected 'mass'")
        # Zero entries (Am241 in the Pu compounds, U236 in MOX) are dropped: the module
        # refuses fractions of 0, and they carry no mass.
        fractions = {k: v for k, v in entry["fractions"].items() if v > 0}
        rows.append({"name": entry["name"], "density": entry["density_g_cm3"],
                     "id": entry["source_id"], "mass": fractions})
    names = [r["name"].casefold() for r in rows]
    if len(set(names)) != len(names):
        raise ValueError("two compendium names differ only by case")
    return rows


def write_materials(rows: list[dict], path: pathlib.Path) -> None:
    lines = [json.dumps(r, ensure_ascii=False, separators=(",", ":")) for r in rows]
    path.write_text("[\n" + ",\n".join(lines) + "\n]\n", encoding="utf-8")


# ---------------------------------------------------------------- decay data


@dataclass
class Line:
    energy_ev: float
    per_decay: float      # photons per decay of the nuclide that emits it
    kind: str             # "gamma" or "x-ray"


@dataclass
class DecayRecord:
    name: str             # "Ba-137m"
    za: int
    liso: int
    half_life_s: float
    modes: list[tuple[float, int, float]] = field(default_factory=list)  # (RTYP, RFS, BR)
    lines: list[Line] = field(default_factory=list)


def nuclide_key(name: str) -> tuple[str, int, int]:
    """'Ba-137m' -> ('Ba', 137, 1); 'Co-60' -> ('Co', 60, 0)."""
    m = re.fullmatch(r"([A-Z][a-z]?)-(\d+)(m\d?)?", name)
    if not m:
        raise ValueError(f"bad nuclide name {name!r}")
    state = 0 if not m.group(3) else int(m.group(3)[1:] or 1)
    return m.group(1), int(m.group(2)), state


def member_name(symbol: str, a: int, state: int) -> str:
    return f"{symbol}-{a}" + ("" if state == 0 else "m" if state == 1 else f"m{state}")


def parse_mt457(lines: list[str], name: str) -> DecayRecord:
    """One MF8 MT457 section: half-life, decay modes and the discrete photon lines
    (absolute intensity = the spectrum's normalisation FD × the line's relative RI)."""
    r = endf.Reader(lines)
    za, _awr, _lis, liso, nst, nsp = r.cont()
    (t_half, *_), _energies = r.list()
    (_spi, _par, _, _, npl, ndk), modes = r.list()
    record = DecayRecord(name, int(za), liso, float(t_half))
    if nst == 1:
        return record  # stable
    for k in range(ndk):
        rtyp, rfs, _q, _dq, br, _dbr = modes[6 * k:6 * k + 6]
        record.modes.append((float(rtyp), int(rfs), float(br)))
    for _ in range(nsp):
        (_, styp, lcon, _, _, ner), values = r.list()
        fd = float(values[0])
        styp = int(styp)
        if lcon != 1:
            for _ in range(ner):
                (er, _der, _, _, _nt, _), line = r.list()
                if styp in PHOTON_STYP:
                    record.lines.append(Line(float(er), fd * float(line[2]),
                                             PHOTON_STYP[styp]))
        if lcon != 0:
            tab = r.tab1()
            if tab.l2 != 0:  # LCOV: a covariance list follows
                r.list()
    return record


def daughter(parent: DecayRecord, rtyp: float, rfs: int) -> tuple[int, int, int] | None:
    """(Z, A, isomeric state) after the decay mode RTYP (digits applied in order)."""
    if rtyp >= 10.0:  # unknown mode
        return None
    z, a = divmod(parent.za, 1000)
    digits = f"{rtyp:.4f}".rstrip("0").replace(".", "")
    for d in digits:
        if int(d) == 6:  # spontaneous fission: no single daughter
            return None
        if int(d) not in MODE_STEP:
            return None
        dz, da = MODE_STEP[int(d)]
        z, a = z + dz, a + da
    return z, a, rfs


class DecayLibrary:
    """The MF8 MT457 sections of the wanted files of the decay sublibrary, read in one
    pass over the archive (an xz tar cannot seek: one member at a time costs a pass each)."""

    def __init__(self, archive: pathlib.Path, wanted: set[str]):
        self.archive = archive
        self.symbols: dict[int, str] = {}
        self.sections: dict[str, list[str]] = {}
        keys = {nuclide_key(n): n for n in wanted}
        with tarfile.open(archive, "r:xz") as tar:
            for info in tar:
                m = re.search(r"dec-(\d{3})_([A-Za-z]+)_(\d{3})(m\d)?\.endf$", info.name)
                if not m:
                    continue
                z, sym, a = int(m.group(1)), m.group(2), int(m.group(3))
                self.symbols[z] = sym
                name = keys.get((sym, a, int(m.group(4)[1:]) if m.group(4) else 0))
                if name is None:
                    continue
                text = tar.extractfile(info).read().decode("ascii", "replace")
                self.sections[name] = [ln.ljust(80)[:80] for ln in text.splitlines()
                                       if ln[70:72] == " 8" and ln[72:75] == "457"]
        missing = sorted(set(wanted) - set(self.sections))
        if missing:
            raise KeyError(f"not in {archive.name}: {', '.join(missing)}")
        self.cache: dict[str, DecayRecord] = {}

    def record(self, name: str) -> DecayRecord:
        if name not in self.cache:
            if not self.sections.get(name):
                raise KeyError(f"{name}: no MF8 MT457 section in {self.archive.name}")
            self.cache[name] = parse_mt457(self.sections[name], name)
        return self.cache[name]

    def name_of(self, z: int, a: int, state: int) -> str:
        return member_name(self.symbols[z], a, state)


def chain_activities(library: DecayLibrary, parent: str, progeny: list[str]) -> dict[str, float]:
    """Decays of each chain member per decay of the parent, in secular equilibrium: the sum
    over the members before it (parent first) of their activity times the branching."""
    activity = {parent: 1.0}
    for member in progeny:
        total = 0.0
        for emitter, a_emitter in activity.items():
            record = library.record(emitter)
            for rtyp, rfs, br in record.modes:
                d = daughter(record, rtyp, rfs)
                if d is not None and library.name_of(*d) == member:
                    total += a_emitter * br
        if total <= 0.0:
            raise ValueError(f"{member} is not fed by the members before it in {parent}'s chain")
        activity[member] = total
    return activity


def radionuclide_entries(library: DecayLibrary) -> dict[str, dict]:
    """Per source: half-life, progeny activities, and the kept lines grouped by emitter
    and kind, each [energy eV, photons per decay of the parent]."""
    out = {}
    for parent in sorted(SOURCES, key=lambda n: (nuclide_key(n)[1], n)):
        activity = chain_activities(library, parent, SOURCES[parent])
        groups: dict[str, dict[str, list[list[float]]]] = {}
        dropped = 0.0
        for member, a_member in activity.items():
            for line in library.record(member).lines:
                per_decay = a_member * line.per_decay
                if line.energy_ev < MIN_LINE_ENERGY_EV or per_decay < MIN_LINE_INTENSITY:
                    dropped += per_decay
                    continue
                kinds = groups.setdefault(member, {})
                kinds.setdefault(line.kind, []).append(
                    [line.energy_ev, float(f"{per_decay:.7g}")])
        for kinds in groups.values():
            for rows in kinds.values():
                rows.sort()
        out[parent] = {
            "half_life_s": library.record(parent).half_life_s,
            "progeny": {m: float(f"{a:.7g}") for m, a in activity.items() if m != parent},
            "dropped_per_decay": float(f"{dropped:.4g}"),
            "lines": {m: dict(sorted(k.items())) for m, k in groups.items()},
        }
    return out


def all_lines(entry: dict) -> list[list[float]]:
    return [row for kinds in entry["lines"].values() for rows in kinds.values() for row in rows]


def cf252_fission_branching(library: DecayLibrary) -> float:
    record = library.record("Cf-252")
    return sum(br for rtyp, _, br in record.modes if int(rtyp) == 6)


def write_radionuclides(entries: dict, extra: dict, path: pathlib.Path) -> None:
    """JSON, one line per emitter and kind of line, so that a diff shows what changed."""
    def dump(value: object) -> str:
        return json.dumps(value, separators=(",", ":"))

    parts = [f'  "{k}": {dump(v)}' for k, v in extra.items()]
    body = []
    for name, e in entries.items():
        head = dump({k: v for k, v in e.items() if k != "lines"})[:-1]
        groups = ",\n".join(f'      "{m}/{kind}": {dump(rows)}'
                            for m, kinds in e["lines"].items() for kind, rows in kinds.items())
        body.append(f'    "{name}": {head},"lines":{{\n{groups}}}}}')
    parts.append('  "nuclides": {\n' + ",\n".join(body) + "\n  }")
    path.write_text("{\n" + ",\n".join(parts) + "\n}\n", encoding="utf-8")


# ---------------------------------------------------------------- provenance


def sha256(path: pathlib.Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def provenance(shared: pathlib.Path, rows: list[dict], entries: dict, sf: float) -> str:
    archive, compendium = shared / DECAY_ARCHIVE, shared / COMPENDIUM
    out = [
        "# Provenance of the `dravik` package's data (src/dravik/data/)",
        "",
        f"Generated by `{COMMAND}`; do not edit.",
        "",
        tool_versions.section(),
        "## materials.json",
        f"- From `{COMPENDIUM}` (sha256 `{sha256(compendium)}`): the {len(rows)} materials of",
        "  PNNL-15870 Rev. 1, *Compendium of Material Composition Data for Radiation Transport",
        "  Modeling* (R. J. McConn Jr et al., Pacific Northwest National Laboratory, 2011), as",
        "  staged with the corrections its README lists (#305 Fe, #46 Al symbol).",
        "- Kept per material: name, density (g/cm³), the report's material number and the weight",
        "  fractions as published (6 decimals; not renormalised: the module normalises).",
        "- Entries of exactly 0 are dropped (Am241 in the Pu compounds, U236 in MOX).",
        "- Keys are element symbols, or nuclide names for the isotopic entries (H2, He3, Li6,",
        "  B10, U234-U238, Pu238-Pu242, Am241); a test checks that every key resolves to the",
        "  nuclide or the natural element it names.",
        "",
        "## radionuclides.json",
        f"- From `{DECAY_ARCHIVE}` (sha256 `{sha256(archive)}`), the ENDF/B-VIII.1",
        "  radioactive-decay sublibrary, MF8 MT457 of each file.",
        "- A line's photons per decay = the spectrum's normalisation factor FD × the line's",
        "  relative intensity RI, for the spectra of type STYP = 0 (gamma rays) and STYP = 9",
        "  (X-rays and annihilation radiation). Continuous spectra are not used.",
        f"- Lines below {MIN_LINE_ENERGY_EV:g} eV or below {MIN_LINE_INTENSITY:g} photons "
        "per decay",
        "  of the parent are dropped; `dropped_per_decay` records their sum per nuclide.",
        "- Progeny in secular equilibrium are counted with their activity per decay of the",
        "  parent (the product of the branching ratios BR along the chain, from each member's",
        "  decay modes RTYP / RFS).",
        f"- Cf-252: spontaneous-fission branching {sf:.6g} from the same file (RTYP = 6).",
        "",
        "| nuclide | half-life (s) | progeny counted (decays per parent decay) | lines "
        "| photons per decay | dropped |",
        "|---|---|---|---|---|---|",
    ]
    for name, e in entries.items():
        progeny = ", ".join(f"{m} {a:.6g}" for m, a in e["progeny"].items()) or "none"
        lines = all_lines(e)
        total = math.fsum(x[1] for x in lines)
        out.append(f"| {name} | {e['half_life_s']:.6g} | {progeny} | {len(lines)} "
                   f"| {total:.6g} | {e['dropped_per_decay']:.3g} |")
    out += ["", "Progeny left out, and why:", "",
            "| source | progeny | why |", "|---|---|---|"]
    out += [f"| {a} | {b} | {c} |" for a, b, c in WHY_NOT]
    return "\n".join(out) + "\n"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--shared", default=SHARED, type=pathlib.Path,
                        help="the raw-data folder (holds materials/ and nucdata/decay/)")
    parser.add_argument("--out", required=True, type=pathlib.Path)
    parser.add_argument("--provenance", type=pathlib.Path)
    args = parser.parse_args(argv)
    for need in (COMPENDIUM, DECAY_ARCHIVE):
        if not (args.shared / need).is_file():
            print(f"toolkit_data: {args.shared / need} not found: give the raw-data folder "
                  "with --shared (make: SHARED=/path/to/shared)", file=sys.stderr)
            return 1
    rows = material_rows(json.loads((args.shared / COMPENDIUM).read_text(encoding="utf-8")))
    wanted = set(SOURCES) | {m for chain in SOURCES.values() for m in chain}
    library = DecayLibrary(args.shared / DECAY_ARCHIVE, wanted)
    entries = radionuclide_entries(library)
    sf = cf252_fission_branching(library)
    args.out.mkdir(parents=True, exist_ok=True)
    write_materials(rows, args.out / "materials.json")
    write_radionuclides(entries, {"library": "ENDF/B-VIII.1 decay sublibrary",
                                  "cf252_sf_branching": sf}, args.out / "radionuclides.json")
    if args.provenance:
        args.provenance.write_text(provenance(args.shared, rows, entries, sf), encoding="utf-8")
    print(f"toolkit_data: {len(rows)} materials, {len(entries)} radionuclides "
          f"({sum(len(all_lines(e)) for e in entries.values())} lines) in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
