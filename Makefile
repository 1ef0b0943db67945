# halvik: `make demo` and `make test` set everything up on a fresh machine.
SHELL := /bin/bash
.DEFAULT_GOAL := test

VENV    := .venv
VPY     := $(VENV)/bin/python
STAMP   := $(VENV)/.requirements-installed
# the bench's own peers (requirements/bench.txt), installed by `make bench` only
BENCH_STAMP := $(VENV)/.bench-requirements-installed
BUILD   := build/wheel
DIST    := dist
# the second tested set, pandas 3 (requirements/pandas3.txt)
VENV3   := .venv-pandas3
VPY3    := $(VENV3)/bin/python
STAMP3  := $(VENV3)/.requirements-installed
TESTWHL := build/testwheel
ARROW   := build/pyarrow-side
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)


.PHONY: setup install test test-pandas3 demo dev core-tests bench clean wheel user-check chart-browser test-sanitize

$(VPY):
	py=$$(tools/find-python312) && $$py -m venv $(VENV)

$(STAMP): $(wildcard requirements/*.txt) standin/requirements.txt | $(VPY)
	$(VPY) -m pip install --disable-pip-version-check -q -r requirements/dev.txt
	@touch $@

setup: $(STAMP)

$(VPY3):
	py=$$(tools/find-python312) && $$py -m venv $(VENV3)

$(STAMP3): $(wildcard requirements/*.txt) standin/requirements.txt | $(VPY3)
	$(VPY3) -m pip install --disable-pip-version-check -q -r requirements/pandas3.txt
	@touch $@

# pyarrow beside the venvs (both the same Python and numpy), never in them:
# the suites run as pandas installs itself, and the runs with pyarrow say so
$(ARROW)/.installed: requirements/pyarrow.txt | $(VPY)
	rm -rf $(ARROW)
	$(VPY) -m pip install --disable-pip-version-check -q --no-deps --target $(ARROW) -r requirements/pyarrow.txt
	@touch $@

# Build and install the package into the project venv (incremental).
install: setup
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(VPY) -m pip install --disable-pip-version-check -q \
		--no-build-isolation --no-deps \
		-Cbuild-dir=$(BUILD) -Ccmake.define.HALVIK_TEST_MODULES=ON \
		-Ccmake.define.HALVIK_CORE_TESTS=ON .
	@# the pinned versions must lie within the package's ranges
	$(VPY) -m pip check --disable-pip-version-check

core-tests: install
	$(BUILD)/cpp/core/halvik_core_tests

# The browser the chart tests open the backtest chart in (Debian's chromium
# and the Nanum fonts), installed where this user may; quick when present.
chart-browser:
	tools/install-chart-browser

# The suite runs from tests/ so that it imports the installed package.  The
# chart tests keep a screenshot of each chart in build/test-artifacts/chart/.
# The fast routes' tests with text held by pyarrow run it from beside the
# venv (HALVIK_PYARROW_DIR).
test: core-tests chart-browser $(ARROW)/.installed
	cd tests && HALVIK_PYARROW_DIR=$(abspath $(ARROW)) ../$(VPY) -m pytest -q .

# The whole suite again under pandas 3, in .venv-pandas3.  The modules link
# Python and nanobind only (never numpy or pandas), so the build of `install`
# serves both: it is packed as it stands, test modules included (nothing is
# compiled again), and installed there without dependencies.  Then the tests
# of the tables that the package makes and reads (queries, backtests,
# indicators, the fast routes) once more with pyarrow importable, as pandas 3
# users often have it: pandas then holds text in pyarrow arrays.
PYARROW_TESTS := data backtest platform ta --ignore=backtest/test_solobook_plot_browser.py
test-pandas3: install chart-browser $(STAMP3) $(ARROW)/.installed
	rm -f $(TESTWHL)/halvik-*.whl
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(VPY) -m pip wheel --disable-pip-version-check -q \
		--no-build-isolation --no-deps -w $(TESTWHL) \
		-Cbuild-dir=$(BUILD) -Ccmake.define.HALVIK_TEST_MODULES=ON \
		-Ccmake.define.HALVIK_CORE_TESTS=ON .
	$(VPY3) -m pip install --disable-pip-version-check -q --no-deps --force-reinstall $(TESTWHL)/halvik-*.whl
	@# pandas 3 and the rest of the set must lie within the package's ranges
	$(VPY3) -m pip check --disable-pip-version-check
	cd tests && HALVIK_PYARROW_DIR=$(abspath $(ARROW)) ../$(VPY3) -m pytest -q .
	cd tests && PYTHONPATH=$(abspath $(ARROW)) ../$(VPY3) -m pytest -q $(PYARROW_TESTS)

# The wheel users install, in dist/: built in the same tree as `install`, with
# the test-only modules switched off (which relinks only what they touch).
wheel: setup
	rm -f $(DIST)/halvik-*.whl
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(VPY) -m pip wheel --disable-pip-version-check -q \
		--no-build-isolation --no-deps -w $(DIST) \
		-Cbuild-dir=$(BUILD) -Ccmake.define.HALVIK_TEST_MODULES=OFF \
		-Ccmake.define.HALVIK_CORE_TESTS=OFF .

# The user's path, after `test`: the wheel's files against the tested
# installation, then the wheel in a clean venv with its dependencies resolved
# from the package's ranges, and the README's example against the stand-in.
user-check: install
	$(MAKE) --no-print-directory wheel
	$(VPY) tools/user_check.py

demo: install
	$(VPY) demo/run_demo.py

# Developer loop: build into build/dev and use it without installing
#   make dev && PYTHONPATH=build/dev/pkg .venv/bin/python ...
dev: setup
	cmake -S . -B build/dev -G Ninja -DPython_EXECUTABLE=$(abspath $(VPY)) \
		-DHALVIK_TEST_MODULES=ON -DHALVIK_CORE_TESTS=ON >/dev/null
	cmake --build build/dev -j $(JOBS)

# The C++ under AddressSanitizer and UndefinedBehaviorSanitizer, in a build of
# its own (build/sanitize, used from its staging tree): the core checks, then
# the suite in the project's interpreter with the sanitizers' runtime loaded
# first.  Not run there: the stand-in's own tests (no C++ of ours), the
# chart's browser test (the browser would start under that runtime too; the
# chart's other tests run) and the query test under gevent (greenlets switch
# by copying the C stack, which ASan cannot follow).  No recovery: any report
# ends the run with a failure (pytest leaves the process's stderr to the
# report: --capture=sys).  Python objects come from malloc (PYTHONMALLOC) so
# that reads past them are seen too.  Leaks are checked in the core checks
# only: the interpreter keeps its own objects to the end.  The fast routes'
# tests with text held by pyarrow run too (HALVIK_PYARROW_DIR).
SAN_BUILD := build/sanitize
SAN_CXX   ?= g++
SAN_FLAGS := -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer
SAN_TESTS := backtest data platform reliability runtime ta --ignore=backtest/test_solobook_plot_browser.py \
             --deselect=tests/reliability/test_kept_alive_connection.py::test_under_gevent_every_query_takes_post_and_none_is_sent_twice
# libstdc++ with the runtime: its C++ exception hooks need it at start
SAN_PRELOAD = $(shell $(SAN_CXX) -print-file-name=libasan.so) $(shell $(SAN_CXX) -print-file-name=libstdc++.so)
test-sanitize: setup $(ARROW)/.installed
	$(VENV)/bin/cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
		-DHALVIK_PYTHON_LAUNCHER="env;LD_PRELOAD=$(SAN_PRELOAD);ASAN_OPTIONS=detect_leaks=0" \
		-DPython_EXECUTABLE=$(abspath $(VPY)) -DCMAKE_CXX_COMPILER=$(SAN_CXX) \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
		-DCMAKE_CXX_FLAGS="$(SAN_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(SAN_FLAGS)" \
		-DCMAKE_MODULE_LINKER_FLAGS="$(SAN_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SAN_FLAGS)" \
		-DHALVIK_TEST_MODULES=ON -DHALVIK_CORE_TESTS=ON >/dev/null
	$(VENV)/bin/cmake --build $(SAN_BUILD) -j $(JOBS)
	UBSAN_OPTIONS=print_stacktrace=1 $(SAN_BUILD)/cpp/core/halvik_core_tests
	cd tests && LD_PRELOAD="$(SAN_PRELOAD)" \
		PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
		PYTHONPATH=$(abspath $(SAN_BUILD)/pkg) HALVIK_PYARROW_DIR=$(abspath $(ARROW)) \
		../$(VPY) -m pytest -q --capture=sys $(SAN_TESTS)

$(BENCH_STAMP): requirements/bench.txt | $(STAMP)
	$(VPY) -m pip install --disable-pip-version-check -q -r requirements/bench.txt
	@touch $@

bench: install $(BENCH_STAMP)
	$(VPY) bench/run_all.py

clean:
	rm -rf build $(DIST)
