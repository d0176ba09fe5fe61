#!/bin/sh
# Installs what the build and the tests need (as root), or names what is missing.
set -e
missing=""
need() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed" || missing="$missing $1"; }
for pkg in g++ meson ninja-build pkg-config xz-utils zlib1g-dev libgtest-dev libbenchmark-dev \
           python3-dev python3-mesonpy python3-pytest python3-exceptiongroup \
           python3-hypothesis python3-numpy python3-matplotlib python3-h5py \
           python3-mypy python3-flake8 python3-build python3-venv python3-xraylib \
           python3-periodictable clang-format; do
  need "$pkg"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "installing:$missing"
  apt-get update -qq >/dev/null 2>&1 || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
else
  echo "missing Debian packages:$missing" >&2
  echo "install them with: sudo apt-get install$missing" >&2
  exit 1
fi
