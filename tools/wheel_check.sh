#!/bin/sh
# Installs each interpreter's wheel from build/wheels into a fresh virtual environment
# (no system site packages, no index) and checks it from outside the source tree: the
# module imports from the environment, computes, and its type stubs are installed where
# IDEs and mypy find them.
# Usage: tools/wheel_check.sh PYTHON...   (the interpreters whose wheels `make wheel` built)
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$root/build/wheel-check"
mypy_python=/usr/bin/python3
[ "$#" -gt 0 ] || { echo "usage: $0 PYTHON..." >&2; exit 2; }
# Nothing from the caller's environment may leak into the fresh environments.
unset PYTHONPATH PYTHONHOME PYTHONSTARTUP || true

for py in "$@"; do
  tag="$("$py" -c 'import sys; print(f"cp{sys.version_info[0]}{sys.version_info[1]}")')"
  wheel="$(ls -t "$root"/build/wheels/dravik_core-*-"$tag"-"$tag"-*.whl 2>/dev/null | head -n 1)"
  [ -n "$wheel" ] || { echo "no $tag wheel in build/wheels: run make wheel" >&2; exit 1; }
  echo "== $(basename "$wheel") on $py"

  venv="$work/venv-$tag"
  rm -rf "$venv"
  "$py" -m venv "$venv"
  "$venv/bin/python" -m pip install --quiet --no-index --no-deps --disable-pip-version-check "$wheel"

  # Import from an empty directory, so that nothing in the source tree can be picked up.
  elsewhere="$work/elsewhere-$tag"
  rm -rf "$elsewhere" && mkdir -p "$elsewhere"
  cat > "$elsewhere/check_installed.py" <<'EOF'
import pathlib
import sys

import dravik_core as dc

module = pathlib.Path(dc.__file__)
assert str(module).startswith(sys.prefix), f"imported from {module}, not from {sys.prefix}"
stub = module.parent / "dravik_core.pyi"
stub_package = module.parent / "dravik_core-stubs" / "__init__.pyi"
assert stub.is_file(), f"{stub} is missing"
assert stub_package.read_bytes() == stub.read_bytes(), f"{stub_package} differs from {stub}"
flux = dc.calculate_flux([dc.Layer(10.0)], dc.Source("photon", 1e6)).flux
assert abs(flux - 1 / (4 * 3.141592653589793 * 100.0)) < 1e-15, flux
print(f"imported {module}; {len(dc.__all__)} names; stubs installed; flux {flux:.6e} /cm2")

import dravik

package = pathlib.Path(dravik.__file__).parent
assert str(package).startswith(sys.prefix), f"dravik imported from {package}"
assert (package / "py.typed").is_file() and (package / "data" / "radionuclides.json").is_file()
co60 = dravik.radionuclide("Co-60")
dose = dravik.calculate_dose([dravik.Layer(5.0, dravik.material("Lead"))], co60.source, "AP")
print(f"dravik: {len(dravik.materials.names())} materials, Co-60 {co60.photons_per_decay:.5f}"
      f" photons per decay, {dose.scale(co60.strength(dravik.CURIE_BQ)).dose:.4e} Sv/s")
EOF
  (cd "$elsewhere" && "$venv/bin/python" check_installed.py)

  # Every member deflated (the extension is most of the size), the data terms included.
  "$venv/bin/python" - "$wheel" <<'EOF'
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as wheel:
    stored = [i.filename for i in wheel.infolist() if i.compress_type != zipfile.ZIP_DEFLATED]
    assert not stored, f"stored uncompressed: {stored}"
    notice = [n for n in wheel.namelist() if n.endswith(".dist-info/NOTICE.md")]
    assert notice, "NOTICE.md missing from the .dist-info"
    size = sum(i.compress_size for i in wheel.infolist()) / 1e6
    unpacked = sum(i.file_size for i in wheel.infolist()) / 1e6
print(f"wheel: every member deflated, {size:.1f} MB ({unpacked:.1f} MB unpacked); {notice[0]}")
EOF

  # mypy, run with the environment's interpreter, must see the installed stubs.
  if "$mypy_python" -c "import mypy" 2>/dev/null; then
    cat > "$elsewhere/typed_use.py" <<'EOF'
import dravik
import dravik_core as dc

result: dc.CalcResult = dc.calculate_dose([dc.Layer(5.0)], dc.Source("photon", 1e6), "AP")
dose: float | None = result.dose
co60 = dravik.radionuclide("Co-60")
lead: dc.Material = dravik.material("Lead")
per_photon: dravik.CalcResult = dravik.calculate_dose([dravik.Layer(5.0, lead)], co60.source, "AP")
EOF
    (cd "$elsewhere" && "$mypy_python" -m mypy --strict --no-incremental \
       --python-executable "$venv/bin/python" typed_use.py)
  else
    echo "mypy not installed: the installed stubs were not type-checked" >&2
  fi
done
