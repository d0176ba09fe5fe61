"""Resonance cross sections from ENDF-6 MF2 MT151 at 0 K: SLBW, MLBW, Reich-Moore,
R-Matrix Limited (Reich-Moore form) and the unresolved-range averages."""
from __future__ import annotations

import math
from dataclasses import dataclass, field

import numpy as np
from scipy.interpolate import CubicSpline
from scipy.special import gamma as gamma_fn
from scipy.special import roots_genlaguerre

from tools.endf import Evaluation, Reader, Tab1, interpolate_interval

NEUTRON_MASS_AMU = 1.00866491595
NEUTRON_MASS_EV = 939.56542052e6
HBAR_C_EV_1E12CM = 1.973269804e-5 * 1e12  # ħc in eV × (1e-12 cm)
# k = WAVE_CONST · sqrt(μ E), μ in neutron masses, E in eV, k in 1/(1e-12 cm) = 1/√barn
WAVE_CONST = math.sqrt(2.0 * NEUTRON_MASS_EV) / HBAR_C_EV_1E12CM  # 2.196807e-3
FINE_STRUCTURE = 1.0 / 137.035999084

# Energy chunk × resonance count held in memory at once by the vectorised sums.
_CHUNK_CELLS = 100_000

CHANNELS = ("total", "elastic", "capture", "fission")


def wave_number(e, awri: float):
    """Neutron wave number in the centre-of-mass system, 1/√barn, for lab energy e (eV)."""
    return WAVE_CONST * awri / (awri + 1.0) * np.sqrt(np.abs(e))


def channel_radius(awri: float) -> float:
    """ENDF formula radius, 1e-12 cm, from the target mass in amu."""
    return 0.123 * (awri * NEUTRON_MASS_AMU) ** (1.0 / 3.0) + 0.08


def penetrability_shift(l: int, rho):
    """Neutral-particle penetrability P_l and shift S_l by the recursion on the
    logarithmic derivative of the outgoing wave (exact for every l)."""
    rho = np.asarray(rho, dtype=float)
    rho2 = rho * rho
    p = rho.copy()
    s = np.zeros_like(rho)
    for ll in range(1, l + 1):
        a = ll - s
        d = a * a + p * p
        p, s = rho2 * p / d, rho2 * a / d - ll
    return p, s


def hard_sphere_phase(l: int, rho):
    """Hard-sphere phase shift φ_l; only sin²φ, sin 2φ, e^(−2iφ) are used, so the branch
    of the arctangents is immaterial."""
    rho = np.asarray(rho, dtype=float)
    phi = rho.copy()
    p = rho.copy()
    s = np.zeros_like(rho)
    rho2 = rho * rho
    for ll in range(1, l + 1):
        a = ll - s
        phi = phi - np.arctan2(p, a)
        d = a * a + p * p
        p, s = rho2 * p / d, rho2 * a / d - ll
    return phi


def _off_pole(a, b2, er):
    """E_r − E, nudged off an exact pole of a level without eliminated width (the
    collision matrix has a finite limit there; the formula would divide 0 by 0)."""
    at_pole = (a == 0) & (b2 == 0)
    if np.any(at_pole):
        a = np.where(at_pole, 1e-12 * np.maximum(np.abs(er), 1e-6), a)
    return a


def _chunks(n: int, per_row: int):
    size = max(16, _CHUNK_CELLS // max(per_row, 1))
    for start in range(0, n, size):
        yield slice(start, min(n, start + size))


# Pole sums: levels farther from an energy block than _FAR_RATIO × its half-width enter
# through a Taylor series about the block centre (error below _FAR_RATIO^-_FAR_TERMS of
# their sum), the rest directly.  Exact to round-off for our purposes, and it keeps the
# cost of the big Reich-Moore files from growing as (points × levels).
_BLOCK = 256
_FAR_RATIO = 8.0
_FAR_TERMS = 12


def _pole_direct(e, er, hg, weights):
    out = np.zeros((len(e), weights.shape[1]), dtype=complex)
    if len(er) == 0:
        return out
    b2 = hg * hg
    for sl in _chunks(len(e), len(er)):
        a = _off_pole(er - e[sl][:, None], b2, er)
        inv = 1.0 / (a * a + b2)
        # 1/(a − ib) = (a + ib)/(a² + b²)
        out[sl] = (a * inv) @ weights + 1j * (inv @ (hg[:, None] * weights))
    return out


def pole_sums(e, er, hg, weights):
    """Σ_r weights[r] / (E_r − E − i·hg_r) at every energy; shape (len(e), columns)."""
    e = np.asarray(e, dtype=float)
    weights = np.asarray(weights, dtype=float)
    if len(er) == 0:
        return np.zeros((len(e), weights.shape[1] if weights.ndim == 2 else 1), dtype=complex)
    weights = weights.reshape(len(er), -1)
    if len(er) <= 2 * _BLOCK or len(e) <= _BLOCK:
        return _pole_direct(e, er, hg, weights)
    ro = np.argsort(er, kind="stable")
    er, hg, weights = er[ro], hg[ro], weights[ro]
    eo = np.argsort(e, kind="stable")
    es = e[eo]
    out = np.empty((len(e), weights.shape[1]), dtype=complex)
    powers = np.arange(_FAR_TERMS)
    for start in range(0, len(es), _BLOCK):
        blk = es[start:start + _BLOCK]
        c = 0.5 * (blk[0] + blk[-1])
        half = 0.5 * (blk[-1] - blk[0])
        reach = max(_FAR_RATIO * half, 1e-9 * max(abs(c), 1.0))
        lo = np.searchsorted(er, c - reach, side="left")
        hi = np.searchsorted(er, c + reach, side="right")
        val = _pole_direct(blk, er[lo:hi], hg[lo:hi], weights[lo:hi])
        if lo > 0 or hi < len(er):
            far = np.r_[0:lo, hi:len(er)]
            zi = 1.0 / (er[far] - c - 1j * hg[far])
            wz = weights[far] * zi[:, None]
            moments = np.empty((_FAR_TERMS, weights.shape[1]), dtype=complex)
            pw = np.ones(len(far), dtype=complex)
            for n in range(_FAR_TERMS):
                moments[n] = pw @ wz
                pw = pw * zi
            val += ((blk - c)[:, None] ** powers) @ moments
        out[eo[start:start + _BLOCK]] = val
    return out


def _zeros(e):
    return {c: np.zeros(len(e)) for c in CHANNELS}


# ---------------------------------------------------------------- radii

@dataclass
class Radii:
    """Which radius serves penetrability/shift and which the phase shift (NRO, NAPS)."""
    ap: float
    nro: int
    naps: int
    ap_table: Tab1 | None
    awri: float

    def scattering(self, e, ap_l: float = 0.0):
        """Radius for the hard-sphere phase."""
        if self.nro == 1 and self.ap_table is not None:
            return self.ap_table.evaluate(np.atleast_1d(e))
        a = ap_l if ap_l > 0 else self.ap
        return np.full(np.shape(np.atleast_1d(e)), a)

    def penetration(self, e, ap_l: float = 0.0):
        """Radius for penetrability and shift."""
        e = np.atleast_1d(e)
        if self.naps == 0:
            return np.full(e.shape, channel_radius(self.awri))
        if self.naps == 1:
            return self.scattering(e, ap_l)
        return np.full(e.shape, self.ap)


# ---------------------------------------------------------------- resolved: SLBW / MLBW

@dataclass
class BreitWignerRange:
    """LRU=1, LRF=1 (SLBW) or 2 (MLBW)."""
    el: float
    eh: float
    lrf: int
    spi: float
    radii: Radii
    groups: list = field(default_factory=list)   # per l: dict of arrays
    abn: float = 1.0
    nls: int = 0
    kind: str = ""

    def resonance_energies(self):
        out = []
        for g in self.groups:
            gamma = np.abs(g["gn"]) + np.abs(g["gg"]) + np.abs(g["gf"]) + np.abs(g["gx"])
            out.append(np.concatenate([g["er"], g["er"] - gamma / 2, g["er"] + gamma / 2]))
        return np.concatenate(out) if out else np.zeros(0)

    def evaluate(self, e):
        e = np.asarray(e, dtype=float)
        out = _zeros(e)
        if len(e) == 0:
            return out
        for g in self.groups:
            l = g["l"]
            awri = g["awri"]
            k = wave_number(e, awri)
            pik2 = math.pi / (k * k)
            p, s = penetrability_shift(l, k * self.radii.penetration(e))
            phi = hard_sphere_phase(l, k * self.radii.scattering(e))
            sin2 = np.sin(phi) ** 2
            er, gn, gg, gf, gx, gj = g["er"], np.abs(g["gn"]), g["gg"], g["gf"], g["gx"], g["gj"]
            # penetrability/shift at |E_r| use the same radius rule at that energy
            kr = wave_number(np.abs(er), awri)
            per, ser = penetrability_shift(l, kr * self.radii.penetration(np.abs(er)))
            per = np.maximum(per, 1e-300)
            has_x = np.any(gx != 0)
            if has_x:
                ex_r = np.abs(er) + g["qx"] * (awri + 1.0) / awri
                px_r, _ = penetrability_shift(
                    l, wave_number(np.maximum(ex_r, 0), awri) * channel_radius(awri))
                px_r = np.where(ex_r > 0, np.maximum(px_r, 1e-300), 1.0)
            el_sum = np.zeros(len(e))
            cap = np.zeros(len(e))
            fis = np.zeros(len(e))
            j_values = np.unique(g["aj_abs"])
            j_mask = np.array([g["aj_abs"] == j for j in j_values], dtype=float).T  # (R, nJ)
            s1 = np.zeros((len(e), len(j_values)))
            s2 = np.zeros((len(e), len(j_values)))
            c_n = gn / per                       # Γ_n(E) = c_n · P_l(E)
            w_cap = gj * c_n * gg
            w_fis = gj * c_n * gf
            for sl in _chunks(len(e), len(er)):
                pe = p[sl][:, None]
                gn_e = c_n * pe
                if l > 0:
                    erp = er + (ser - s[sl][:, None]) * gn / (2.0 * per)
                else:
                    erp = er
                gtot = gn_e + (gg + gf)
                if has_x:
                    # the competitive channel energy depends on E only (QX is per l)
                    ex = e[sl] + g["qx"] * (awri + 1.0) / awri
                    px, _ = penetrability_shift(
                        l, wave_number(np.maximum(ex, 0), awri) * channel_radius(awri))
                    px = np.where(ex > 0, px, 0.0)
                    gtot = gtot + px[:, None] * (gx / px_r)
                diff = e[sl][:, None] - erp
                inv_d = 1.0 / (diff * diff + 0.25 * gtot * gtot)
                cap[sl] = pik2[sl] * p[sl] * (inv_d @ w_cap)
                fis[sl] = pik2[sl] * p[sl] * (inv_d @ w_fis)
                if self.lrf == 1:
                    s2p = np.sin(2 * phi[sl])[:, None]
                    term = (gn_e * gn_e - 2.0 * gn_e * gtot * sin2[sl][:, None]
                            + 2.0 * diff * gn_e * s2p)
                    el_sum[sl] = pik2[sl] * ((term * inv_d) @ gj)
                else:
                    # f_r = Γ_n Γ/(2d), f_r x_r = Γ_n (E − E'_r)/d
                    gi = gn_e * inv_d
                    s1[sl] = (0.5 * gi * gtot) @ j_mask
                    s2[sl] = (gi * diff) @ j_mask
            if self.lrf == 1:
                elastic = 4.0 * pik2 * (2 * l + 1) * sin2 + el_sum
            else:
                c2, s2p = np.cos(2 * phi), np.sin(2 * phi)
                elastic = np.zeros(len(e))
                gsum = 0.0
                for jj, j in enumerate(j_values):
                    gjj = _spin_factor(j, self.spi)
                    gsum += gjj
                    elastic += gjj * ((1.0 - c2 - s1[:, jj]) ** 2 + (s2p + s2[:, jj]) ** 2)
                # J values without resonances scatter as a hard sphere
                elastic += (2 * l + 1 - gsum) * 4.0 * sin2
                elastic *= pik2
            out["elastic"] += elastic
            out["capture"] += cap
            out["fission"] += fis
        out["total"] = out["elastic"] + out["capture"] + out["fission"]
        return out


def _spin_factor(j: float, spi: float) -> float:
    return (2.0 * abs(j) + 1.0) / (2.0 * (2.0 * spi + 1.0))


# ---------------------------------------------------------------- resolved: Reich-Moore

@dataclass
class ReichMooreRange:
    """LRU=1, LRF=3: Reich-Moore with up to two fission channels, capture eliminated."""
    el: float
    eh: float
    spi: float
    radii: Radii
    nlsc: int
    groups: list = field(default_factory=list)  # per l: dict
    abn: float = 1.0
    kind: str = "Reich-Moore"
    warnings: list = field(default_factory=list)

    def resonance_energies(self):
        out = []
        for g in self.groups:
            gamma = np.abs(g["gn"]) + np.abs(g["gg"]) + np.abs(g["gfa"]) + np.abs(g["gfb"])
            out.append(np.concatenate([g["er"], g["er"] - gamma / 2, g["er"] + gamma / 2]))
        return np.concatenate(out) if out else np.zeros(0)

    def spin_sets(self, g):
        """(g_J, resonance mask) for every channel spin s and J allowed for this l."""
        l = g["l"]
        i = self.spi
        spins = sorted({abs(i - 0.5), i + 0.5})
        combos = []
        for s in spins:
            j = abs(l - s)
            while j <= l + s + 1e-9:
                combos.append((s, j))
                j += 1.0
        aj = g["aj"]
        taken = np.zeros(len(aj), dtype=bool)
        sets = []
        for s, j in combos:
            both = sum(1 for (s2, j2) in combos if abs(j2 - j) < 1e-6) > 1
            m = np.abs(np.abs(aj) - j) < 1e-6
            if both:
                # ambiguous J: the sign of AJ names the channel spin
                m &= (aj < 0) if s == spins[0] else (aj >= 0)
            taken |= m
            sets.append((_spin_factor(j, i), m))
        if not np.all(taken):
            # J values that no channel spin allows: keep them with their own g_J
            for j in np.unique(np.abs(aj[~taken])):
                m = ~taken & (np.abs(np.abs(aj) - j) < 1e-6)
                sets.append((_spin_factor(j, i), m))
            self.warnings.append(f"l={l}: {int(np.sum(~taken))} resonances with J not allowed "
                                 f"for target spin {i}; kept with their own g_J")
        return sets

    def evaluate(self, e):
        e = np.asarray(e, dtype=float)
        out = _zeros(e)
        if len(e) == 0:
            return out
        last_awri = self.radii.awri
        for g in self.groups:
            l, awri, apl = g["l"], g["awri"], g["apl"]
            last_awri = awri
            k = wave_number(e, awri)
            pik2 = math.pi / (k * k)
            p, _ = penetrability_shift(l, k * self.radii.penetration(e, apl))
            phi = hard_sphere_phase(l, k * self.radii.scattering(e, apl))
            w = np.exp(-2j * phi)
            er = g["er"]
            kr = wave_number(np.abs(er), awri)
            per, _ = penetrability_shift(l, kr * self.radii.penetration(np.abs(er), apl))
            per = np.maximum(per, 1e-300)
            for gj, mask in self.spin_sets(g):
                tot_c = np.zeros(len(e))
                el_c = np.zeros(len(e))
                fis_c = np.zeros(len(e))
                if not np.any(mask):
                    u = w
                    tot_c = 1.0 - u.real
                    el_c = np.abs(1.0 - u) ** 2
                else:
                    ers = er[mask]
                    cn = np.abs(g["gn"][mask]) / per[mask]     # β_n² = cn · P_l(E)
                    hg = 0.5 * g["gg"][mask]
                    gfa, gfb = g["gfa"][mask], g["gfb"][mask]
                    fission = bool(np.any(gfa != 0) or np.any(gfb != 0))
                    bfa = np.sign(gfa) * np.sqrt(np.abs(gfa))
                    bfb = np.sign(gfb) * np.sqrt(np.abs(gfb))
                    sq = np.sqrt(cn)
                    # K_xy = Σ_r w_xy,r · (i/2)/(E_r − E − iΓγ/2), in real arithmetic:
                    # (i/2)/(a − ib) = (−b + ia)/(2(a² + b²)), a = E_r − E, b = Γγ/2
                    if fission:
                        wts = np.stack([cn, sq * bfa, sq * bfb, bfa * bfa, bfa * bfb, bfb * bfb], 1)
                    else:
                        wts = cn[:, None]
                    kk = 0.5j * pole_sums(e, ers, hg, wts)
                    for sl in _chunks(len(e), 1):
                        pe = p[sl]
                        knn = kk[sl, 0] * pe
                        if not fission:
                            inv_nn = 1.0 / (1.0 - knn)
                        else:
                            sp = np.sqrt(pe)
                            kna, knb = kk[sl, 1] * sp, kk[sl, 2] * sp
                            kaa, kab, kbb = kk[sl, 3], kk[sl, 4], kk[sl, 5]
                            a, b, c = 1.0 - knn, 1.0 - kaa, 1.0 - kbb
                            d, f_, ee = -kna, -kab, -knb
                            det = (a * (b * c - f_ * f_) - d * (d * c - f_ * ee)
                                   + ee * (d * f_ - b * ee))
                            inv_nn = (b * c - f_ * f_) / det
                            ia = (ee * f_ - d * c) / det
                            ib = (d * f_ - b * ee) / det
                            fis_c[sl] = 4.0 * (np.abs(ia) ** 2 + np.abs(ib) ** 2)
                        u = w[sl] * (2.0 * inv_nn - 1.0)
                        tot_c[sl] = 1.0 - u.real
                        el_c[sl] = np.abs(1.0 - u) ** 2
                out["total"] += 2.0 * pik2 * gj * tot_c
                out["elastic"] += pik2 * gj * el_c
                out["fission"] += pik2 * gj * fis_c
        # potential scattering of the higher partial waves that NLSC asks for
        nls = max((g["l"] for g in self.groups), default=-1) + 1
        if self.nlsc > nls:
            k = wave_number(e, last_awri)
            for l in range(nls, self.nlsc):
                phi = hard_sphere_phase(l, k * self.radii.scattering(e))
                pot = 4.0 * math.pi / (k * k) * (2 * l + 1) * np.sin(phi) ** 2
                out["total"] += pot
                out["elastic"] += pot
        out["capture"] = out["total"] - out["elastic"] - out["fission"]
        return out


# ---------------------------------------------------------------- resolved: R-Matrix Limited

def _coulomb_penetrability(l: int, eta: float, rho: float, shift: bool) -> tuple[float, float]:
    """P_l = ρ/(F² + G²) and S_l = ρ(FF' + GG')/(F² + G²) for a charged-particle channel."""
    import mpmath
    f = mpmath.coulombf(l, eta, rho)
    g = mpmath.coulombg(l, eta, rho)
    if not shift:
        return float(rho / (f * f + g * g)), 0.0
    h = mpmath.mpf("1e-6") * rho
    fp = (mpmath.coulombf(l, eta, rho + h) - mpmath.coulombf(l, eta, rho - h)) / (2 * h)
    gp = (mpmath.coulombg(l, eta, rho + h) - mpmath.coulombg(l, eta, rho - h)) / (2 * h)
    d = f * f + g * g
    return float(rho / d), float(rho * (f * fp + g * gp) / d)


# Coulomb penetrabilities per channel, shared by every reading of the same evaluation
_COULOMB_TABLES: dict = {}


@dataclass
class Pair:
    ma: float
    mb: float
    za: float
    zb: float
    ia: float
    ib: float
    q: float
    pnt: int
    shf: int
    mt: int


@dataclass
class RMatrixLimitedRange:
    """LRU=1, LRF=7 with KRM=3 (Reich-Moore approximation: capture eliminated)."""
    el: float
    eh: float
    pairs: list
    groups: list = field(default_factory=list)
    abn: float = 1.0
    awri: float = 1.0
    kind: str = "R-Matrix Limited"
    warnings: list = field(default_factory=list)

    def neutron_pair(self) -> Pair:
        return next(p for p in self.pairs if p.mt == 2)

    def resonance_energies(self):
        out = []
        for g in self.groups:
            width = np.sum(np.abs(g["widths"]), axis=1)
            out.append(np.concatenate([g["er"], g["er"] - width / 2, g["er"] + width / 2]))
        return np.concatenate(out) if out else np.zeros(0)

    def _channel_energy(self, pair: Pair, e):
        npair = self.neutron_pair()
        return np.asarray(e) * npair.mb / (npair.ma + npair.mb) + (0.0 if pair.mt == 2 else pair.q)

    def _pen_shift(self, pair: Pair, l: int, radius: float, e):
        """P, S of one channel at lab neutron energies e (0 for closed channels)."""
        e = np.atleast_1d(np.asarray(e, dtype=float))
        ec = self._channel_energy(pair, e)
        if pair.mt == 2:
            ec = np.abs(ec)
        mu = pair.ma * pair.mb / (pair.ma + pair.mb)
        k = WAVE_CONST * np.sqrt(mu * np.maximum(ec, 0.0))
        rho = k * radius
        if pair.za * pair.zb == 0:
            p, s = penetrability_shift(l, rho)
        else:
            p, s = self._coulomb_table(pair, l, radius, ec)
        open_ = ec > 0
        return np.where(open_, p, 0.0), np.where(open_, s, 0.0), k

    def _coulomb_table(self, pair: Pair, l: int, radius: float, ec):
        # Coulomb functions are slow: tabulate P, S over the channel energies in use
        # and interpolate ln P and S in ln E_c (both smooth there).
        npair = self.neutron_pair()
        key = (pair.ma, pair.mb, pair.za * pair.zb, pair.q, pair.shf, l, radius,
               npair.ma, npair.mb, self.eh)
        mu = pair.ma * pair.mb / (pair.ma + pair.mb)
        if key not in _COULOMB_TABLES:
            lo = max(self._channel_energy(pair, 0.0), 1e-3 * abs(pair.q) + 1.0)
            hi = self._channel_energy(pair, max(self.eh, 1.0) * 1.1) + 1.0
            if hi <= lo:
                hi = lo * 2
            # ln P is smooth in ln E_c: a cubic spline through a few points per decade
            npts = int(np.clip(np.ceil(8 * np.log10(hi / lo)) + 6, 8, 32))
            grid = np.geomspace(lo, hi, npts)
            ps = np.array([_coulomb_penetrability(
                l, pair.za * pair.zb * FINE_STRUCTURE * math.sqrt(mu * NEUTRON_MASS_EV / (2 * x)),
                WAVE_CONST * math.sqrt(mu * x) * radius, pair.shf == 1) for x in grid])
            lg = np.log(grid)
            _COULOMB_TABLES[key] = (lg, CubicSpline(lg, np.log(np.maximum(ps[:, 0], 1e-300))),
                                    CubicSpline(lg, ps[:, 1]))
        lg, lnp, shift = _COULOMB_TABLES[key]
        x = np.clip(np.log(np.maximum(ec, 1e-300)), lg[0], lg[-1])
        return np.exp(lnp(x)), shift(x)

    def evaluate(self, e):
        e = np.asarray(e, dtype=float)
        out = _zeros(e)
        if len(e) == 0:
            return out
        npair = self.neutron_pair()
        k_n = WAVE_CONST * np.sqrt(npair.ma * npair.mb / (npair.ma + npair.mb)
                                   * np.abs(e) * npair.mb / (npair.ma + npair.mb))
        pik2 = math.pi / (k_n * k_n)
        other = np.zeros(len(e))
        for g in self.groups:
            chans = g["channels"]          # explicit (non-eliminated) channels
            if not chans:
                continue
            nc = len(chans)
            gj = (2.0 * abs(g["aj"]) + 1.0) / (2.0 * (2.0 * abs(npair.ib) + 1.0))
            er = g["er"]
            gam = g["gamma_amp"]           # (NRS, nc) reduced amplitudes γ
            hgg = 0.5 * g["gg"]
            pen = np.zeros((len(e), nc))
            lfun = np.zeros((len(e), nc), dtype=complex)
            omega = np.ones((len(e), nc), dtype=complex)
            for ci, ch in enumerate(chans):
                pair = self.pairs[ch["ppi"]]
                if ch["penetrable"]:
                    p, s, kc = self._pen_shift(pair, ch["l"], ch["apt"], e)
                    pen[:, ci] = p
                    lfun[:, ci] = 1j * p + ((s - ch["bnd"]) if pair.shf == 1 else 0.0)
                    if pair.mt == 2:
                        omega[:, ci] = np.exp(-1j * hard_sphere_phase(ch["l"], kc * ch["ape"]))
                else:
                    pen[:, ci] = 1.0
                    lfun[:, ci] = 1j
            sqp = np.sqrt(pen)
            is_n = np.array([self.pairs[ch["ppi"]].mt == 2 for ch in chans])
            is_f = np.array([self.pairs[ch["ppi"]].mt == 18 for ch in chans])
            gg2 = (gam[:, :, None] * gam[:, None, :]).reshape(len(er), nc * nc)
            rall = pole_sums(e, er, hgg, gg2).reshape(-1, nc, nc)
            for sl in _chunks(len(e), nc * nc * 8):
                rmat = rall[sl].copy()
                if g["background"] is not None:
                    for ci, fn in g["background"].items():
                        rmat[:, ci, ci] += fn(e[sl])
                m = np.eye(nc)[None] - rmat * lfun[sl][:, None, :]
                x = np.linalg.solve(m, rmat)
                w = 2j * sqp[sl][:, :, None] * x * sqp[sl][:, None, :]
                u = omega[sl][:, :, None] * (np.eye(nc)[None] + w) * omega[sl][:, None, :]
                un = u[:, is_n][:, :, is_n]
                diag = np.real(np.einsum("ncc->nc", un))
                tot = np.sum(1.0 - diag, axis=1)
                el = np.sum(np.abs(np.eye(int(is_n.sum()))[None] - un) ** 2, axis=(1, 2))
                reac = np.abs(u[:, is_n][:, :, ~is_n]) ** 2
                fis = np.sum(reac[:, :, is_f[~is_n]], axis=(1, 2))
                oth = np.sum(reac, axis=(1, 2)) - fis
                out["total"][sl] += 2.0 * pik2[sl] * gj * tot
                out["elastic"][sl] += pik2[sl] * gj * el
                out["fission"][sl] += pik2[sl] * gj * fis
                other[sl] += pik2[sl] * gj * oth
        out["capture"] = out["total"] - out["elastic"] - out["fission"] - other
        out["other"] = other
        return out


def _sammy_log_background(ed, eu, r0, r1, r2, s0, s1):
    """SAMMY's logarithmic background R-matrix (ENDF LBK=2) for one channel."""
    def fn(e):
        e = np.clip(e, ed + 1e-12 * max(abs(eu), 1.0), eu * (1 - 1e-12))
        lg = np.log((eu - e) / (e - ed))
        return r0 + r1 * e + r2 * e * e - s1 * (eu - ed) - (s0 + s1 * e) * lg
    return fn


# ---------------------------------------------------------------- unresolved

def _chi2_nodes(dof: float, n: int = 16):
    """Nodes y and weights of E[f(y)] for y ~ χ²(dof)/dof (mean 1), Gauss-Laguerre."""
    if dof <= 0:
        return np.array([1.0]), np.array([1.0])
    t, w = roots_genlaguerre(n, dof / 2.0 - 1.0)
    return 2.0 * t / dof, w / gamma_fn(dof / 2.0)


@dataclass
class UnresolvedRange:
    """LRU=2: average cross sections with Porter-Thomas width fluctuations."""
    el: float
    eh: float
    lrf: int
    lfw: int
    lssf: int
    spi: float
    radii: Radii
    sets: list = field(default_factory=list)   # per (l, J): dict with parameter tables
    es_fission: np.ndarray | None = None
    abn: float = 1.0
    kind: str = "unresolved"

    def node_energies(self) -> np.ndarray:
        pts = [np.array([self.el, self.eh])]
        for s in self.sets:
            if len(s["es"]) > 1:
                pts.append(s["es"])
        if self.es_fission is not None:
            pts.append(self.es_fission)
        e = np.unique(np.concatenate(pts))
        return e[(e >= self.el) & (e <= self.eh)]

    def resonance_energies(self):
        return self.node_energies()

    def _params(self, s, e):
        """Parameters of one (l, J) set at energies e (interpolated in ES by its law)."""
        es = s["es"]
        if len(es) == 1:
            vals = {n: np.full(len(e), s[n][0]) for n in ("d", "gx", "gn0", "gg", "gf")}
        else:
            law = np.full(len(e), s["int"])
            e = np.clip(e, es[0], es[-1])  # constant beyond the tabulated energies
            j = np.clip(np.searchsorted(es, e, side="right") - 1, 0, len(es) - 2)
            vals = {n: interpolate_interval(law, e, es[j], es[j + 1], s[n][j], s[n][j + 1])
                    for n in ("d", "gx", "gn0", "gg", "gf")}
        if s.get("gf_table") is not None:
            vals["gf"] = np.interp(e, self.es_fission, s["gf_table"])
        return vals

    def _direct(self, e):
        """Average cross sections computed at e itself."""
        out = _zeros(e)
        ls_done = set()
        for s in self.sets:
            l, awri = s["l"], s["awri"]
            k = wave_number(e, awri)
            f = 2.0 * math.pi ** 2 / (k * k)
            phi = hard_sphere_phase(l, k * self.radii.scattering(e))
            sin2 = np.sin(phi) ** 2
            if l not in ls_done:
                ls_done.add(l)
                pot = 4.0 * math.pi / (k * k) * (2 * l + 1) * sin2
                out["elastic"] += pot
            rho = k * self.radii.penetration(e)
            p, _ = penetrability_shift(l, rho)
            vl = p / rho
            par = self._params(s, e)
            gj = _spin_factor(s["aj"], self.spi)
            gn = s["amun"] * par["gn0"] * vl * np.sqrt(e)
            gg, gf, gx = par["gg"], par["gf"], par["gx"]
            yn, wn = _chi2_nodes(s["amun"])
            one_node = (np.array([1.0]), np.array([1.0]))
            yf, wf = _chi2_nodes(s["amuf"]) if np.any(gf > 0) else one_node
            yx, wx = _chi2_nodes(s["amux"]) if np.any(gx > 0) else one_node
            # tensor-product quadrature over the fluctuating widths
            YN, YF, YX = np.meshgrid(yn, yf, yx, indexing="ij")
            W = (wn[:, None, None] * wf[None, :, None] * wx[None, None, :]).ravel()
            YN, YF, YX = YN.ravel(), YF.ravel(), YX.ravel()
            den = (gn[:, None] * YN + gf[:, None] * YF + gx[:, None] * YX + gg[:, None])
            den = np.where(den > 0, den, 1.0)
            e_nn = np.sum(W * YN * YN / den, axis=1)
            e_ng = np.sum(W * YN / den, axis=1)
            e_nf = np.sum(W * YN * YF / den, axis=1)
            pref = f * gj / par["d"]
            out["capture"] += pref * gn * gg * e_ng
            out["fission"] += pref * gn * gf * e_nf
            out["elastic"] += pref * (gn * gn * e_nn - 2.0 * gn * sin2)
        out["total"] = out["elastic"] + out["capture"] + out["fission"]
        return out

    def evaluate(self, e):
        e = np.asarray(e, dtype=float)
        if len(e) == 0:
            return _zeros(e)
        if self.lrf == 1:
            return self._direct(e)
        # LRF=2: cross sections at the tabulated energies, interpolated between them
        nodes = self.node_energies()
        at_nodes = self._direct(nodes)
        law = np.full(len(e), self.sets[0]["int"] if self.sets else 2)
        j = np.clip(np.searchsorted(nodes, e, side="right") - 1, 0, max(len(nodes) - 2, 0))
        out = {}
        for c in CHANNELS:
            v = at_nodes[c]
            if len(nodes) < 2:
                out[c] = np.full(len(e), v[0])
            else:
                out[c] = interpolate_interval(law, e, nodes[j], nodes[j + 1], v[j], v[j + 1])
        return out


# ---------------------------------------------------------------- reading MF2

@dataclass
class RadiusOnlyRange:
    """LRU=0: only a scattering radius; MF3 is complete."""
    el: float
    eh: float
    ap: float
    abn: float = 1.0
    kind: str = "scattering radius only"


def read_resonance_ranges(ev: Evaluation) -> list:
    """Every energy range of MF2 MT151, in file order, for all isotopes."""
    if not ev.has(2, 151):
        return []
    r = ev.reader(2, 151)
    _, _, _, _, nis, _ = r.cont()
    ranges = []
    for _ in range(nis):
        zai, abn, _, lfw, ner, _ = r.cont()
        for _ in range(ner):
            el, eh, lru, lrf, nro, naps = r.cont()
            ap_table = None
            if nro != 0 and not (lru == 1 and lrf == 7):
                ap_table = r.tab1()
            rng = _read_range(r, ev, el, eh, lru, lrf, nro, naps, ap_table, lfw)
            rng.abn = abn
            ranges.append(rng)
    return ranges


def _read_range(r: Reader, ev, el, eh, lru, lrf, nro, naps, ap_table, lfw):
    if lru == 0:
        spi, ap, _, _, _, _ = r.cont()
        return RadiusOnlyRange(el, eh, ap)
    if lru == 1 and lrf in (1, 2):
        spi, ap, _, _, nls, _ = r.cont()
        radii = Radii(ap, nro, naps, ap_table, ev.awr)
        rng = BreitWignerRange(el, eh, lrf, spi, radii, nls=nls,
                               kind="SLBW" if lrf == 1 else "MLBW")
        for _ in range(nls):
            (awri, qx, l, lrx, _, nrs), v = r.list()
            v = v.reshape(nrs, 6) if nrs else np.zeros((0, 6))
            radii.awri = awri
            gt, gn, gg, gf = v[:, 2], v[:, 3], v[:, 4], v[:, 5]
            gx = (gt - np.abs(gn) - gg - gf) if lrx else np.zeros(nrs)
            gx = np.where(gx > 1e-9 * np.maximum(gt, 1e-300), gx, 0.0)
            if nrs:
                rng.groups.append(dict(l=l, awri=awri, qx=qx, er=v[:, 0], aj_abs=np.abs(v[:, 1]),
                                       gj=(2 * np.abs(v[:, 1]) + 1) / (2 * (2 * spi + 1)),
                                       gn=gn, gg=gg, gf=gf, gx=gx))
        return rng
    if lru == 1 and lrf == 3:
        spi, ap, lad, _, nls, nlsc = r.cont()
        radii = Radii(ap, nro, naps, ap_table, ev.awr)
        rng = ReichMooreRange(el, eh, spi, radii, nlsc)
        for _ in range(nls):
            (awri, apl, l, _, _, nrs), v = r.list()
            v = v.reshape(nrs, 6) if nrs else np.zeros((0, 6))
            radii.awri = awri
            rng.groups.append(dict(l=l, awri=awri, apl=apl, er=v[:, 0], aj=v[:, 1], gn=v[:, 2],
                                   gg=v[:, 3], gfa=v[:, 4], gfb=v[:, 5]))
        return rng
    if lru == 1 and lrf == 7:
        return _read_rml(r, ev, el, eh)
    if lru == 2:
        return _read_unresolved(r, ev, el, eh, lrf, nro, naps, ap_table, lfw)
    raise NotImplementedError(f"MF2 range LRU={lru} LRF={lrf} is not supported")


def _read_rml(r: Reader, ev, el, eh):
    _, _, ifg, krm, njs, krl = r.cont()
    if krm != 3 or ifg != 0 or krl != 0:
        raise NotImplementedError(f"LRF=7 with KRM={krm} IFG={ifg} KRL={krl} is not supported")
    (_, _, npp, _, _, _), v = r.list()
    pairs = [Pair(*row[:10]) for row in v.reshape(npp, 12)]
    for p in pairs:
        p.pnt, p.shf, p.mt = int(p.pnt), int(p.shf), int(p.mt)
    npair = next(p for p in pairs if p.mt == 2)
    rng = RMatrixLimitedRange(el, eh, pairs, awri=npair.mb)
    for _ in range(njs):
        (aj, pj, kbk, kps, _, nch), cv = r.list()
        cv = cv.reshape(nch, 6)
        (_, _, _, nrs, _, nx), rv = r.list()
        per_res = len(rv) // max(nrs, 1) if nrs else 0
        rv = rv.reshape(nrs, per_res) if nrs else np.zeros((0, nch + 1))
        background = {}
        for _ in range(kbk):
            _, _, lch, lbk, _, _ = r.cont()
            if lbk == 0:
                continue
            if lbk == 1:
                re_t, im_t = r.tab1(), r.tab1()
                background[lch - 1] = (lambda e, a=re_t, b=im_t: a.evaluate(e) + 1j * b.evaluate(e))
            elif lbk == 2:
                (ed, eu, _, _, _, _), bv = r.list()
                background[lch - 1] = _sammy_log_background(ed, eu, *bv[:5])
            else:
                raise NotImplementedError(f"background R-matrix LBK={lbk} is not supported")
        if kps:
            raise NotImplementedError("tabulated phase shifts (KPS) are not supported")
        er = rv[:, 0]
        widths = rv[:, 1:nch + 1]
        explicit, gam_cols, gg = [], [], np.zeros(nrs)
        col_of = {}
        for ci in range(nch):
            ppi, l, sch, bnd, ape, apt = cv[ci]
            pair = pairs[int(ppi) - 1]
            if pair.mt == 102 or pair.ma == 0:
                gg += np.abs(widths[:, ci])
                continue
            penetrable = pair.pnt == 1 or (pair.pnt == 0 and pair.mt != 18)
            ch = dict(ppi=int(ppi) - 1, l=int(l), sch=sch, bnd=bnd, ape=ape, apt=apt,
                      penetrable=penetrable)
            col_of[ci] = len(explicit)
            explicit.append(ch)
            gam_cols.append(widths[:, ci])
        gamma_amp = np.zeros((nrs, len(explicit)))
        for j, ch in enumerate(explicit):
            w = gam_cols[j]
            if ch["penetrable"]:
                pair = pairs[ch["ppi"]]
                # neutron channels take P at |E_λ| (bound levels); a charged-particle
                # channel's energy at the level is E_λ·M/(m+M) + Q, sign included
                e_at = np.abs(er) if pair.mt == 2 else er
                p, _, _ = rng._pen_shift(pair, ch["l"], ch["apt"], e_at)
                if pair.mt != 2 and np.any((p <= 0) & (w != 0)):
                    # level below the channel threshold: take P at the threshold's mirror
                    p_abs, _, _ = rng._pen_shift(pair, ch["l"], ch["apt"], np.abs(er))
                    p = np.where(p > 0, p, p_abs)
                gamma_amp[:, j] = np.sign(w) * np.sqrt(np.abs(w) / (2.0 * np.maximum(p, 1e-300)))
                gamma_amp[:, j] = np.where(p > 0, gamma_amp[:, j], 0.0)
            else:
                gamma_amp[:, j] = np.sign(w) * np.sqrt(np.abs(w) / 2.0)
        bg = {col_of[c]: f for c, f in background.items() if c in col_of} or None
        rng.groups.append(dict(aj=aj, pj=pj, channels=explicit, er=er, gamma_amp=gamma_amp,
                               gg=gg, widths=widths, background=bg))
    return rng


def _read_unresolved(r: Reader, ev, el, eh, lrf, nro, naps, ap_table, lfw):
    if lrf == 1 and lfw == 0:
        spi, ap, lssf, _, nls, _ = r.cont()
        radii = Radii(ap, nro, naps, ap_table, ev.awr)
        rng = UnresolvedRange(el, eh, 1, 0, lssf, spi, radii)
        for _ in range(nls):
            (awri, _, l, _, _, njs), v = r.list()
            radii.awri = awri
            for row in v.reshape(njs, 6):
                d, aj, amun, gn0, gg, _ = row
                rng.sets.append(_uset(l, awri, aj, 0.0, amun, 0.0, 0.0, 2, [0.0], [d], [0.0],
                                      [gn0], [gg], [0.0]))
        return rng
    if lrf == 1 and lfw == 1:
        (spi, ap, lssf, _, ne, nls), es = r.list()
        radii = Radii(ap, nro, naps, ap_table, ev.awr)
        rng = UnresolvedRange(el, eh, 1, 1, lssf, spi, radii, es_fission=es.copy())
        for _ in range(nls):
            awri, _, l, _, njs, _ = r.cont()
            radii.awri = awri
            for _ in range(njs):
                (_, _, _, muf, _, _), v = r.list()
                d, aj, amun, gn0, gg = v[:5]
                s = _uset(l, awri, aj, 0.0, amun, 0.0, float(muf), 2, [0.0], [d], [0.0],
                          [gn0], [gg], [0.0])
                s["gf_table"] = v[6:6 + ne].copy()
                rng.sets.append(s)
        return rng
    if lrf == 2:
        spi, ap, lssf, _, nls, _ = r.cont()
        radii = Radii(ap, nro, naps, ap_table, ev.awr)
        rng = UnresolvedRange(el, eh, 2, lfw, lssf, spi, radii)
        for _ in range(nls):
            awri, _, l, _, njs, _ = r.cont()
            radii.awri = awri
            for _ in range(njs):
                (aj, _, law, _, _, ne), v = r.list()
                amux, amun, amug, amuf = v[2:6]
                t = v[6:6 + 6 * ne].reshape(ne, 6)
                rng.sets.append(_uset(l, awri, aj, amux, amun, amug, amuf, law or 2, t[:, 0],
                                      t[:, 1], t[:, 2], t[:, 3], t[:, 4], t[:, 5]))
        return rng
    raise NotImplementedError(f"unresolved LRF={lrf} LFW={lfw} is not supported")


def _uset(l, awri, aj, amux, amun, amug, amuf, law, es, d, gx, gn0, gg, gf):
    return dict(l=int(l), awri=awri, aj=abs(aj), amux=amux, amun=amun, amug=amug, amuf=amuf,
                int=int(law), es=np.asarray(es, float), d=np.asarray(d, float),
                gx=np.asarray(gx, float), gn0=np.asarray(gn0, float), gg=np.asarray(gg, float),
                gf=np.asarray(gf, float), gf_table=None)


def adds_to_mf3(rng) -> bool:
    """Whether this range's cross sections are added to the MF3 background."""
    if isinstance(rng, RadiusOnlyRange):
        return False
    if isinstance(rng, UnresolvedRange):
        return rng.lssf == 0
    return True
