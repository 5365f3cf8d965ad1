# Quick start: `make run` and `make test` (both install missing packages first).
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

export CCACHE_DIR ?= $(HOME)/.cache/senlo-ccache
export CCACHE_BASEDIR := $(abspath .)
# Build directories of different checkouts share cache entries.
export CCACHE_NOHASHDIR := 1

# What scripts/run-local starts, and the host tool that drives it by hand: about half of `build`.
RUN_TARGETS := senlo senlo-host

.PHONY: deps configure build build-run test test-asan run demo bench bench-compare package test-package format tidy clean

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

build-run: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

# The test suite under AddressSanitizer and UndefinedBehaviorSanitizer; any report fails it.
# Leak checking is off: the entry point keeps its controller for the life of the process on
# purpose, and the child processes that tests run would report it.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DSENLO_SANITIZE=ON -DSENLO_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 600

run: build-run
	scripts/run-local

# senlo in production mode against devcloud, a cloud on loopback; its page shows the points live.
demo: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target senlo devcloud
	scripts/demo

bench: build
	$(BUILD)/bench/senlo_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

# senlo beside a bare floor program and, when installed, the peers operators would pick instead:
# CPU per cycle, resident set and threads at one cycle a second (BENCH_SECONDS, default 120).
bench-compare: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target senlo
	scripts/bench-compare $(BENCH_SECONDS)

# The Debian package: only what it ships is built.
package: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS) manpage package_docs
	rm -f $(BUILD)/senlo_*.deb
	cd $(BUILD) && cpack -G DEB

# lintian (errors fail), then install, run, upgrade, remove and purge in a throwaway root (as root).
test-package: package
	lintian --fail-on error --display-level '>=warning' $(BUILD)/senlo_*.deb
	tests/package/install-test $(BUILD)/senlo_*.deb

format:
	git ls-files '*.cc' '*.h' | xargs clang-format -i

tidy: configure
	git ls-files '*.cc' | xargs clang-tidy-16 -p $(BUILD) --quiet

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
