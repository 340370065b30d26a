# qzrtf: build and test entry points. `make test` is what CI runs.
BUILD         ?= build
RELEASE_BUILD ?= build-release
ASAN_BUILD    ?= build-asan
BENCH_BUILD   ?= build-bench
PREFIX        ?= /usr/local
JOBS          ?= $(shell nproc)
CMAKE_GEN     := -G Ninja

.PHONY: all setup configure build check test test-asan release bench fuzz run demo install clean

all: build

setup:
	@bash scripts/setup.sh all

configure:
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Daily work: normal build (library, command, tests, benchmarks, demo) and every test.
check: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Everything: setup, the normal build and tests, then the whole suite again under ASan and UBSan.
test: setup check test-asan

test-asan:
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON -DQZ_BUILD_BENCH=OFF -DQZ_BUILD_DEMO=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The command alone, optimised: what `make run` and `make install` need.
release:
	@cmake -S . -B $(RELEASE_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF \
	  -DQZ_BUILD_BENCH=OFF -DQZ_BUILD_DEMO=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS) --target qzrtf_cli

# Renders the sample invoice from examples/ into out/ and prints where it is, and where the
# command is and how to call it by its name.
run:
	@bash scripts/setup.sh build
	@$(MAKE) --no-print-directory release
	@BUILD=$(RELEASE_BUILD) bash scripts/run-example.sh
	@echo "The command is $(CURDIR)/$(RELEASE_BUILD)/qzrtf. To call it as qzrtf, install it into"
	@echo "$(PREFIX)/bin (sudo make install), or put its folder on your PATH:"
	@echo "  export PATH=\"$(CURDIR)/$(RELEASE_BUILD):\$$PATH\""

# Benchmarks in an optimized build of their own; prints one short table per benchmark program.
bench:
	@cmake -S . -B $(BENCH_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF \
	  -DQZ_BUILD_BENCH=ON -DQZ_BUILD_DEMO=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@bash bench/run.sh $(BENCH_BUILD)

# Runs every fuzz target (or TARGET=name) for SECONDS each under libFuzzer, ASan and UBSan (needs clang).
SECONDS ?= 60
fuzz:
	@set -e; for t in $${TARGET:-$$(bash scripts/fuzz.sh --list)}; do bash scripts/fuzz.sh $$t $(SECONDS); done

# Builds the desktop demo and opens its window (needs a display).
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target QZ_RTF_UDF
	@if [ -z "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ]; then \
	  echo "make demo: no display (DISPLAY is not set); the demo is $(BUILD)/demo/QZ_RTF_UDF" >&2; exit 1; fi
	@cd $(BUILD)/demo && ./QZ_RTF_UDF

# Installs the library, its headers, the command, the CMake package and the pkg-config file.
install: release
	@cmake --build $(RELEASE_BUILD) -j $(JOBS)
	@cmake --install $(RELEASE_BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) $(ASAN_BUILD) $(BENCH_BUILD) build-fuzz out
