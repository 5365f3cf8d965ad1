# Quick start: `make run` and `make test` (both install missing packages first).
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
CLANG_BUILD ?= build-clang
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

export CCACHE_DIR ?= $(HOME)/.cache/senlo-ccache
export CCACHE_BASEDIR := $(abspath .)
# Build directories of different checkouts share cache entries.
export CCACHE_NOHASHDIR := 1

# What scripts/run-local starts, and the host tool that drives it by hand: about half of `build`.
RUN_TARGETS := senlo senlo-host

.PHONY: deps configure build build-run build-bench test test-faults test-asan test-tsan check-locks test-clang fuzz format-check run demo \
  bench bench-compare package test-package format tidy clean

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

build-run: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)

# The fault matrix waits out real post limits (minutes): `make test-faults` runs it, and .ci/run.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300 -LE '^faultmatrix$$'

# The built program against devcloud, one injected fault per row (about 4 minutes).
test-faults: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L '^faultmatrix$$'

# The test suite under AddressSanitizer and UndefinedBehaviorSanitizer; any report fails it.
# Leak checking is off: the entry point keeps its controller for the life of the process on
# purpose, and the child processes that tests run would report it.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DSENLO_SANITIZE=ON -DSENLO_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 600

# The tests that exercise concurrency, under ThreadSanitizer; any report fails it. Only the
# suppressions in tests/tsan.supp apply (third-party code, each justified there).
TSAN_TESTS := ring_test scheduler_test cron_test breaker_test circuitbreaker_test sdk_circuitbreaker_test \
  telemetry_test controller_test sdk_federation_client_test sdk_auth_instance_principal_test \
  sdk_transport_test instancemetadata_test logger_test logging_test sdk_log_test rotatelog_test pluginserve_test context_test
# The broker and stdio stream cases run a whole gRPC client and server in one process: Debian's gRPC
# and abseil are not built with -fsanitize=thread, so the sanitizer reports their internal handoffs
# (status payloads, stream set-up, socket reads and writes, a batch started on one thread and
# completed on a callback thread, the deadlock detector's graph) as races, a new one for each
# suppressed. The stdio feed's own ordering stays under test in StdioCaptureTest.
TSAN_SKIP := ^(BrokerServiceTest|StdioServiceTest)\.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DSENLO_TSAN=ON -DSENLO_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=$(abspath tests/tsan.supp) \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) --timeout 600 \
	  -L '^($(subst $(eval) ,|,$(strip $(TSAN_TESTS))))$$' -E '$(TSAN_SKIP)'

# The clang build: lock annotations checked at compile time (a finding is an error), AddressSanitizer
# and UndefinedBehaviorSanitizer, and libFuzzer coverage in every object, so the lock check, the
# sanitized tests and the fuzz targets share one set of objects.
CLANG_FLAGS := -DCMAKE_CXX_COMPILER=clang++-16 -DSENLO_THREAD_SAFETY=ON -DSENLO_SANITIZE=ON -DSENLO_FUZZ=ON -DSENLO_BENCH=OFF
check-locks: deps
	cmake -S . -B $(CLANG_BUILD) -G Ninja $(CLANG_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(CLANG_BUILD) -j $(JOBS)

# The test suite in the clang build (sanitizers as in test-asan).
test-clang: check-locks
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(CLANG_BUILD) --output-on-failure -j $(JOBS) --timeout 600

# Each fuzz target for FUZZ_SECONDS, one per core at a time; FUZZ_TARGETS="a b" picks some.
fuzz: deps
	cmake -S . -B $(CLANG_BUILD) -G Ninja $(CLANG_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(CLANG_BUILD) -j $(JOBS) --target fuzz_targets
	scripts/fuzz $(CLANG_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

run: build-run
	scripts/run-local

# senlo in production mode against devcloud, a cloud on loopback; its page shows the points live.
demo: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target senlo devcloud
	scripts/demo

build-bench: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target senlo_bench

bench: build-bench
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

# Fails on any file that `make format` would change.
format-check:
	git ls-files '*.cc' '*.h' | xargs clang-format --dry-run -Werror

# clang-tidy over our sources (not the tests) with the clang build's flags; fails on any finding.
TIDY_DIRS := agent platform plugins sdk tools fuzz
tidy: check-locks
	git ls-files $(addsuffix /*.cc,$(TIDY_DIRS)) | xargs -P $(JOBS) -n 8 clang-tidy-16 -p $(CLANG_BUILD) --quiet \
	  --header-filter='^$(CURDIR)/($(subst $(eval) ,|,$(TIDY_DIRS)))/'

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(CLANG_BUILD)
