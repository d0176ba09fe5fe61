# Resonance formalisms on hand-made MF2 records whose values follow from their
# parameters, and thermal values of real evaluations against their own MF1 text.
import math

import numpy as np
import pytest

from tools import endf, neutron_xs, resonance
from tools.shared_paths import NUCDATA, missing

NEUTRONS = NUCDATA / "neutrons"

A = 100.0          # target mass ratio of the hand-made cases
AP = 0.6           # scattering radius, 1e-12 cm
ER, GN, GG = 1000.0, 2.0, 0.5


def f11(v) -> str:
    return f"{v:11.4E}" if isinstance(v, float) else f"{v:11d}"


def lines_of(records):
    """80-column lines from records given as lists of numbers (floats and ints)."""
    out = []
    for rec in records:
        for i in range(0, max(len(rec), 1), 6):
            body = "".join(f11(v) for v in rec[i:i + 6]).ljust(66)
            out.append(f"{body}9999 2151    0")
    return out


def list_rec(c1, c2, l1, l2, n2, values):
    return [[c1, c2, l1, l2, len(values), n2], list(values)]


def evaluation(range_records, lrp=1):
    recs = [[1000.0 * 50 + 100, A, 0, 0, 1, 0], [50100.0, 1.0, 0, 0, 1, 0]] + range_records
    flat = []
    for r in recs:
        if r and isinstance(r[0], list):
            flat.extend(x for x in r if x)
        else:
            flat.append(r)
    ev = endf.Evaluation(path="hand-made", za=50100.0, awr=A, lrp=lrp)
    ev.sections[(2, 151)] = lines_of(flat)
    return ev


def bw_case(lrf, resonances, spi=0.0, el=1e-5, eh=1e5):
    """SLBW/MLBW, l = 0, NAPS=1 so that AP serves penetrability and phase alike."""
    vals = [x for r in resonances for x in r]
    return evaluation([[el, eh, 1, lrf, 0, 1], [spi, AP, 0, 0, 1, 0],
                       list_rec(A, 0.0, 0, 0, len(resonances), vals)])


def rm_case(resonances, spi=0.0):
    vals = [x for r in resonances for x in r]
    return evaluation([[1e-5, 1e5, 1, 3, 0, 1], [spi, AP, 0, 0, 1, 0],
                       list_rec(A, AP, 0, 0, len(resonances), vals)])


def rml_case(resonances, fission=False):
    """LRF=7, one spin group J=1/2+: capture (eliminated), neutron l=0, optional fission."""
    pairs = [0.0, A + 1.0, 0.0, 50.0, 1.0, 0.0, 0.0, 0.0, 0.0, 102.0, 0.0, 0.0,
             1.0, A, 0.0, 50.0, 0.5, 0.0, 0.0, 1.0, 0.0, 2.0, 0.0, 0.0]
    chans = [1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 2.0, 0.0, 0.5, 0.0, AP, AP]
    npp = 2
    if fission:
        pairs += [1.0, A, 0.0, 50.0, 0.5, 0.0, 0.0, -1.0, 0.0, 18.0, 0.0, 0.0]
        chans += [3.0, 0.0, 0.5, 0.0, 0.0, 0.0]
        npp = 3
    nch = len(chans) // 6
    res_vals = []
    for r in resonances:
        row = list(r) + [0.0] * (6 - len(r))
        res_vals += row
    return evaluation([[1e-5, 1e5, 1, 7, 0, 0], [0.0, 0.0, 0, 3, 1, 0],
                       list_rec(0.0, 0.0, npp, 0, 2 * npp, pairs),
                       list_rec(0.5, 0.0, 0, 0, nch, chans),
                       list_rec(0.0, 0.0, 0, len(resonances), len(resonances), res_vals)])


def xs(ev, e):
    (rng,) = resonance.read_resonance_ranges(ev)
    return rng.evaluate(np.atleast_1d(np.asarray(e, dtype=float)))


def k_of(e):
    return 2.196807e-3 * A / (A + 1.0) * math.sqrt(e)


# ------------------------------------------------------------------ single resonances

@pytest.mark.parametrize("name, ev", [
    ("SLBW", bw_case(1, [[ER, 0.5, GN, GN, 0.0, 0.0]])),
    ("MLBW", bw_case(2, [[ER, 0.5, GN, GN, 0.0, 0.0]])),
    ("Reich-Moore", rm_case([[ER, 0.5, GN, 0.0, 0.0, 0.0]])),
    ("R-Matrix Limited", rml_case([[ER, 0.0, GN]])),
])
def test_pure_elastic_peak_is_4pi_over_k2_cos2phi(name, ev):
    # At E_r, U = −e^(−2iφ): σ_el = (4π/k²) g_J cos²φ with g_J = 1 for a spin-0 target.
    k = k_of(ER)
    expected = 4 * math.pi / k**2 * math.cos(k * AP) ** 2
    out = xs(ev, [ER])
    assert out["elastic"][0] == pytest.approx(expected, rel=1e-4)
    assert out["capture"][0] == pytest.approx(0.0, abs=1e-6 * expected)


@pytest.mark.parametrize("name, ev", [
    ("SLBW", bw_case(1, [[ER, 0.5, GN + GG, GN, GG, 0.0]])),
    ("MLBW", bw_case(2, [[ER, 0.5, GN + GG, GN, GG, 0.0]])),
    ("Reich-Moore", rm_case([[ER, 0.5, GN, GG, 0.0, 0.0]])),
    ("R-Matrix Limited", rml_case([[ER, GG, GN]])),
])
def test_capture_follows_the_breit_wigner_shape(name, ev):
    # σ_γ(E) = (π/k²) g Γ_n(E) Γ_γ / ((E − E_r)² + Γ(E)²/4), Γ_n(E) = Γ_n √(E/E_r) for l = 0
    energies = np.array([ER - 3.0, ER - 1.25, ER, ER + 0.6, ER + 10.0])
    gn_e = GN * np.sqrt(energies / ER)
    k2 = np.array([k_of(e) ** 2 for e in energies])
    expected = math.pi / k2 * gn_e * GG / ((energies - ER) ** 2 + (gn_e + GG) ** 2 / 4)
    np.testing.assert_allclose(xs(ev, energies)["capture"], expected, rtol=1e-4)


def test_reich_moore_one_level_equals_mlbw():
    energies = np.geomspace(1.0, 5e4, 57)
    rm = xs(rm_case([[ER, 0.5, GN, GG, 0.0, 0.0]]), energies)
    bw = xs(bw_case(2, [[ER, 0.5, GN + GG, GN, GG, 0.0]]), energies)
    # Reich-Moore capture is σ_tot − σ_el: 1e-7 round-off where capture ≪ total
    for c in ("total", "elastic", "capture"):
        np.testing.assert_allclose(rm[c], bw[c], rtol=1e-6, err_msg=c)


def test_fission_channel_one_level_agrees_across_formalisms():
    gf = 0.3
    energies = np.array([10.0, ER - 1.0, ER, ER + 2.0, 3e4])
    bw = xs(bw_case(2, [[ER, 0.5, GN + GG + gf, GN, GG, gf]]), energies)
    rm = xs(rm_case([[ER, 0.5, GN, GG, gf, 0.0]]), energies)
    rml = xs(rml_case([[ER, GG, GN, gf]], fission=True), energies)
    for other in (rm, rml):
        for c in ("total", "elastic", "capture", "fission"):
            np.testing.assert_allclose(other[c], bw[c], rtol=1e-6, err_msg=c)


@pytest.mark.parametrize("name, ev", [
    ("SLBW", bw_case(1, [[9e4, 0.5, 1e-3, 1e-3, 0.0, 0.0]])),
    ("MLBW", bw_case(2, [[9e4, 0.5, 1e-3, 1e-3, 0.0, 0.0]])),
    ("Reich-Moore", rm_case([[9e4, 0.5, 1e-3, 0.0, 0.0, 0.0]])),
    ("R-Matrix Limited", rml_case([[9e4, 0.0, 1e-3]])),
])
def test_potential_scattering_tends_to_4pi_a2(name, ev):
    assert xs(ev, [1e-3])["elastic"][0] == pytest.approx(4 * math.pi * AP**2, rel=1e-6)


def test_reich_moore_spin_sets_sum_to_2l_plus_1():
    # Target spin 3/2: s = 1, 2; l = 1 gives J = 0,1,2 (s=1) and 1,2,3 (s=2).
    ev = evaluation([[1e-5, 1e5, 1, 3, 0, 1], [1.5, AP, 0, 0, 2, 0],
                     list_rec(A, AP, 0, 0, 1, [9e4, 1.0, 1e-3, 0.0, 0.0, 0.0]),
                     list_rec(A, AP, 1, 0, 1, [9e4, -2.0, 1e-3, 0.0, 0.0, 0.0])])
    (rng,) = resonance.read_resonance_ranges(ev)
    g_p = [g for g, _ in rng.spin_sets(rng.groups[1])]
    assert sum(g_p) == pytest.approx(3.0)
    assert len(g_p) == 6


# ------------------------------------------------------------------ unresolved

@pytest.mark.parametrize("dof", [1.0, 2.0, 3.0, 4.0])
def test_porter_thomas_quadrature(dof):
    # y ~ χ²(ν)/ν: E[y] = 1, E[y²] = 1 + 2/ν, and E[1/(1+y)] by direct integration
    from scipy import integrate, stats
    y, w = resonance._chi2_nodes(dof)
    assert np.sum(w) == pytest.approx(1.0, rel=1e-10)
    assert np.sum(w * y) == pytest.approx(1.0, rel=1e-10)
    assert np.sum(w * y * y) == pytest.approx(1.0 + 2.0 / dof, rel=1e-10)
    ref, _ = integrate.quad(lambda t: stats.chi2.pdf(t * dof, dof) * dof / (1.0 + 0.3 * t),
                            0, np.inf)
    assert np.sum(w / (1.0 + 0.3 * y)) == pytest.approx(ref, rel=2e-3)


def test_unresolved_weak_neutron_width_limit():
    # Γ̄n ≪ Γγ: ⟨Γn Γγ/Γ⟩ → Γ̄n, so σ_γ → (2π²/k²)(g/D) Γ̄n with Γ̄n = AMUN·GN0·√E (l = 0).
    d, amun, gn0, gg = 20.0, 1.0, 1e-9, 0.5
    ev = evaluation([[1e4, 1e5, 2, 1, 0, 1], [0.0, AP, 0, 0, 1, 0],
                     list_rec(A, 0.0, 0, 0, 1, [d, 0.5, amun, gn0, gg, 0.0])])
    e = np.array([2e4, 5e4])
    out = xs(ev, e)
    gbar = amun * gn0 * np.sqrt(e)
    k2 = np.array([k_of(x) ** 2 for x in e])
    np.testing.assert_allclose(out["capture"], 2 * math.pi**2 / k2 / d * gbar, rtol=1e-4)
    # elastic is then potential scattering to within the tiny resonance part
    pot = 4 * math.pi / k2 * np.sin(np.sqrt(k2) * AP) ** 2
    np.testing.assert_allclose(out["elastic"], pot, rtol=1e-4)


def test_unresolved_energy_dependent_parameters_interpolate_cross_sections():
    # LRF=2: cross sections at the tabulated energies, log-log (INT=5) in between.
    d, gn0, gg = 20.0, 1e-9, 0.5
    es = [1e4, 1e5]
    table = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0] + [x for e in es for x in (e, d, 0.0, gn0, gg, 0.0)]
    ev = evaluation([[1e4, 1e5, 2, 2, 0, 1], [0.0, AP, 0, 0, 1, 0], [A, 0.0, 0, 0, 1, 0],
                     list_rec(0.5, 0.0, 5, 0, len(es), table)])
    mid = math.sqrt(es[0] * es[1])
    out = xs(ev, [es[0], mid, es[1]])["capture"]
    hand = [2 * math.pi**2 / k_of(e) ** 2 / d * gn0 * math.sqrt(e) for e in es]
    np.testing.assert_allclose(out[[0, 2]], hand, rtol=1e-5)
    assert out[1] == pytest.approx(math.sqrt(hand[0] * hand[1]), rel=1e-5)


def test_lssf1_unresolved_range_adds_nothing():
    ev = evaluation([[1e4, 1e5, 2, 1, 0, 1], [0.0, AP, 1, 0, 1, 0],
                     list_rec(A, 0.0, 0, 0, 1, [20.0, 0.5, 1.0, 1e-4, 0.5, 0.0])])
    (rng,) = resonance.read_resonance_ranges(ev)
    assert not resonance.adds_to_mf3(rng)


# ------------------------------------------------------------------ real evaluations

def real(name):
    path = NEUTRONS / f"{name}.endf.xz"
    if not path.exists():
        pytest.skip(missing(path))
    return endf.read_evaluation(path, mfs=[2, 3])


# (file, MT, thermal value in barns as the evaluation's own MF1 text or the notes state it)
THERMAL = [
    ("n-079_Au_197", 102, 98.67),     # text: fitted to reproduce 98.67 b
    ("n-079_Au_197", 1, 106.962),
    ("n-079_Au_197", 2, 8.29183),
    ("n-027_Co_059", 102, 37.2),
    ("n-013_Al_027", 102, 0.233),
    ("n-011_Na_023", 102, 0.528),
    ("n-017_Cl_035", 102, 43.60),     # R-Matrix Limited with an (n,p) channel
    ("n-017_Cl_035", 2, 20.67),
    ("n-023_V_051", 102, 4.88),       # R-Matrix Limited
    ("n-026_Fe_056", 102, 2.59),      # Mughabghab's atlas
]


@pytest.mark.parametrize("name, mt, value", THERMAL)
def test_thermal_values_of_real_evaluations(name, mt, value):
    v = neutron_xs.cross_sections_at(real(name), [0.0253])[mt][0]
    assert v == pytest.approx(value, rel=0.01)


# endf6-notes worked checks: Al27 (Reich-Moore) and Na23 (MLBW), σ_tot and σ_el
WORKED = [
    ("n-013_Al_027", 1e-5, 13.1678, 1.42506),
    ("n-013_Al_027", 1.0, 1.46211, 1.42499),
    ("n-013_Al_027", 5904.0, 114.956, 110.952),
    ("n-013_Al_027", 844999.0, 4.03552, 4.03535),
    ("n-011_Na_023", 600.0, 3.29914, 3.29355),
    ("n-011_Na_023", 2810.0, 379.023, 378.669),
    ("n-011_Na_023", 499999.0, 2.30385, 2.28802),
]


@pytest.mark.parametrize("name, energy, total, elastic", WORKED)
def test_worked_checks_of_the_notes(name, energy, total, elastic):
    v = neutron_xs.cross_sections_at(real(name), [energy])
    assert v[1][0] == pytest.approx(total, rel=1e-3)
    assert v[2][0] == pytest.approx(elastic, rel=1e-3)


def test_dense_grid_reproduces_the_reconstruction():
    ev = real("n-011_Na_023")
    pw = neutron_xs.pointwise(ev)
    grid, total = pw[1]
    assert np.all(np.diff(grid) >= 0)
    mid = 0.5 * (grid[:-1] + grid[1:])
    mid = mid[(np.diff(grid) > 0) & (mid > 600) & (mid < 5e5)][::7]
    exact = neutron_xs.cross_sections_at(ev, mid)[1]
    lin = np.interp(mid, grid, total)
    assert np.max(np.abs(lin / exact - 1)) < 1.5e-3
    # range boundaries are steps: the value just below EH and the MF3 value from EH on
    i = np.nonzero(grid == 5e5)[0]
    assert len(i) == 2 and total[i[1]] == pytest.approx(2.23, rel=1e-6)
