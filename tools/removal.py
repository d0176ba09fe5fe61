"""Neutron removal cross sections σ_tot − ½σ_el per nuclide from the reconstructed
pointwise data, and labelled surrogate rows for natural nuclides without an evaluation."""
from __future__ import annotations

import pathlib
import re

import numpy as np

from tools import neutron_xs
from tools import resonance as res
from tools.endf import Evaluation

ELEMENT_SYMBOLS = (
    "", "H", "He", "Li", "Be", "B", "C", "N", "O", "F", "Ne", "Na", "Mg", "Al", "Si", "P", "S",
    "Cl", "Ar", "K", "Ca", "Sc", "Ti", "V", "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge",
    "As", "Se", "Br", "Kr", "Rb", "Sr", "Y", "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd",
    "In", "Sn", "Sb", "Te", "I", "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd",
    "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W", "Re", "Os", "Ir", "Pt", "Au", "Hg",
    "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U", "Np", "Pu", "Am", "Cm",
    "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg", "Cn",
    "Nh", "Fl", "Mc", "Lv", "Ts", "Og")
Z_OF = {s: z for z, s in enumerate(ELEMENT_SYMBOLS) if s}

# A negative σ_tot − ½σ_el smaller than this fraction of σ_tot is round-off (cancelling
# backgrounds); anything larger is reported.
ROUND_OFF = 1e-9
# Fast-neutron cross sections scale roughly with the nuclear area, A^(2/3).
MASS_SCALING_EXPONENT = 2.0 / 3.0

# Hold-out check of the surrogate rules on pairs where both nuclides are evaluated
# (mean |relative difference| of σ_tot − ½σ_el over 1-20 MeV): Ni61→Ni62 11 %, Ni61→Ni64
# 13 %, Zn64→Zn66 3 %, Cu63→Cu65 3 %, Mo92→Mo94 5 %, Sn116→Sn118 0.3 %, Pb207→Pb208 17 %,
# Ti48→Ti46 5 %, Gd155→Gd156 4 %, Dy160→Dy162 2 %, Fe55→Fe56 11 %; scaled from a
# neighbouring element: Mn54→Fe56 19 %, V51→Ti50 10 %, Co59→Ni61 6 %, Cu63→Zn64 5 %,
# Os192→Ir191 3 %, V51→Fe56 13 %, Tm168→Er168 7 %, Ta182→Hf180 4 %.
_ACCURACY_SAME_ELEMENT = "held-out isotope pairs agree within 0.3-17 % over 1-20 MeV"
_ACCURACY_NEIGHBOUR = "held-out neighbouring-element pairs agree within 3-19 % over 1-20 MeV"

NUCLIDE_DATA_SOURCE = (pathlib.Path(__file__).resolve().parents[1] / "src" / "core"
                       / "nuclide_data.cpp")


def nuclide_name(za: float, liso: int) -> str:
    """Key as the module spells it: Fe56, Ag110_m1 (from LISO), n1 for the free neutron."""
    za = int(round(za))
    z, a = divmod(za, 1000)
    if z == 0:
        return f"n{a}"
    name = f"{ELEMENT_SYMBOLS[z]}{a}"
    return f"{name}_m{liso}" if liso else name


def split_name(name: str) -> tuple[str, int, bool]:
    """(element symbol, mass number, metastable?) of a key such as Ag110_m1."""
    m = re.fullmatch(r"([A-Z][a-z]?)(\d+)(_m\d+)?", name)
    if not m:
        return "", 0, False
    return m.group(1), int(m.group(2)), m.group(3) is not None


def _value_at(grid, values, x, left):
    """Piecewise-linear value at x; at a doubled energy the earlier (left) or later point."""
    side = "left" if left else "right"
    j = np.clip(np.searchsorted(grid, x, side=side) - 1, 0, len(grid) - 2)
    x1, x2, y1, y2 = grid[j], grid[j + 1], values[j], values[j + 1]
    dx = x2 - x1
    t = np.where(dx > 0, (x - x1) / np.where(dx > 0, dx, 1.0), 1.0)
    return np.where((x < grid[0]) | (x > grid[-1]), 0.0, y1 + t * (y2 - y1))


def _common_grid(a, b):
    """Both piecewise-linear functions on one grid, steps kept as doubled energies."""
    (ga, va), (gb, vb) = a, b
    if len(ga) == len(gb) and np.array_equal(ga, gb):
        return ga, va, vb
    doubled = np.unique(np.concatenate([ga[1:][ga[1:] == ga[:-1]], gb[1:][gb[1:] == gb[:-1]]]))
    grid = np.union1d(ga, gb)
    grid = np.sort(np.concatenate([grid, doubled]))
    left = np.concatenate([grid[1:] == grid[:-1], [False]])
    left[-1] = True
    return (grid, np.where(left, _value_at(ga, va, grid, True), _value_at(ga, va, grid, False)),
            np.where(left, _value_at(gb, vb, grid, True), _value_at(gb, vb, grid, False)))


def _describe(ranges, added):
    out = []
    for r in ranges:
        d = {"formalism": r.kind, "el": float(r.el), "eh": float(r.eh), "added": r in added}
        if isinstance(r, res.UnresolvedRange):
            d["lssf"] = r.lssf
        out.append(d)
    return out


# Pre-broadened elastic: a 0 K elastic cross section is flat as E → 0 (a scattering
# length); one Doppler-broadened by a free gas rises like 1/√E there. Slopes
# d ln σ_el / d ln E steeper than this over the lowest two decades are flagged.
BROADENED_SLOPE = -0.4
BOLTZMANN_EV_PER_K = 8.617333262e-5
# Temperatures tried for a pre-broadened file; a best fit at either end means the shape is
# not a free gas's, and the file is flagged but left as it is.
FIT_KELVIN = (200.0, 400.0)


def free_gas_factor(e, awr, kelvin):
    """σ_broadened / σ for a constant σ (free-gas kernel): (1 + 1/2x²) erf x + e^(−x²)/(x√π),
    x² = A·E/kT."""
    from math import erf
    x = np.sqrt(awr * np.asarray(e, dtype=float) / (BOLTZMANN_EV_PER_K * kelvin))
    erfx = np.array([erf(v) for v in np.atleast_1d(x)])
    return (1 + 0.5 / x ** 2) * erfx + np.exp(-x ** 2) / (x * np.sqrt(np.pi))


def low_energy_slope(grid, el):
    """d ln σ_el / d ln E between the first energy and a hundred times it."""
    e0 = grid[0]
    e1 = min(100 * e0, grid[-1])
    v0, v1 = np.interp([e0, e1], grid, el)
    if v0 <= 0 or v1 <= 0 or e1 <= e0:
        return 0.0
    return float(np.log(v1 / v0) / np.log(e1 / e0))


def restore_zero_kelvin(grid, el, awr):
    """Divide the free-gas factor out of a pre-broadened elastic cross section where the
    factor exceeds 1 by more than 1e-4 (the 0 K value is flat there). The temperature is
    fitted: the one that makes σ_el/F flattest over the energies below 1 eV.
    Returns (new elastic, kelvin, energy below which it was changed)."""
    low = (grid > 0) & (grid < 1.0)
    best = None
    for kelvin in np.arange(FIT_KELVIN[0], FIT_KELVIN[1] + 0.25, 0.5):
        r = np.log(el[low] / free_gas_factor(grid[low], awr, kelvin))
        spread = float(np.std(r))
        if best is None or spread < best[0]:
            best = (spread, kelvin)
    kelvin = best[1]
    f = free_gas_factor(np.maximum(grid, 1e-12), awr, kelvin)
    change = f - 1.0 > 1e-4
    out = np.where(change, el / f, el)
    upto = float(grid[change].max()) if np.any(change) else 0.0
    return out, kelvin, upto


def removal_row(ev: Evaluation, pw: dict):
    """σ_removal = σ_tot − ½σ_el on the union grid of MT1 and MT2, and provenance facts."""
    grid, tot, el = _common_grid(pw[1], pw[2])
    warnings = []
    broadened = None
    slope = low_energy_slope(grid, el)
    if slope < BROADENED_SLOPE and not (
            FIT_KELVIN[0] < restore_zero_kelvin(grid, el, ev.awr)[1] < FIT_KELVIN[1]):
        warnings.append(
            f"PRE-BROADENED ELASTIC?: σ_el rises like E^{slope:.2f} below {grid[0] * 100:g} eV, "
            f"but no free-gas temperature in {FIT_KELVIN[0]:g}-{FIT_KELVIN[1]:g} K fits it: "
            "left as it is")
    elif slope < BROADENED_SLOPE:
        new_el, kelvin, upto = restore_zero_kelvin(grid, el, ev.awr)
        tot = tot - el + new_el
        broadened = (slope, kelvin, upto, float(np.interp(0.0253, grid, el)),
                     float(np.interp(0.0253, grid, new_el)), float(el[0]), float(new_el[0]))
        warnings.append(
            f"PRE-BROADENED ELASTIC: σ_el rises like E^{slope:.2f} below {grid[0] * 100:g} eV "
            f"(0 K data is flat there); free-gas factor divided out at a fitted {kelvin:.1f} K "
            f"below {upto:.4g} eV: {broadened[5]:.4g} → {broadened[6]:.4g} b at {grid[0]:g} eV, "
            f"{broadened[3]:.4g} → {broadened[4]:.4g} b at 0.0253 eV")
        el = new_el
    values = tot - 0.5 * el

    ranges = res.read_resonance_ranges(ev) if ev.has(2, 151) else []
    added = [r for r in ranges if res.adds_to_mf3(r)] if ev.lrp == 1 else []

    neg = values < 0
    large = neg & (values < -ROUND_OFF * np.maximum(np.abs(tot), 1e-30))
    if np.any(large):
        idx = np.nonzero(large)[0]
        warnings.append(f"σ_tot − ½σ_el negative beyond round-off at {idx.size} points "
                        f"(most negative {values[idx].min():.4g} b at "
                        f"{grid[idx[np.argmin(values[idx])]]:.6g} eV); clipped to 0")
    values = np.where(neg, 0.0, values)

    bad_el = el < 0
    bad_order = tot < el * (1 + 1e-12) - 1e-12
    if np.any(bad_el):
        i = np.nonzero(bad_el)[0]
        warnings.append(f"σ_el < 0 at {i.size} points (min {el[i].min():.4g} b at "
                        f"{grid[i[np.argmin(el[i])]]:.6g} eV)")
    if np.any(bad_order):
        i = np.nonzero(bad_order)[0]
        worst = i[np.argmax(el[i] - tot[i])]
        gap = el[worst] - tot[worst]
        warnings.append(f"σ_tot < σ_el at {i.size} points (largest gap {gap:.4g} b "
                        f"at {grid[worst]:.6g} eV, σ_tot {tot[worst]:.6g} b)")

    resolved = np.zeros(len(grid), dtype=bool)
    for r in added:
        if not isinstance(r, res.UnresolvedRange):
            resolved |= (grid >= r.el) & (grid <= r.eh)

    parts = ["MF3"] + [f"{r.kind} {r.el:.6g}-{r.eh:.6g} eV" for r in added]
    skipped = [r for r in ranges if r not in added and not isinstance(r, res.RadiusOnlyRange)]
    if skipped:
        parts.append("not added: " + ", ".join(
            f"{r.kind}{' LSSF=1' if getattr(r, 'lssf', 0) == 1 else ''} {r.el:.6g}-{r.eh:.6g} eV"
            for r in skipped))
    for r in added:
        for w in getattr(r, "warnings", []):
            if w not in warnings:
                warnings.append(w)

    info = {
        "name": nuclide_name(ev.za, ev.liso),
        "file": pathlib.Path(ev.path).name,
        "mat": ev.mat,
        "za": int(round(ev.za)),
        "liso": ev.liso,
        "library": ev.library,
        "lrp": ev.lrp,
        "emax": ev.emax,
        "ranges": _describe(ranges, added),
        "dense_rtol": neutron_xs.RTOL,
        "dense_atol_barn": neutron_xs.ATOL_BARN,
        "points": int(grid.size),
        "steps": int(np.count_nonzero(grid[1:] == grid[:-1])),
        "resolved_mask": resolved,
        "order_ok": not (np.any(bad_el) or np.any(bad_order)),
        "warnings": warnings,
        "broadened": broadened,
        "note": "; ".join(parts),
    }
    return grid, values, info


# ---------------------------------------------------------------- surrogates

def natural_abundances(source: pathlib.Path = NUCLIDE_DATA_SOURCE) -> dict[str, float]:
    """Nuclide → natural atom fraction, read from the core's own table so that the
    generator and the module agree on which nuclides occur in nature."""
    text = pathlib.Path(source).read_text(encoding="utf-8")
    rows = re.findall(r'\{"([A-Z][a-z]?)",\s*"([A-Z][a-z]?\d+)",\s*([0-9.eE+-]+)\}', text)
    return {nuc: float(ab) for _, nuc, ab in rows}


def missing_natural(evaluated_names, abundances: dict[str, float]) -> list[str]:
    """Naturally occurring nuclides that have no evaluated row, sorted by key."""
    have = set(evaluated_names)
    return sorted((n for n, ab in abundances.items() if ab > 0 and n not in have),
                  key=lambda s: s.encode())


def _pick_source(name: str, candidates: list[str], natural: set[str]):
    """Same element first (nearest mass number), else the nearest element that has an
    evaluated nuclide; naturally occurring sources before radioactive ones."""
    sym, a, _ = split_name(name)
    z = Z_OF.get(sym, 0)
    best = None
    for c in candidates:
        csym, ca, meta = split_name(c)
        if meta or csym not in Z_OF or not csym:
            continue
        key = (abs(Z_OF[csym] - z), c not in natural, abs(ca - a), ca)
        if best is None or key < best[0]:
            best = (key, c)
    return None if best is None else best[1]


def surrogate_rows(evaluated: dict, missing: list, abundances: dict | None = None,
                   also=()) -> list:
    """(name, grid, values, note) for every missing name that has a natural abundance, and
    for the names in `also` (rows that need a surrogate above their own data).
    Evaluated rows always win: a name present in `evaluated` gets no surrogate."""
    if abundances is None:
        abundances = natural_abundances()
    natural = {n for n, ab in abundances.items() if ab > 0}
    candidates = sorted(evaluated, key=lambda s: s.encode())
    out = []
    for name in sorted(set(missing) | set(also), key=lambda s: s.encode()):
        if name in evaluated or (name not in natural and name not in also):
            continue
        src = _pick_source(name, candidates, natural)
        if src is None:
            continue
        grid, values = evaluated[src]
        sym, a, _ = split_name(name)
        ssym, sa, _ = split_name(src)
        if ssym == sym:
            factor = 1.0
            note = (f"surrogate: copy of evaluated {src} (same element, A={sa} for {a}); "
                    f"{_ACCURACY_SAME_ELEMENT}; below 1 MeV and at thermal the values are "
                    f"{src}'s and can be off by large factors")
        else:
            factor = (a / sa) ** MASS_SCALING_EXPONENT
            note = (f"surrogate: evaluated {src} × ({a}/{sa})^(2/3) = ×{factor:.4f} (nearest "
                    f"element with an evaluation); {_ACCURACY_NEIGHBOUR}; below 1 MeV and at "
                    f"thermal off by up to factors of several")
        out.append((name, np.array(grid, dtype=float), np.array(values, dtype=float) * factor,
                    note))
    return out
