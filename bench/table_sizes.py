"""Sizes of the embedded tables and of the library built from them.

usage: table_sizes.py BUILD_DIR   (a build tree of `make all`, e.g. build/python3.10)

Per table: the committed table unpacked (what the library would hold read in place), what
tools/embed.py stored, and the library file. Run by `make bench`.
"""

import lzma
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    build = pathlib.Path(argv[1])
    library = sorted(build.glob("dravik_core*.so"))
    if not library:
        sys.exit(f"no dravik_core*.so in {build}: build it first")
    print(f"embedded tables ({build}), MB = 1e6 bytes")
    print(f"  {'table':<20} {'committed':>10} {'stored':>10}")
    dense_total = stored_total = 0
    for source in sorted((ROOT / "data").glob("*.bin.xz")):
        name = source.name.removesuffix(".bin.xz")
        with lzma.open(source) as f:
            dense = len(f.read())
        stored = (build / "data" / f"{name}.bin").stat().st_size
        dense_total += dense
        stored_total += stored
        print(f"  {name:<20} {dense / 1e6:10.2f} {stored / 1e6:10.2f}")
    print(f"  {'all':<20} {dense_total / 1e6:10.2f} {stored_total / 1e6:10.2f}")
    print(f"  library {library[0].name}: {library[0].stat().st_size / 1e6:.2f} MB")


if __name__ == "__main__":
    main(sys.argv)
