# Secondary-photon table generator: photon-production readers on hand-made ENDF records
# whose answers follow by hand, the blob round trip, and telling values of real data.
import pathlib

import numpy as np
import pytest

from tools import gamma, gamma_blob
from tools.endf import read_evaluation
from tools.photon_production import (NEUTRON_MASS_EV, THERMAL_EV, cascade_lines,
                                     spectrum_points, trapezoid)
from tools.shared_paths import NUCDATA, missing

# Hand-written ENDF-6 records (made-up MAT 1025 and values), small enough to check by hand.
FIXTURES = pathlib.Path(__file__).parent / "fixtures"


def _row(fixture, name="Xx1"):
    ev = read_evaluation(FIXTURES / fixture)
    res = gamma.build_row(name, ev, reconstruct=False)
    assert res.row is not None
    return res


def _line(lines, energy, tol=1.0):
    found = [v for e, v in lines if abs(e - energy) <= tol]
    assert len(found) == 1, f"no single line at {energy} eV in {lines}"
    return found[0]


# ---- MF12 LO=2: level cascade -------------------------------------------------------

def test_cascade_of_two_levels_by_hand():
    # level 2 (3.684507 MeV) -> level 1 (3.089443 MeV) with 0.007437, -> ground 0.992563;
    # level 1 -> ground with 1
    levels = {3.089443e6: [(0.0, 1.0, 1.0)],
              3.684507e6: [(3.089443e6, 0.007437, 1.0), (0.0, 0.992563, 1.0)]}
    lines = cascade_lines(3.684507e6, levels)
    assert lines == pytest.approx({(3.684507e6, 3.089443e6): 0.007437,
                                   (3.684507e6, 0.0): 0.992563,
                                   (3.089443e6, 0.0): 0.007437})


def test_cascade_conversion_still_feeds_the_lower_level():
    # GP = 0.25: a quarter of the transitions emit a photon, but every one reaches level 1
    levels = {1e6: [(0.0, 1.0, 1.0)], 3e6: [(1e6, 1.0, 0.25)]}
    assert cascade_lines(3e6, levels) == pytest.approx({(3e6, 1e6): 0.25, (1e6, 0.0): 1.0})


def test_two_level_cascade_file_lines_times_level_cross_sections():
    # σ(MT51) = 0.1 b, σ(MT52) = 0.2 b above both thresholds
    row = _row("gamma_two_level_cascade.txt").row
    lines = gamma.lines_at(row, 1e7)
    assert [round(e) for e, _ in lines] == [595064, 3089443, 3684507]
    assert _line(lines, 595064.0) == pytest.approx(0.2 * 0.007437, rel=1e-9)
    # the 3.089 MeV line is fed by MT51 directly and by MT52 through level 1: summed
    assert _line(lines, 3089443.0) == pytest.approx(0.1 + 0.2 * 0.007437, rel=1e-9)
    assert _line(lines, 3684507.0) == pytest.approx(0.2 * 0.992563, rel=1e-9)
    # below the MT52 threshold only MT51 produces
    (energy, value), = gamma.lines_at(row, 3.5e6)
    assert (energy, value) == (3089443.0, pytest.approx(0.1))


# ---- MF6 photon products ------------------------------------------------------------

def test_mf6_law1_lines_fractions_times_multiplicity_and_cross_section():
    # σ = 0.5 b, photon multiplicity 2, line fractions 0.2, 0.2 and 0.1 (a primary photon)
    res = _row("gamma_mf6_law1.txt")
    lines = gamma.lines_at(res.row, 1.0)
    assert _line(lines, 1e6) == pytest.approx(0.5 * 2 * 0.2)
    assert _line(lines, 5e6) == pytest.approx(0.5 * 2 * 0.2)
    # primary: |E′| = 6 MeV at 1e-5 eV, moved to a thermal neutron with AWR/(AWR+1)
    primary = 6e6 + 10.0 / 11.0 * (THERMAL_EV - 1e-5)
    assert _line(lines, primary, tol=1e-6) == pytest.approx(0.5 * 2 * 0.1)


def test_mf6_law1_continuum_keeps_the_evaluations_normalisation():
    # continuum part: histogram 1e-7 /eV from 0 to 5 MeV = 0.5 of the photons
    res = _row("gamma_mf6_law1.txt")
    (grid, spectrum, y), = gamma.continuum_at(res.row, 1.0)
    assert y == pytest.approx(0.5 * 2)
    assert grid[0] == 0.0
    assert trapezoid(grid, spectrum) == pytest.approx(0.5)


def test_mf6_law2_capture_line_from_kinematics():
    res = _row("gamma_mf6_law2.txt", "H1")
    (energy, value), = gamma.lines_at(res.row, THERMAL_EV)
    # E_a = Q + A/(A+1)·E, E_γ = E_a − E_a²/(2 (A+1) m_n c²): 2.224648 MeV less 1317.4 eV
    awr = 0.9991673
    e_a = 2.224648e6 + awr / (awr + 1) * THERMAL_EV
    assert energy == pytest.approx(e_a - e_a ** 2 / (2 * (awr + 1) * NEUTRON_MASS_EV), abs=1e-6)
    assert energy == pytest.approx(2223330.6, abs=0.5)
    # log-log σ between 33.2 b at 1e-5 eV and 2.347595e-5 b at 20 MeV: a 1/v law
    # (within the 0.5 % the table keeps of every yield)
    assert value == pytest.approx(33.2 * (THERMAL_EV / 1e-5) ** -0.5, rel=5e-3)


# ---- MF12 LO=1 with MF15 ------------------------------------------------------------

def test_mf12_lo1_line_and_continuum_with_histogram_spectra():
    # σ = 4 b at 1e-5 eV; line multiplicity 0.5, continuum multiplicity 1.5
    res = _row("gamma_mf12_lo1_mf15.txt")
    (energy, value), = gamma.lines_at(res.row, 1e-5)
    assert (energy, value) == (7.6456e6, pytest.approx(2.0))
    (grid, spectrum, y), = gamma.continuum_at(res.row, 1e-5)
    assert y == pytest.approx(6.0)
    # the spectrum starts at 0 with nothing below 1 MeV, then the histogram steps
    assert list(grid) == [0.0, 1e6, 1e6, 2e6, 2e6, 4e6]
    assert list(spectrum) == pytest.approx([0.0, 0.0, 4e-7, 4e-7, 3e-7, 3e-7], rel=1e-12)
    assert trapezoid(grid, spectrum) == pytest.approx(1.0)


@pytest.mark.parametrize("e, v", [
    pytest.param([0.0, 1.0, 3.0], [0.5, 0.25, 0.0], id="starting at 0"),
    pytest.param([2.0, 4.0, 5.0, 6.0], [0.1, 0.5, 0.2, 0.0], id="starting above 0"),
    pytest.param([0.0, 1.0, 2.0, 4.0], [0.25, 0.25, 0.125, 0.0], id="equal neighbours"),
    pytest.param([1.0, 2.0], [3.0, 7.0], id="one bin, non-zero last value unused"),
])
def test_histogram_conversion_keeps_the_integral(e, v):
    by_hand = sum(v[k] * (e[k + 1] - e[k]) for k in range(len(e) - 1))
    x, y = spectrum_points(e, v, 1)
    assert x[0] == 0.0
    assert np.all(np.diff(x) >= 0) and x[-1] != x[-2]
    # the module's trapezoid over the points is exact for a histogram
    assert trapezoid(x, y) == pytest.approx(by_hand, rel=1e-12)
    # and every value of the histogram is met inside its bin
    for k in range(len(e) - 1):
        mid = 0.5 * (e[k] + e[k + 1])
        j = np.searchsorted(x, mid) - 1
        assert y[j] == v[k] and y[j + 1] == v[k]


def test_capture_energy_self_check_by_hand():
    # per capture at 1e-5 eV: 0.5 × 7.6456 MeV + 1.5 × mean energy of the 1e-5 eV spectrum
    # (1.5 MeV × 0.4 + 3 MeV × 0.6 = 2.4 MeV)
    res = _row("gamma_mf12_lo1_mf15.txt")
    line_mts = [[102]]
    comp_mts = [102]
    per_capture = gamma.capture_photon_energy(res.row, line_mts, comp_mts, 1e-5) / 4.0
    assert per_capture == pytest.approx(0.5 * 7.6456e6 + 1.5 * 2.4e6)


# ---- blob ---------------------------------------------------------------------------

def test_blob_round_trip_and_alignment():
    rows = [_row("gamma_mf12_lo1_mf15.txt", "Fe56").row, _row("gamma_mf6_law2.txt", "H1").row,
            _row("gamma_two_level_cascade.txt", "C13").row]
    raw = gamma_blob.pack_gamma_table(rows)
    assert len(raw) % 8 == 0
    back = gamma_blob.unpack_gamma_table(raw)
    assert [r.name for r in back] == ["C13", "Fe56", "H1"]  # byte order
    for r in back:
        orig = next(o for o in rows if o.name == r.name)
        for e in (1e-5, THERMAL_EV, 1e7):
            assert gamma.lines_at(r, e) == gamma.lines_at(orig, e)
    assert gamma_blob.pack_gamma_table(back) == raw  # deterministic bytes


# ---- real data (skipped without the raw data) ---------------------------------------

needs_nucdata = pytest.mark.skipif(not (NUCDATA / "MANIFEST.tsv").exists(),
                                   reason=missing(NUCDATA))


def _real(name):
    files = dict(gamma.neutron_files(str(NUCDATA)))
    if name not in files:
        pytest.skip(missing(NUCDATA / "neutrons") + f": no {name} evaluation there")
    ev = read_evaluation(files[name], mfs=gamma.MF_NEEDED)
    return gamma.build_row(name, ev, reconstruct=False)


@needs_nucdata
def test_real_hydrogen_capture_line_from_mf6():
    res = _real("H1")
    # 0.332 b thermal capture, one 2.2233 MeV photon per capture
    assert _line(gamma.lines_at(res.row, THERMAL_EV), 2.2233e6, tol=100.0) == pytest.approx(
        0.332, abs=0.002)


@needs_nucdata
def test_real_deuterium_primary_capture_line():
    res = _real("H2")
    line = _line(gamma.lines_at(res.row, 1e-5), 6.251e6, tol=2e3)
    assert line == pytest.approx(0.0253, rel=0.01)


@needs_nucdata
def test_real_oxygen_6130_kev_line_peak():
    res = _real("O16")
    energy, terms = next((e, t) for e, t in res.row.lines if abs(e - 6.1299e6) < 1e3)
    grid = np.unique(np.concatenate([t.grid for t in terms]))
    peak = max(sum(gamma.term_value(res.row, t, g) for t in terms) for g in grid)
    assert peak == pytest.approx(0.36, abs=0.01)
