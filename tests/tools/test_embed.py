"""tools/embed.py: a table that is not what its name says fails the build, naming it; a
good one is written with the size the library checks."""

import lzma
import pathlib
import struct
import subprocess
import sys

import pytest

EMBED = pathlib.Path(__file__).resolve().parents[2] / "tools" / "embed.py"


def grid_table(rows=1, version=1, points=2):
    """A grid table of `rows` rows, key "A", "B"..., grid 1..points, values 1..points."""
    header = b"DRVKGRID" + struct.pack("<II", version, rows) + bytes(32)
    data_off = 48 + 40 * rows
    directory, data = b"", b""
    for r in range(rows):
        key = chr(ord("A") + r).encode()
        key_off = data_off + len(data)
        data += key + bytes(8 - len(key))
        grid_off = data_off + len(data)
        data += struct.pack(f"<{points}d", *range(1, points + 1))
        value_off = data_off + len(data)
        data += struct.pack(f"<{points}d", *range(1, points + 1))
        directory += struct.pack("<5Q", key_off, len(key), points, grid_off, value_off)
    return header + directory + data


def run_embed(tmp_path, name, raw):
    source = tmp_path / f"{name}.bin.xz"
    source.write_bytes(lzma.compress(raw))
    stub, binary = tmp_path / f"{name}.S", tmp_path / f"{name}.bin"
    done = subprocess.run([sys.executable, str(EMBED), str(source), str(stub), str(binary), name],
                          capture_output=True, text=True)
    return done, stub


def test_a_good_table_is_written_with_its_size(tmp_path):
    raw = grid_table(rows=3)
    done, stub = run_embed(tmp_path, "photon_xs", raw)
    assert done.returncode == 0, done.stderr
    text = stub.read_text()
    assert "dravik_blob_photon_xs_size:" in text
    assert f".quad {len(raw)}\n" in text


@pytest.mark.parametrize("name, raw, reason", [
    ("photon_xs", b"", "does not start with DRVKGRID"),
    ("photon_xs", b"DRVGAM01" + bytes(64), "does not start with DRVKGRID"),
    ("removal_xs", b"DRVKGRID" + bytes(8), "shorter than the 48-byte header"),
    ("removal_xs", grid_table(version=2), "version 2"),
    ("neutron_dose", grid_table(rows=2)[:60], "2 rows do not fit"),
    ("photon_dose", grid_table(points=1), "row 0 points outside the table"),
    ("photon_dose", grid_table()[:-8], "row 0 points outside the table"),
    ("gamma", grid_table(), "does not start with DRVGAM01"),
    ("gamma", b"DRVGAM01" + struct.pack("<5Q", 1, 0, 0, 0, 0), "the table ends inside a record"),
    ("gamma", b"DRVGAM01" + struct.pack("<5Q", 0, 0, 0, 0, 0) + bytes(8),
     "bytes left after the last nuclide"),
])
def test_a_malformed_table_fails_the_build_naming_it(tmp_path, name, raw, reason):
    done, stub = run_embed(tmp_path, name, raw)
    assert done.returncode != 0
    assert f"table '{name}'" in done.stderr and reason in done.stderr
    assert not stub.exists()
