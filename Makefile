# Short commands for people; the build itself is Meson (see meson.build).
#
#   make demo            build, then run examples/demo.py
#   make test            the include check, build, then every test (core, then pytest on 3.10 and 3.11)
#   make includes        fail on an include cycle or a core include against the layers
#   make format-check    fail on C++ that clang-format (.clang-format) would change
#   make lint            flake8 over the Python code (settings in .flake8)
#   make sanitize        core tests and pytest under AddressSanitizer + UBSan (build/sanitize)
#   make leakcheck       call every entry point many times and fail on memory growth
#   make bench           build and run the benchmarks
#   make data            regenerate data/ from ../shared (nucdata, buildup; needs the raw files)
#   make data-report     plots of the tables, as PNG files in build/data-report
#   make validate        the committed tables against independent references, as a
#                        Markdown report with plots in build/validation
#   make wheel           offline wheels for 3.10 and 3.11 into build/wheels
#   make wheel-check     install each wheel into a fresh venv and check it from elsewhere
#   make docs            regenerate docs/reference/*.md from the built module
#
# PYTHON picks the interpreter for `make demo` and `make bench`; PY310 and PY311
# are the two that `make test` covers (an empty one is skipped). SHARED is the raw-data
# folder (holding nucdata/, buildup/ and materials/); the tools read it as DRAVIK_SHARED.
# The scripts of tools/ are modules of the package `tools`, run from here as
# `python3 -m tools.NAME`.

DEBIAN_SITE := /usr/lib/python3/dist-packages
PY310 ?= $(firstword $(wildcard $(HOME)/.pyenv/versions/3.10*/bin/python3.10) $(shell command -v python3.10 2>/dev/null))
PY311 ?= $(wildcard /usr/bin/python3.11)
PYTHON ?= $(firstword $(PY310) $(PY311))
GEN_PYTHON ?= /usr/bin/python3
SHARED ?= ../shared

# Debian's pure-Python packages (pytest, meson-python) serve every interpreter; src holds
# the pure-Python package dravik, imported from the source tree.
PYPATH = PYTHONPATH=$(1):$(CURDIR)/src:$(DEBIAN_SITE)
builddir = build/$(notdir $(1))

.PHONY: all deps demo test bench data data-report validate install-check wheel wheel-check docs clean
.PHONY: sanitize leakcheck includes format-check lint
all: deps
	@$(MAKE) --no-print-directory build-$(notdir $(PYTHON)) PY=$(PYTHON)

deps:
	@tools/ensure_deps.sh

# One build tree per interpreter: build/python3.10, build/python3.11. The core tests and
# the benchmarks do not depend on the interpreter, so only the tree of PYTHON builds them
# (WITH_TESTS=true); the other trees build the extension alone.
WITH_TESTS ?= true
build-%:
	@test -n "$(PY)" || { echo "no interpreter given"; exit 1; }
	@test -f $(call builddir,$(PY))/build.ninja || \
	  meson setup $(call builddir,$(PY)) -Dpython=$(PY) -Dtests=$(WITH_TESTS) \
	    -Dbenchmarks=$(WITH_TESTS) >/dev/null
	@if [ "$(WITH_TESTS)" = true ] && [ ! -d $(call builddir,$(PY))/tests/cpp ]; then \
	  meson configure $(call builddir,$(PY)) -Dtests=true -Dbenchmarks=true; fi
	ninja -C $(call builddir,$(PY))

demo: all
	$(call PYPATH,$(call builddir,$(PYTHON))) $(PYTHON) examples/demo.py

# Include cycles and layering: checked first, it takes a second and reads no build.
includes:
	$(GEN_PYTHON) -m tools.check_includes

# The C++ sources as .clang-format lays them out; changes nothing.
CLANG_FORMAT ?= clang-format
CXX_SOURCES = $(shell find src tests/cpp -name '*.[ch]pp' | sort) $(wildcard bench/*.cpp)
format-check: deps
	$(CLANG_FORMAT) --dry-run --Werror $(CXX_SOURCES)

# The Python code's style and its unused or undefined names; fast, reads no build.
lint: deps
	$(GEN_PYTHON) -m flake8 src/dravik tools tests examples bench

test: deps includes
	@set -e; for py in $(PY310) $(PY311); do \
	  if [ "$$py" = "$(PYTHON)" ]; then tests=true; else tests=false; fi; \
	  $(MAKE) --no-print-directory build-$$(basename $$py) PY=$$py WITH_TESTS=$$tests; done
	meson test -C $(call builddir,$(PYTHON)) --print-errorlogs
	@set -e; for py in $(PY310) $(PY311); do \
	  echo "== pytest on $$py"; \
	  PYTHONPATH=build/$$(basename $$py):$(CURDIR)/src:$(DEBIAN_SITE) $$py -m pytest -q tests/python; done
	DRAVIK_SHARED=$(SHARED) $(GEN_PYTHON) -m pytest -q tests/tools

bench: all
	$(call builddir,$(PYTHON))/bench/benchmarks
	$(call PYPATH,$(call builddir,$(PYTHON))) $(PYTHON) bench/bench_module.py
	$(GEN_PYTHON) bench/table_sizes.py $(call builddir,$(PYTHON))

# The raw data is not part of a clone: say so in one line instead of a traceback.
NEED_RAW = @test -d $(SHARED)/nucdata || { echo "$@: no raw data at $(SHARED)/nucdata: run with SHARED=/path/to/shared (the folder holding nucdata/ and materials/)" >&2; exit 1; }

data: deps
	$(NEED_RAW)
	$(GEN_PYTHON) -m tools.generate --nucdata $(SHARED)/nucdata --out data
	$(GEN_PYTHON) -m tools.buildup_gp --shared $(SHARED) --out data
	$(GEN_PYTHON) -m tools.toolkit_data --shared $(SHARED) --out src/dravik/data \
	  --provenance data/PROVENANCE-toolkit.md

data-report: deps
	$(NEED_RAW)
	$(GEN_PYTHON) -m tools.report --nucdata $(SHARED)/nucdata --out build/data-report
	$(GEN_PYTHON) -m tools.gamma_report --data data --out build/data-report

# Reads only data/ and the core's nuclide table, so it runs on a fresh clone.
validate: deps
	DRAVIK_SHARED=$(SHARED) $(GEN_PYTHON) -m tools.validate --data data --out build/validation

# pip builds the wheel offline through meson-python; the import runs elsewhere.
install-check: deps
	rm -rf build/pip-target
	PYTHONPATH=$(DEBIAN_SITE) $(PYTHON) -m pip install -q --no-build-isolation --no-deps --target build/pip-target .
	cd /tmp && PYTHONPATH=$(CURDIR)/build/pip-target $(PYTHON) -c "import dravik_core, dravik; \
	  print('installed:', dravik_core.__file__, dravik.__file__, dravik.material('Lead'))"

# One wheel per interpreter, built offline by meson-python; each keeps its compile tree
# (build/wheel-python3.x) so that a second `make wheel` only relinks what changed. The
# native file that an earlier pip build left in the source tree names another interpreter
# and makes meson-python reconfigure a tree that does not exist yet: it goes first.
wheel: deps
	@set -e; for py in $(PY310) $(PY311); do \
	  echo "== wheel for $$py"; \
	  rm -f .mesonpy-native-file.ini; \
	  PYTHONPATH=$(DEBIAN_SITE) $$py -m build --wheel --no-isolation --outdir build/wheels \
	    -Cbuilddir=$(CURDIR)/build/wheel-$$(basename $$py); done

wheel-check: wheel
	tools/wheel_check.sh $(PY310) $(PY311)

# The reference pages come from the module's docstrings and the type stubs.
docs: all
	$(call PYPATH,$(call builddir,$(PYTHON))) $(PYTHON) -m tools.gen_docs --out docs/reference

# AddressSanitizer + UBSan in a tree of its own. The interpreter is not instrumented, so
# pytest runs with the runtimes preloaded and without leak detection (CPython keeps
# memory alive at exit); the core tests do check for leaks. --capture=sys leaves the real
# stderr open, so a report printed just before the sanitizer ends the process is seen.
SAN_PYTHON ?= $(firstword $(PY311) $(PY310))
SAN_DIR := build/sanitize
SAN_RUNTIMES = $(shell g++ -print-file-name=libasan.so) $(shell g++ -print-file-name=libubsan.so)
UBSAN_ENV := UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
sanitize: deps
	@test -f $(SAN_DIR)/build.ninja || \
	  meson setup $(SAN_DIR) -Dpython=$(SAN_PYTHON) -Dtests=true -Dbenchmarks=false \
	    --buildtype=debugoptimized -Db_sanitize=address,undefined -Db_lundef=false >/dev/null
	ninja -C $(SAN_DIR)
	ASAN_OPTIONS=detect_leaks=1 $(UBSAN_ENV) $(SAN_DIR)/tests/cpp/core_tests --gtest_brief=1
	LD_PRELOAD="$(SAN_RUNTIMES)" ASAN_OPTIONS=detect_leaks=0 $(UBSAN_ENV) \
	  PYTHONPATH=$(SAN_DIR):$(CURDIR)/src:$(DEBIAN_SITE) $(SAN_PYTHON) -m pytest -q --capture=sys tests/python

# Memory growth over many calls of every entry point, on the normal build.
leakcheck: all
	$(call PYPATH,$(call builddir,$(PYTHON))) $(PYTHON) tests/leak/leakcheck.py

clean:
	rm -rf build
