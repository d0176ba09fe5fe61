# ENDF-6 reader: number spellings, record layouts, TAB1 interpolation laws.
import lzma
import math

import numpy as np
import pytest

from tools import endf
from tools.shared_paths import NUCDATA, missing


def record(fields, mat=9999, mf=3, mt=1) -> str:
    """One 80-column line from up to six already formatted 11-character fields."""
    body = "".join(f.rjust(11) for f in fields).ljust(66)
    return f"{body}{mat:4d}{mf:2d}{mt:3d}{0:5d}"


def tab1_lines(nbt, interp, x, y, c1=0.0, c2=0.0):
    lines = [record([repr(c1), repr(c2), "0", "0", str(len(nbt)), str(len(x))])]
    ints = [str(v) for pair in zip(nbt, interp) for v in pair]
    lines += [record(ints[i:i + 6]) for i in range(0, len(ints), 6)]
    xy = [repr(float(v)) for pair in zip(x, y) for v in pair]
    lines += [record(xy[i:i + 6]) for i in range(0, len(xy), 6)]
    return lines


@pytest.mark.parametrize("text, value", [
    ("1.234567+5", 1.234567e5),        # Fortran style, no exponent letter
    ("-2.5-3", -2.5e-3),               # negative mantissa and exponent
    ("2.05394E-5", 2.05394e-5),        # exponent letter
    ("15236.9656", 15236.9656),        # plain decimal
    (".0010184826", 0.0010184826),     # leading dot filling all 11 columns
    ("           ", 0.0),              # blank field
    (" 1.0D+05   ", 1.0e5),            # Fortran double exponent
    (" 9.991673-1", 0.9991673),
])
def test_float_spellings(text, value):
    assert endf.parse_float(text) == pytest.approx(value, rel=1e-15)
    assert endf.parse_floats([text])[0] == pytest.approx(value, rel=1e-15)


def test_touching_fields_are_split_by_column():
    head = record(["0.0", "0.0", "0", "0", "4", "0"])
    data = "1.0000000+0-2.000000+0.0010184826 1.5E+2".ljust(80)
    r = endf.Reader([head, data])
    _, values = r.list()
    np.testing.assert_allclose(values, [1.0, -2.0, 0.0010184826, 150.0])
    cont = endf.Reader(["1.0000000+0-2.000000+0          3         -4".ljust(80)]).cont()
    assert cont == (1.0, -2.0, 3, -4, 0, 0)


def test_mixed_spellings_in_one_list():
    fields = ["1.000000+0", "2.05394E-5", "8000.00000", ".999242000", "-3.0-2", ""]
    vals = endf.parse_floats(fields)
    np.testing.assert_allclose(vals, [1.0, 2.05394e-5, 8000.0, 0.999242, -0.03, 0.0])


# x and y chosen so every law has a hand value at a telling point of its interval:
# law 1 keeps y1, law 2 is the arithmetic mean at the midpoint, law 3 (y linear in ln x)
# gives the mean at the geometric midpoint, law 4 (ln y linear in x) the geometric mean
# at the midpoint, law 5 the geometric mean at the geometric midpoint.
LAW_TABLE = tab1_lines(nbt=[2, 3, 4, 5, 6], interp=[1, 2, 3, 4, 5],
                       x=[1, 2, 4, 8, 16, 32], y=[1, 3, 2, 8, 4, 16])


@pytest.mark.parametrize("x, expected", [
    (1.5, 1.0),                     # histogram
    (3.0, 2.5),                     # lin-lin
    (math.sqrt(32.0), 5.0),         # lin-log
    (12.0, math.sqrt(32.0)),        # log-lin
    (math.sqrt(512.0), 8.0),        # log-log
    (2.0, 3.0), (32.0, 16.0),       # table points, including the last one
    (0.5, 0.0), (33.0, 0.0),        # outside the table
])
def test_tab1_interpolation_laws(x, expected):
    t = endf.Reader(LAW_TABLE).tab1()
    assert t.nbt == [2, 3, 4, 5, 6] and t.interp == [1, 2, 3, 4, 5]
    assert t.evaluate(np.array([x]))[0] == pytest.approx(expected, rel=1e-12)


def test_tab1_step_takes_later_point_and_never_divides_by_zero():
    t = endf.Reader(tab1_lines([4], [2], [1, 2, 2, 3], [1, 1, 5, 5])).tab1()
    vals = t.evaluate(np.array([1.999999, 2.0, 2.5]))
    np.testing.assert_allclose(vals, [1.0, 5.0, 5.0])
    assert np.all(np.isfinite(vals))


def test_log_laws_fall_back_to_linear_at_zero():
    t = endf.Reader(tab1_lines([3], [5], [1, 2, 4], [0.0, 2.0, 4.0])).tab1()
    np.testing.assert_allclose(t.evaluate(np.array([1.5])), [1.0])


def test_linearize_reproduces_log_log_within_tolerance():
    t = endf.Reader(tab1_lines([2], [5], [1e-5, 1.0], [1000.0, 1.0])).tab1()  # 1/sqrt(E)-like
    gx, gy = t.linearize(rtol=1e-3)
    mid = np.sqrt(gx[:-1] * gx[1:])
    exact = t.evaluate(mid)
    lin = np.interp(mid, gx, gy)
    assert np.max(np.abs(lin / exact - 1)) < 1e-3
    assert len(gx) > 10


def test_read_evaluation_files_sections_and_header(tmp_path):
    mat = 125
    lines = [" tape id".ljust(66) + "   1 0  0    0"]
    mf1 = [record(["1.001000+3", "9.991673-1", "0", "0", "0", "5"], mat, 1, 451),
           record(["0.0", "0.0", "0", "1", "0", "6"], mat, 1, 451),
           record(["1.0", "2.000000+7", "1", "0", "10", "8"], mat, 1, 451),
           record(["0.0", "0.0", "0", "0", "3", "0"], mat, 1, 451),
           " 1-H -  1 LANL       EVAL-JUL16 G.M.Hale".ljust(66) + f"{mat:4d} 1451    5",
           " NDS 148".ljust(66) + f"{mat:4d} 1451    6",
           "---- ENDF/B-VIII.1    MATERIAL  125".ljust(66) + f"{mat:4d} 1451    7"]
    mf3 = [record(["1.001000+3", "9.991673-1", "0", "0", "0", "0"], mat, 3, 2)]
    mf3 += [ln[:66] + f"{mat:4d} 3  2    0"
            for ln in tab1_lines([2], [2], [1e-5, 2e7], [20.0, 0.5])]
    ends = [record([], mat, 1, 0), record([], mat, 0, 0), record([], mat, 3, 0),
            record([], 0, 0, 0), record([], -1, 0, 0)]
    text = "\n".join(lines + mf1 + ends[:2] + mf3 + ends[2:]) + "\n"
    for name, write in [("t.endf", lambda p: p.write_text(text)),
                        ("t.endf.xz", lambda p: p.write_bytes(lzma.compress(text.encode())))]:
        path = tmp_path / name
        write(path)
        ev = endf.read_evaluation(path)
        assert (ev.za, ev.mat, ev.liso, ev.emax, ev.nver, ev.lrel) == (1001.0, 125, 1, 2e7, 8, 1)
        assert ev.library == "ENDF/B-VIII.1"
        assert sorted(ev.sections) == [(1, 451), (3, 2)]
        assert ev.has(3, 2) and not ev.has(3, 1)
        assert all(len(ln) == 80 for ln in ev.sections[(3, 2)])
        assert ev.mf3(2).evaluate(np.array([1e-5]))[0] == 20.0


H1 = NUCDATA / "neutrons" / "n-001_H_001.endf.xz"


@pytest.mark.skipif(not H1.exists(), reason=missing(H1))
@pytest.mark.parametrize("energy, total, elastic", [
    (3e-5, 30.26337602, 20.43608),    # log-log region of MT1
    (0.0253, 20.76866, 20.43608),
    (1.05e6, 4.1440065, 4.1439725),   # lin-lin between 1.0 and 1.1 MeV
    (2e7, 0.481868, 0.481841),        # last point
])
def test_h1_mf3_values_of_the_evaluation(energy, total, elastic):
    ev = endf.read_evaluation(H1)
    assert ev.mf3(1).evaluate(np.array([energy]))[0] == pytest.approx(total, rel=1e-6)
    assert ev.mf3(2).evaluate(np.array([energy]))[0] == pytest.approx(elastic, rel=1e-6)
