"""The large tables as the library stores them (tools/packed_tables.py, written by
tools/embed.py): every record decodes to the committed table, exactly where the layout
needs it (counts, grids, energies, all of removal_xs) and within the table's stated
tolerance for the gamma values stored as float32."""

import lzma
import pathlib
import struct
import subprocess
import sys

import numpy as np
import pytest

from tools import blob, gamma_blob, packed_record, packed_tables

ROOT = pathlib.Path(__file__).resolve().parents[2]

DATA = ROOT / "data"
# data/PROVENANCE.md, secondary-photon production: every multiplicity within 0.1 % of the
# evaluation's law (or 1e-6 photons per reaction), cross sections within 0.39 % (or
# 1e-6 b), spectra within 5 %. The tightest of them bounds every stored value.
GAMMA_RELATIVE, GAMMA_FLOOR = 1e-3, 1e-6


def run_embed(tmp_path, name, raw):
    source = tmp_path / f"{name}.bin.xz"
    source.write_bytes(lzma.compress(raw))
    stub, binary = tmp_path / f"{name}.S", tmp_path / f"{name}.bin"
    subprocess.run([sys.executable, str(ROOT / "tools" / "embed.py"), str(source), str(stub),
                    str(binary), name], check=True)
    stored = binary.read_bytes()
    assert f".quad {len(stored)}\n" in stub.read_text()  # the size the library checks
    return stored


def dense_records(name, raw):
    """(record bytes, runs) of each row or nuclide of a committed table."""
    if name == "removal_xs":
        return packed_tables.grid_records(raw)
    return [(raw[8 * a:8 * b], runs) for _, a, b, runs in packed_tables.gamma_records(raw)]


def compare(name, raw, stored):
    """Largest relative change of a float32 word (0 if none), after checking that every
    exact word comes back with its bits."""
    records = dense_records(name, raw)
    packed = packed_tables.stored_records(stored)
    assert len(packed) == len(records)
    worst = 0.0
    for (dense, runs), record in zip(records, packed):
        back = np.frombuffer(packed_record.unpack_record(record), "<f8")
        want = np.frombuffer(dense, "<f8")
        assert back.size == want.size
        single = np.zeros(want.size, bool)
        pos = 0
        for n_exact, n_single in runs:
            single[pos + n_exact:pos + n_exact + n_single] = True
            pos += n_exact + n_single
        assert back[~single].tobytes() == want[~single].tobytes()
        if single.any():
            b, w = back[single], want[single]
            assert np.all(np.abs(b - w) <= np.maximum(GAMMA_RELATIVE * np.abs(w), GAMMA_FLOOR))
            big = np.abs(w) >= GAMMA_FLOOR
            worst = max(worst, float(np.max(np.abs(b[big] / w[big] - 1.0), initial=0.0)))
    return worst


# ------------------------------------------------------------------ the record codec

@pytest.mark.parametrize("runs", [[(7, 0)], [(0, 7)], [(2, 3), (1, 1)], [(3, 2), (0, 2)]])
def test_record_keeps_exact_words_and_rounds_single_ones_to_float32(runs):
    words = np.array([0.0, 1e-5, 1e-5, 2.5e7, -3.0, 7e-40, 1.0 / 3.0])
    back = np.frombuffer(packed_record.unpack_record(
        packed_record.pack_record(words.tobytes(), runs)), "<f8")
    pos = 0
    for n_exact, n_single in runs:
        assert back[pos:pos + n_exact].tobytes() == words[pos:pos + n_exact].tobytes()
        pos += n_exact
        part = slice(pos, pos + n_single)
        assert back[part].tobytes() == words[part].astype("<f4").astype("<f8").tobytes()
        pos += n_single


@pytest.mark.parametrize("damage", ["cut", "flip", "size"])
def test_a_damaged_record_is_refused(damage):
    packed = bytearray(packed_record.pack_record(np.arange(1.0, 9.0).tobytes(), [(4, 4)]))
    if damage == "cut":
        packed = packed[:-2]
    elif damage == "flip":
        packed[len(packed) // 2] ^= 0x10
    else:
        packed[0] += 1
    with pytest.raises(Exception):
        packed_record.unpack_record(bytes(packed))


# ------------------------------------------------------------------ small tables

def small_gamma_table():
    """Two made-up nuclides: a reaction, lines (one naming the reaction) and a continuum."""
    grid = np.array([1e-5, 1.0, 1.0, 2e7])
    capture = gamma_blob.GammaRow("Xx1", reactions=[(grid, np.array([3.0, 0.3, 0.2, 1e-4]))])
    capture.lines = [(2.2e6, [gamma_blob.Term(0, np.array([1e-5, 2e7]), np.array([1.0, 1.0]))]),
                     (6.1e6, [gamma_blob.Term(None, grid, np.array([0.0, 0.1, 0.7, 1 / 3]))])]
    spectra = [gamma_blob.SpectrumRow(1e6, np.array([0.0, 1e6, 1e6, 2e6]),
                                      np.array([1e-7, 2e-7, 5e-8, 0.0]))]
    capture.components = [([gamma_blob.Term(0, np.array([1e-5, 2e7]), np.array([2.0, 2.5]))],
                           spectra)]
    return gamma_blob.pack_gamma_table([capture, gamma_blob.GammaRow("Aa2")])


def test_embed_packs_a_gamma_table_per_nuclide(tmp_path):
    raw = small_gamma_table()
    stored = run_embed(tmp_path, "gamma", raw)
    assert stored[:8] == b"DRVGAMP1"
    assert struct.unpack_from("<Q", stored, 8)[0] == 2
    assert 0 < compare("gamma", raw, stored) <= 2.0 ** -24  # 1/3, 2e-7, ... are rounded


def test_embed_packs_a_grid_table_per_row_exactly(tmp_path):
    raw = blob.pack_grid_table({"A1": ([1e-5, 1.0, 1.0, 2e7], [3.0, 0.3, 0.2, 1 / 3]),
                                "B22": (np.geomspace(1e-5, 2e7, 300), np.linspace(9, 1, 300))})
    stored = run_embed(tmp_path, "removal_xs", raw)
    assert stored[:8] == b"DRVKGRID" and struct.unpack_from("<II", stored, 8) == (2, 2)
    assert compare("removal_xs", raw, stored) == 0.0


# ------------------------------------------------------------------ the committed tables

def test_committed_removal_table_is_stored_exactly():
    raw = blob.read_xz(DATA / "removal_xs.bin.xz")
    assert compare("removal_xs", raw, packed_tables.pack_grid_table(raw)) == 0.0


def test_committed_gamma_table_is_stored_within_its_tolerance():
    raw = blob.read_xz(DATA / "gamma.bin.xz")
    worst = compare("gamma", raw, packed_tables.pack_gamma_table(raw))
    # float32 keeps 24 bits: far inside the tolerance the compare above holds every value to
    assert 0 < worst <= 2.0 ** -24
