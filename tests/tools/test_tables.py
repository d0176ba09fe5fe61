# The committed table blobs and the pieces that make them: binary layout, deterministic
# packing, the ICRP reader, the assembler stub, and published values read from data/.
import lzma
import pathlib
import subprocess
import sys

import numpy as np
import pytest

from tools import blob, dose, thinning
from tools.shared_paths import NUCDATA, missing

ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA = ROOT / "data"


def _table(name):
    return {k: (g, v) for k, g, v in blob.unpack_grid_table(blob.read_xz(DATA / f"{name}.bin.xz"))}


def _at(row, e):
    return thinning.interpolate_on_grid(row[0], row[1], np.array([e]))[0]


# ------------------------------------------------------------------ layout

def test_pack_round_trip_sorts_keys_by_bytes_and_shares_grids():
    grid = np.array([1.0, 2.0, 3.0])
    rows = {"b": (grid, [1.0, 2.0, 3.0]), "a": ([1.0, 5.0], [0.0, 1.0]),
            "ab": (grid.copy(), [4.0, 5.0, 6.0]), "B": ([2.0, 4.0], [7.0, 8.0])}
    raw = blob.pack_grid_table(rows)
    back = blob.unpack_grid_table(raw)
    assert [k for k, _, _ in back] == ["B", "a", "ab", "b"]  # upper case first, prefix first
    for k, g, v in back:
        np.testing.assert_array_equal(g, rows[k][0])
        np.testing.assert_array_equal(v, rows[k][1])
    # the equal grids of "ab" and "b" are stored once
    header = blob.HEADER.unpack_from(raw)
    assert header[6] == (2 + 2) + (2 + 2) + (3 + 3) + 3
    assert len(raw) % 8 == 0


def test_every_double_offset_is_8_aligned():
    raw = blob.pack_grid_table({"Xyz": ([1.0, 2.0], [3.0, 4.0]), "Q": ([1.0, 3.0], [1.0, 1.0])})
    for i in range(2):
        row_offset = blob.HEADER.size + i * blob.ROW.size
        k_off, k_len, n, g_off, v_off = blob.ROW.unpack_from(raw, row_offset)
        assert g_off % 8 == 0 and v_off % 8 == 0


@pytest.mark.parametrize("rows, what", [
    ({"a": ([1.0], [1.0])}, "one point"),
    ({"a": ([1.0, 2.0], [1.0])}, "unequal lengths"),
    ([("a", [1.0, 2.0], [1.0, 2.0]), ("a", [1.0, 2.0], [1.0, 2.0])], "duplicate key"),
])
def test_pack_rejects_bad_rows(rows, what):
    with pytest.raises(ValueError):
        blob.pack_grid_table(rows)


# Packing and compressing the same rows gives the same bytes in two separate processes
# (fresh interpreters, their own hash seeds), not only twice in one.
_PACK_AND_COMPRESS = """
import hashlib, sys
import numpy as np
from tools import blob
raw = blob.pack_grid_table({"a": (np.geomspace(1, 1e6, 500), np.linspace(1, 2, 500)),
                            "b": (np.geomspace(1, 1e3, 50), np.linspace(3, 4, 50))})
print(hashlib.sha256(blob.xz_compress(raw)).hexdigest())
"""


def test_xz_packing_is_deterministic(tmp_path):
    digests = {
        subprocess.run([sys.executable, "-c", _PACK_AND_COMPRESS], cwd=ROOT,
                       check=True, capture_output=True, text=True,
                       env={"PYTHONHASHSEED": seed, "PATH": "/usr/bin:/bin"}).stdout.strip()
        for seed in ("1", "2")
    }
    assert len(digests) == 1 and len(digests.pop()) == 64
    raw = blob.pack_grid_table({"a": (np.geomspace(1, 1e6, 500), np.linspace(1, 2, 500))})
    blob.write_xz(tmp_path / "t.bin.xz", raw)
    assert lzma.decompress((tmp_path / "t.bin.xz").read_bytes()) == raw


def test_embed_writes_stub_and_unpacked_blob(tmp_path):
    raw = blob.pack_grid_table({"a": ([1.0, 2.0], [3.0, 4.0])})  # embed.py refuses a non-table
    src = tmp_path / "x.bin.xz"
    src.write_bytes(blob.xz_compress(raw))
    stub, binary = tmp_path / "x.S", tmp_path / "x.bin"
    subprocess.run([sys.executable, str(ROOT / "tools" / "embed.py"), str(src), str(stub),
                    str(binary), "photon_xs"], check=True)
    assert binary.read_bytes() == raw
    text = stub.read_text()
    for needle in (".section .rodata", ".balign 16", ".hidden dravik_blob_photon_xs\n",
                   ".hidden dravik_blob_photon_xs_end", f'.incbin "{binary}"', ".note.GNU-stack"):
        assert needle in text


# ------------------------------------------------------------------ ICRP reader

def test_icrp_reader_converts_mev_exactly(tmp_path):
    f = tmp_path / "p.txt"
    f.write_text("Photons: title\n\nEnergy (MeV)  AP PA LLAT RLAT ROT ISO\n"
                 "  0.511   1 2 3 4 5 6\n  1.0E-9  1.5 2 3 4 5 6\n", encoding="utf-8")
    with pytest.raises(ValueError):  # energies must ascend
        dose.read_icrp116(f)
    f.write_text("Photons: title\n\nEnergy (MeV)  AP PA LLAT RLAT ROT ISO\n"
                 "  1.0E-9  1.5 2 3 4 5 6\n  0.511   1 2 3 4 5 6.25\n", encoding="utf-8")
    rows = dose.read_icrp116(f)
    assert rows["AP"] == ([0.001, 511000.0], [1.5, 1.0])
    assert rows["ISO"][1] == [6.0, 6.25]


# ------------------------------------------------------------------ committed tables

@pytest.mark.parametrize("particle, geometry, energy, expected", [
    ("photon", "AP", 1e4, 0.0685),
    ("photon", "AP", 1e6, 4.49),
    ("photon", "ISO", 1e4, 0.0288),
    ("neutron", "AP", 1e-3, 3.09),
    ("neutron", "ISO", 1e-3, 1.29),
    ("neutron", "AP", 1e6, 301.0),
    ("neutron", "ISO", 1e6, 137.0),
])
def test_dose_tables_hold_icrp_values(particle, geometry, energy, expected):
    row = _table(f"{particle}_dose")[geometry]
    assert expected in list(row[1][row[0] == energy])


def test_dose_tables_share_one_grid_of_published_size():
    for name, n in (("photon_dose", 55), ("neutron_dose", 68)):
        t = _table(name)
        assert sorted(t) == ["AP", "ISO", "LLAT", "PA", "RLAT", "ROT"]
        grids = [t[k][0] for k in t]
        assert all(g.size == n and np.array_equal(g, grids[0]) for g in grids)


@pytest.mark.parametrize("element, barns", [("H", 0.211105), ("O", 1.69089), ("Pb", 24.3471)])
def test_photon_table_at_one_mev(element, barns):
    # MT501 at 1 MeV as tabulated in the photo-atomic evaluations
    assert _at(_table("photon_xs")[element], 1e6) == pytest.approx(barns, rel=1e-3)


def test_photon_table_covers_z_1_to_100_from_1_ev_to_1e11_ev():
    t = _table("photon_xs")
    assert len(t) == 100
    assert all(g[0] == 1.0 and g[-1] == 1e11 and np.all(v > 0) for g, v in t.values())


@pytest.mark.parametrize("nuclide, energy, expected, rel", [
    ("H1", 0.0253, 20.77 - 0.5 * 20.44, 5e-3),
    ("H1", 1e6, 4.250 - 0.5 * 4.250, 5e-3),
    ("O16", 1e6, 4.0, 5e-2),
])
def test_removal_table_hand_values(nuclide, energy, expected, rel):
    assert _at(_table("removal_xs")[nuclide], energy) == pytest.approx(expected, rel=rel)


def test_removal_table_has_the_free_neutron_and_no_negative_values():
    t = _table("removal_xs")
    assert "n1" in t
    negative = sorted(k for k, (g, v) in t.items() if np.any(v < 0))
    assert negative == []


@pytest.mark.skipif(not (NUCDATA / "photoat").exists(), reason=missing(NUCDATA / "photoat"))
def test_photon_rows_reproduce_mt501_between_its_points():
    from tools import photon_xs
    t = _table("photon_xs")
    path = next((NUCDATA / "photoat").glob("photoat-026_Fe_*.endf.xz"))
    grid, values, _, _ = photon_xs.dense_row(path)
    assert thinning.check(grid, values, *t["Fe"], rtol=1e-3, atol=photon_xs.ATOL) == []
