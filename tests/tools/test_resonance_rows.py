# Rows of nuclides known only by their resonance parameters, substitute capture photons,
# the pre-broadened elastic of O16, and the committed tables held to their evaluations.
import math
import pathlib

import numpy as np
import pytest

from tools import blob, removal, resonance_rows, thinning
from tools.gamma_blob import unpack_gamma_table
from tools.shared_paths import NUCDATA, missing

DATA = pathlib.Path(__file__).resolve().parents[2] / "data"
need_raw = pytest.mark.skipif(not (NUCDATA / "resonances").exists(),
                              reason=missing(NUCDATA / "resonances"))


def _table(name):
    return {k: (g, v) for k, g, v in blob.unpack_grid_table(blob.read_xz(DATA / f"{name}.bin.xz"))}


def _at(row, e):
    return thinning.interpolate_on_grid(row[0], row[1], np.array([e]))[0]


def _tsv(name):
    out = {}
    for line in (DATA / name).read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            parts = line.split("\t")
            out[parts[0]] = parts[1:]
    return out


# ------------------------------------------------------------------ free-gas broadening

@pytest.mark.parametrize("x2", [1e-6, 1e-4, 30.0, 1e4])
def test_free_gas_factor_limits(x2):
    # a constant σ broadened by a free gas: 2/(√π x) for x → 0, 1 + 1/(2x²) for x → ∞
    kelvin = 300.0
    awr = 16.0
    e = x2 * removal.BOLTZMANN_EV_PER_K * kelvin / awr
    f = removal.free_gas_factor(np.array([e]), awr, kelvin)[0]
    x = math.sqrt(x2)
    if x2 < 1e-3:
        assert f == pytest.approx(2 / (math.sqrt(math.pi) * x), rel=1e-3)
    else:
        assert f == pytest.approx(1 + 1 / (2 * x2), rel=1e-6)
    # between the two limits it falls steadily towards 1
    e = np.geomspace(1e-6, 10.0, 50)
    assert np.all(np.diff(removal.free_gas_factor(e, awr, kelvin)) < 0)


def test_restore_zero_kelvin_recovers_a_flat_cross_section_and_its_temperature():
    grid = np.geomspace(1e-5, 20.0, 400)
    broadened = 3.852 * removal.free_gas_factor(grid, 15.858, 293.6)
    assert removal.low_energy_slope(grid, broadened) < removal.BROADENED_SLOPE
    assert removal.low_energy_slope(grid, np.full(grid.size, 3.852)) == pytest.approx(0.0)
    restored, kelvin, upto = removal.restore_zero_kelvin(grid, broadened, 15.858)
    assert kelvin == pytest.approx(293.6, abs=0.5)
    assert np.max(np.abs(restored / 3.852 - 1)) < 1e-3
    assert 1.0 < upto < 20.0


def test_o16_row_is_zero_kelvin():
    # 0 K elastic 3.852 b (flat below a few eV; nucdata README), capture 0.173 mb at thermal
    # (Atlas, 1/v): removal ½σ_el + σ_γ
    row = _table("removal_xs")["O16"]
    for e in (1e-5, 1e-3, 0.0253, 1.0):
        capture = 1.73e-4 * math.sqrt(0.0253 / e)
        assert _at(row, e) == pytest.approx(0.5 * 3.852 + capture, rel=5e-3)


# ------------------------------------------------------------------ the committed tables

def test_evaluated_rows_hold_their_evaluations_thermal_removal():
    reference = _tsv("thermal_reference.tsv")
    checked = {k: v for k, v in reference.items() if v[3] == "yes"}
    assert len(checked) > 50
    table = _table("removal_xs")
    drift = {}
    for name, (tot, el, ref, _) in checked.items():
        # the reference is the evaluation's own total and elastic at 0.0253 eV
        assert float(ref) == pytest.approx(float(tot) - 0.5 * float(el), rel=1e-5)
        have = _at(table[name], 0.0253)
        if abs(have / float(ref) - 1) > 0.01:
            drift[name] = (have, float(ref))
    assert drift == {}


def test_surrogate_list_names_only_rows_of_the_removal_table():
    table = _table("removal_xs")
    flags = _table("removal_surrogates")
    assert set(flags) <= set(table)
    for name in ("Ta180", "Mn55", "Pu239", "U233"):
        assert name in flags
    # Mn55: its own resonances up to 125 keV, the surrogate only above
    assert flags["Mn55"][0][0] == pytest.approx(1.25e5)
    # evaluated rows are not flagged
    assert not {"H1", "O16", "Fe56", "Pb208"} & set(flags)


@pytest.mark.parametrize("name, capture, elastic", [
    # Atlas of Neutron Resonances (Mughabghab 2018) thermal values, barns
    ("Mn55", 13.36, 2.06),
    ("Ta181", 20.5, 6.0),
    ("Th232", 7.35, 13.0),
])
def test_resonance_rows_at_thermal_against_the_atlas(name, capture, elastic):
    have = _at(_table("removal_xs")[name], 0.0253)
    assert have == pytest.approx(capture + 0.5 * elastic, rel=0.05)


def test_every_nuclide_with_capture_has_capture_photons():
    rows = {r.name: r for r in unpack_gamma_table(blob.read_xz(DATA / "gamma.bin.xz"))}
    capture = _tsv("thermal_capture.tsv")
    assert len(capture) > 300
    without = sorted(n for n in capture
                     if n not in rows or not (rows[n].lines or rows[n].components))
    assert without == []


@need_raw
@pytest.mark.parametrize("name, spin, formalism", [
    ("Mn55", 2.5, "Reich-Moore"),
    ("W186", 0.0, "Multi-level Breit-Wigner"),
    ("Ta181", 3.5, "Reich-Moore"),
])
def test_reconstruction_matches_the_parameter_files_own_thermal_values(name, spin, formalism):
    # the file headers give the table maker's own reconstruction of the same parameters
    files = resonance_rows.resonance_files(NUCDATA)
    p = resonance_rows.read_parameters(files[name])
    assert p["formalism"] == formalism
    assert resonance_rows.ground_state_spins(NUCDATA, [name])[name] == spin
    rng = resonance_rows.build_range(p, spin, resonance_rows.nuclide_mass(name)
                                     / resonance_rows.NEUTRON_MASS_AMU)
    xs = rng.evaluate(np.array([0.0253]))
    assert xs["capture"][0] == pytest.approx(p["thermal_capture_calc"], rel=5e-3)
    assert xs["elastic"][0] == pytest.approx(p["thermal_elastic_calc"], rel=5e-3)


@pytest.mark.parametrize("target, q_mev", [
    # (n,γ) Q-values from the atomic masses: M(A) + m_n − M(A+1)
    ("H1", 2.22457), ("Fe56", 7.64600), ("Pb207", 7.36804),
])
def test_capture_q_from_masses(target, q_mev):
    pytest.importorskip("periodictable")
    assert resonance_rows.capture_q_ev(target) / 1e6 == pytest.approx(q_mev, abs=2e-4)


def test_join_matches_the_means_of_the_top_octave_and_fades():
    grid = np.geomspace(1.0, 1e3, 200)
    part = {"grid": grid, "removal": np.full(grid.size, 4.0), "eh": 1e3}
    sg = np.geomspace(1e-5, 2e7, 100)
    g, v, scale = resonance_rows.join_surrogate(part, (sg, np.full(sg.size, 2.0)))
    assert scale == pytest.approx(2.0)
    assert _at((g, v), 1.5e3) == pytest.approx(2.0 * 2.0 ** (1 - math.log(1.5) / math.log(10)),
                                               rel=2e-2)
    assert _at((g, v), 1e4) == pytest.approx(2.0, rel=1e-6)
    assert _at((g, v), 1e5) == pytest.approx(2.0)


def test_substitute_spectrum_carries_the_targets_q_value_times_its_own_capture():
    from tools import gamma
    # source: 1 photon of 2 MeV and 2 of 1 MeV per capture, plus a flat continuum of
    # 1 photon over 0-2 MeV (mean 1 MeV): 5 MeV per capture, its Q-value
    grid = np.array([0.0, 2e6])
    src = gamma.NuclideResult("Aa10", None, q_value=5e6, energy_per_capture=5e6)
    src.capture_spectrum = {"lines": [(1e6, 2.0), (2e6, 1.0)],
                            "continua": [(grid, np.array([0.5e-6, 0.5e-6]), 1.0)]}
    sigma = (np.array([1e-5, 0.0253, 2e7]), np.array([30.0, 0.6, 0.001]))
    results = {"Fe56": src}
    notes = gamma.add_substitutes(results, {"Fe57": (*sigma, 7.5e6)})
    row = results["Fe57"].row
    assert [e for e, _ in row.lines] == [1.5e6, 3e6]          # × Q/E = 7.5/5
    energy = gamma.capture_photon_energy(row, [[102], [102]], [102], 0.0253)
    assert energy / 0.6 == pytest.approx(7.5e6, rel=1e-9)    # photon energy per capture = Q
    assert results["Fe57"].substitute == "Fe56" and "Fe57" in notes[0]
