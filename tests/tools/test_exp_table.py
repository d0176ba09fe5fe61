"""tools/exp_table.py: the 2^(k/128) table of the batch exponential, checked at entries a
reader can work out by hand, and the committed data/exp_table.inc is what it writes."""

import math
import pathlib
import struct
import subprocess
import sys
from decimal import Decimal, getcontext

ROOT = pathlib.Path(__file__).resolve().parents[2]


def bits(x: float) -> int:
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def committed_pairs() -> list[tuple[int, int]]:
    text = (ROOT / "data" / "exp_table.inc").read_text(encoding="utf-8")
    pairs = []
    for line in text.splitlines():
        if line.startswith("0x"):
            t, h = (int(v, 16) for v in line.rstrip(",").split(", "))
            pairs.append((t, h))
    return pairs


def test_entries_worked_out_by_hand():
    pairs = committed_pairs()
    assert len(pairs) == 128
    # k = 0: 2^0 = 1 exactly, no tail.
    assert pairs[0] == (0, bits(1.0))
    # k = 64: 2^(1/2) = √2; H is the double nearest √2 and T its relative error.
    getcontext().prec = 60
    root2 = Decimal(2).sqrt()
    h = math.sqrt(2.0)  # correctly rounded by IEEE 754
    t = float((root2 - Decimal(h)) / Decimal(h))
    assert pairs[64] == (bits(t), bits(h) - (64 << 45))
    # Every entry: H·(1 + T) is 2^(k/128) to far better than a double's precision.
    for k, (t_bits, h_bits) in enumerate(pairs):
        h = struct.unpack("<d", struct.pack("<Q", h_bits + (k << 45)))[0]
        t = struct.unpack("<d", struct.pack("<Q", t_bits))[0]
        exact = Decimal(2) ** (Decimal(k) / 128)
        assert abs(Decimal(h) * (1 + Decimal(t)) / exact - 1) < Decimal("1e-30"), k


def test_committed_table_is_what_the_generator_writes(tmp_path):
    out = tmp_path / "exp_table.inc"
    subprocess.run([sys.executable, str(ROOT / "tools" / "exp_table.py"), str(out)], check=True)
    assert out.read_text(encoding="utf-8") == (ROOT / "data" / "exp_table.inc").read_text(
        encoding="utf-8")
