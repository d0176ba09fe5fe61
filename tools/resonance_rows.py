"""Rows for nuclides whose evaluation is not staged but whose resolved-resonance parameters
are (nucdata/resonances/, the RESONANCETABLES extracts of ENDF/B-VIII.1 and JENDL-5.0).

Inside the resolved range: the parameters reconstructed at 0 K by the generator's own
Reich-Moore and MLBW code (tools/resonance.py), plus, where the evaluation's thermal capture
(nucdata/thermal/endfb8.1_ng.txt, the same evaluation) exceeds what the resonances give, the
difference as a 1/v capture term: the evaluations carry it as an MF3 background that these
extracts do not hold. Above the resolved range: the labelled surrogate row (tools/removal.py),
scaled to the resonances' mean over the top octave of the range, the scaling fading
log-linearly to none a decade higher, so the join has no step the data do not have.
"""
from __future__ import annotations

import lzma
import math
import pathlib
import re
import tarfile

import numpy as np

from tools import endf
from tools import resonance as res
from tools.removal import split_name, Z_OF

THERMAL_EV = 0.0253
AMU_PER_NEUTRON = 1.00866491595
# Lin-lin tolerance of the dense reconstruction (as tools/neutron_xs.py) and its floor.
RTOL = 1e-3
ATOL_BARN = 1e-8
SEED_PER_DECADE = 8
# The surrogate is matched to the resonances over [EH / JOIN_WIDTH, EH] and the match fades
# to none at FADE × EH.
JOIN_WIDTH = 2.0
FADE = 10.0
# A capture deficit below this share of the evaluation's thermal capture is left alone
# (reconstruction round-off, not a missing background).
BACKGROUND_MIN = 0.005

_NAME = re.compile(r"n-([A-Z][a-z]?)(\d{3})(m\d)?\.([a-z0-9.]+)\.txt$")


def resonance_files(nucdata) -> dict[str, pathlib.Path]:
    """Nuclide name → parameter file, one per nuclide (ENDF/B-VIII.1 before JENDL)."""
    out = {}
    folder = pathlib.Path(nucdata) / "resonances"
    if not folder.is_dir():
        return out
    for p in sorted(folder.iterdir()):
        m = _NAME.match(p.name)
        if not m:
            continue
        name = f"{m.group(1)}{int(m.group(2))}" + (f"_m{m.group(3)[1:]}" if m.group(3) else "")
        if name not in out or m.group(4).startswith("endfb"):
            out[name] = p
    return out


def read_parameters(path) -> dict:
    """Header facts and the resonance table of one file."""
    head, rows = {}, []
    for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
        if line.startswith("#"):
            if ":" in line:
                key, _, value = line[1:].partition(":")
                head[key.strip()] = value.strip()
            continue
        parts = line.split()
        if len(parts) >= 12:
            rows.append([float(v) for v in parts[:12]])
    table = np.array(rows, dtype=float).reshape(-1, 12)
    radii = {}
    for key, value in head.items():
        m = re.fullmatch(r"Scattering radius\s+L=\s*(\d+)\s+\[fm\]", key)
        if m:
            radii[int(m.group(1))] = float(value.split()[0])
    return {
        "formalism": head.get("Formalism", ""),
        "library": head.get("Data origin", ""),
        "emin": float(head.get("Emin (RRR)                     [eV]", "1e-5").split()[0])
        if "Emin (RRR)                     [eV]" in head else 1e-5,
        "emax": _header_float(head, "Emax (RRR)"),
        "radius_fm": _header_float(head, "Scattering radius"),
        "radius_l_fm": radii,
        "thermal_capture_calc": _header_float(head, "Thermal  (n,g) xs (calculated)"),
        "thermal_elastic_calc": _header_float(head, "Thermal (n,el) xs (calculated)"),
        "e": table[:, 0], "l": table[:, 2].astype(int), "j": table[:, 3],
        "gn": table[:, 4], "gg": table[:, 6], "gf1": table[:, 8], "gf2": table[:, 10],
    }


def _header_float(head, prefix):
    for key, value in head.items():
        if key.startswith(prefix):
            try:
                return float(value.split()[0])
            except (ValueError, IndexError):
                return None
    return None


# ---------------------------------------------------------------- target spins

def ground_state_spins(nucdata, names) -> dict[str, float]:
    """Spin of each target's ground state: SPI of MF8 MT457 in the decay sublibrary."""
    wanted = {}
    for n in names:
        sym, a, meta = split_name(n)
        wanted[f"dec-{Z_OF[sym]:03d}_{sym}_{a:03d}{'m1' if meta else ''}.endf"] = n
    out = {}
    path = pathlib.Path(nucdata) / "decay" / "decay-ENDF-B-VIII.1.tar.xz"
    with lzma.open(path) as xzf, tarfile.open(fileobj=xzf, mode="r|") as tar:
        for member in tar:
            base = member.name.rsplit("/", 1)[-1]
            if base not in wanted:
                continue
            text = tar.extractfile(member).read().decode("ascii")
            out[wanted[base]] = _spin_from_mt457(text)
    return out


def _spin_from_mt457(text: str) -> float:
    lines = [ln for ln in text.splitlines()
             if ln[70:72].strip() == "8" and ln[72:75].strip() == "457"]
    # HEAD, then the half-life LIST (NPL values on ceil(NPL/6) lines), then SPI PAR
    npl = endf.parse_int(lines[1][44:55])
    spi_line = lines[2 + (npl + 5) // 6]
    return abs(endf.parse_float(spi_line[0:11]))


# ---------------------------------------------------------------- the ranges

def build_range(p: dict, spi: float, awri: float):
    """A resonance.py range object for the parameters (Reich-Moore limited files carry
    only widths per resonance: they are read as Reich-Moore)."""
    ap_fm = p["radius_fm"] or next(iter(p["radius_l_fm"].values()), 0.0)
    ap = ap_fm / 10.0                          # fm → 1e-12 cm
    radii = res.Radii(ap, 0, 0, None, awri)
    ls = sorted(set(p["l"].tolist()))
    if p["formalism"].startswith("Reich-Moore"):
        rng = res.ReichMooreRange(p["emin"], p["emax"], spi, radii, nlsc=0)
        for l in ls:
            m = p["l"] == l
            apl = p["radius_l_fm"].get(l, 0.0) / 10.0
            rng.groups.append(dict(l=l, awri=awri, apl=apl if apl != ap else 0.0,
                                   er=p["e"][m], aj=p["j"][m], gn=p["gn"][m], gg=p["gg"][m],
                                   gfa=p["gf1"][m], gfb=p["gf2"][m]))
        return rng
    if "Breit-Wigner" in p["formalism"]:
        rng = res.BreitWignerRange(p["emin"], p["emax"], 2, spi, radii,
                                   nls=len(ls), kind="MLBW")
        for l in ls:
            m = p["l"] == l
            aj = np.abs(p["j"][m])
            gf = p["gf1"][m] + p["gf2"][m]
            rng.groups.append(dict(l=l, awri=awri, qx=0.0, er=p["e"][m], aj_abs=aj,
                                   gj=(2 * aj + 1) / (2 * (2 * spi + 1)),
                                   gn=p["gn"][m], gg=p["gg"][m], gf=gf,
                                   gx=np.zeros(int(np.count_nonzero(m)))))
        return rng
    raise ValueError(f"formalism {p['formalism']!r} is not supported")


def reconstruct(rng) -> tuple[np.ndarray, dict]:
    """Dense 0 K grid over the resolved range: {total, elastic, capture, fission}."""
    lo, hi = max(rng.el, 1e-5), rng.eh
    n = max(2, int(np.ceil(np.log10(hi / lo) * SEED_PER_DECADE)) + 1)
    er = rng.resonance_energies()
    seed = np.unique(np.concatenate([np.geomspace(lo, hi, n), er[(er > lo) & (er < hi)],
                                     [THERMAL_EV]]))

    def f(e):
        part = rng.evaluate(e)
        return np.array([part["total"], part["elastic"], part["capture"], part["fission"]])

    grid = endf.refine_grid(f, seed, RTOL, ATOL_BARN)
    part = rng.evaluate(grid)
    return grid, {k: np.asarray(part[k], dtype=float)
                  for k in ("total", "elastic", "capture", "fission")}


# ---------------------------------------------------------------- thermal references

def read_thermal(nucdata, source: str, reaction: str) -> dict[str, float]:
    """Nuclide name → thermal value (barns) of thermal/<source>_<reaction>.txt."""
    path = pathlib.Path(nucdata) / "thermal" / f"{source}_{reaction}.txt"
    out = {}
    if not path.exists():
        return out
    from tools.removal import ELEMENT_SYMBOLS
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("#") or not line.strip():
            continue
        parts = line.split()
        try:
            z, a, liso, value = int(parts[0]), int(parts[1]), int(parts[2]), float(parts[3])
        except (ValueError, IndexError):
            continue
        if not 0 < z < len(ELEMENT_SYMBOLS):
            continue
        name = f"{ELEMENT_SYMBOLS[z]}{a}" + (f"_m{liso}" if liso else "")
        out.setdefault(name, value)          # first entry per nuclide
    return out


# ---------------------------------------------------------------- the row

def _value(grid, values, x):
    return float(np.interp(x, grid, values))


def _log_mean(grid, values, lo, hi):
    """Mean of values over [lo, hi] in ln E (trapezoid on the dense grid)."""
    m = (grid >= lo) & (grid <= hi)
    g, v = grid[m], values[m]
    if g.size < 2:
        return _value(grid, values, math.sqrt(lo * hi))
    u = np.log(g)
    if u[-1] <= u[0]:              # one energy, written twice (a step)
        return float(np.mean(v))
    return float(np.sum(np.diff(u) * 0.5 * (v[1:] + v[:-1])) / (u[-1] - u[0]))


def resonance_part(p, spi, awri, eval_capture=None):
    """The resolved range of one nuclide at 0 K, plus the 1/v capture background where the
    evaluation's thermal capture exceeds the resonances'."""
    rng = build_range(p, spi, awri)
    grid, xs = reconstruct(rng)
    cap_res = _value(grid, xs["capture"], THERMAL_EV)
    added = 0.0
    if eval_capture is not None and eval_capture - cap_res > BACKGROUND_MIN * eval_capture:
        added = eval_capture - cap_res
    one_over_v = added * np.sqrt(THERMAL_EV / grid)
    total = xs["total"] + one_over_v
    capture = xs["capture"] + one_over_v
    removal = np.maximum(total - 0.5 * xs["elastic"], 0.0)
    return {
        "formalism": p["formalism"], "library": p["library"], "el": rng.el, "eh": rng.eh,
        "spin": spi, "awri": awri, "resonances": int(p["e"].size), "background_1_v": added,
        "warnings": list(getattr(rng, "warnings", [])),
        "thermal": {"total": _value(grid, total, THERMAL_EV),
                    "elastic": _value(grid, xs["elastic"], THERMAL_EV),
                    "capture": _value(grid, capture, THERMAL_EV),
                    "fission": _value(grid, xs["fission"], THERMAL_EV)},
        "grid": grid, "removal": removal, "capture": capture,
    }


def join_surrogate(part, surrogate):
    """Removal row over the whole energy range: the resonances up to EH, above it the
    surrogate (grid, values) times a factor that matches the two means over the top octave
    [EH/2, EH] and fades log-linearly to 1 at FADE × EH. Returns (grid, values, scale);
    the row steps at EH (an energy written twice)."""
    grid, removal, eh = part["grid"], part["removal"], part["eh"]
    sg, sv = surrogate
    if sg[-1] <= eh:
        return grid, removal, None
    above = sg[sg > eh]
    extra = np.geomspace(eh, FADE * eh, 9)
    tail_g = np.unique(np.concatenate([[eh], above, extra[extra < sg[-1]]]))
    tail_v = np.interp(tail_g, sg, sv)
    mean_res = _log_mean(grid, removal, eh / JOIN_WIDTH, eh)
    mean_sur = _log_mean(sg, sv, eh / JOIN_WIDTH, eh)
    scale = mean_res / mean_sur if mean_sur > 0 else 1.0
    t = np.clip(np.log(tail_g / eh) / math.log(FADE), 0.0, 1.0)
    tail_v = tail_v * scale ** (1.0 - t)
    return np.concatenate([grid, tail_g]), np.concatenate([removal, tail_v]), scale


def capture_row(part, emax=2.0e7):
    """Capture over the whole range: the resonances up to EH, then their mean over the top
    octave continued as 1/v (a rough stand-in for the unresolved and fast capture, which
    the parameter files do not hold; thermal capture, where photons matter, is exact)."""
    grid, cap, eh = part["grid"], part["capture"], part["eh"]
    mean = _log_mean(grid, cap, eh / JOIN_WIDTH, eh)
    if emax <= eh:
        return grid, cap
    tail = np.geomspace(eh, emax, max(2, int(np.ceil(np.log10(emax / eh) * 4)) + 1))
    return np.concatenate([grid, tail]), np.concatenate([cap, mean * np.sqrt(eh / tail)])


# ---------------------------------------------------------------- masses and jobs

NEUTRON_MASS_AMU = 1.00866491595
AMU_EV = 931.49410242e6


def nuclide_mass(name: str) -> float:
    """Atomic mass in u of a ground-state nuclide, from python3-periodictable's isotope
    table (NIST Atomic Weights and Isotopic Compositions); covers the unstable A+1
    products too, which the module's own mass table does not."""
    import periodictable
    sym, a, _ = split_name(name)
    return float(getattr(periodictable, sym)[a].mass)


def capture_q_ev(name: str) -> float:
    """Q of (n,γ) on a ground-state target from the masses: M(A) + m_n − M(A+1)."""
    sym, a, _ = split_name(name)
    return (nuclide_mass(name) + NEUTRON_MASS_AMU - nuclide_mass(f"{sym}{a + 1}")) * AMU_EV


def jobs(nucdata, present) -> list[tuple]:
    """(name, parameter path, target spin, AWRI, evaluation's thermal capture) of every
    nuclide with parameters and without a staged evaluation, sorted by name."""
    files = {n: p for n, p in resonance_files(nucdata).items() if n not in set(present)}
    if not files:
        return []
    spins = ground_state_spins(nucdata, files)
    capture = read_thermal(nucdata, "endfb8.1", "ng")
    return [(n, files[n], spins[n], nuclide_mass(n) / NEUTRON_MASS_AMU, capture.get(n))
            for n in sorted(files, key=str.encode)]


def run_job(job):
    name, path, spin, awri, eval_capture = job
    return name, resonance_part(read_parameters(path), spin, awri, eval_capture)
