# Thin wrapper around CMake. `make` builds everything; `make test` and `make demo` also install
# what the machine is missing (the demo only what the programs need, the tests their tools too).
BUILD      ?= build/release
TEST_BUILD ?= build/asan
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX     ?= /usr/local
PROGRAMS   := trzint trzint-db make-demo-board

.PHONY: all build programs test demo deps clean bench bench-long fuzz install uninstall package \
        format long-trials

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-deps build test bench package

# The three programs alone (no tests, no benchmarks).
programs: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

# trzint and trzint-db with their man pages and the bash completion under $(DESTDIR)$(PREFIX);
# `make uninstall` (with the same DESTDIR and PREFIX) removes what the installs put there. Each
# destination has a record of its own, so an install elsewhere leaves it alone.
install: programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	DESTDIR="$(DESTDIR)" cmake -P scripts/uninstall.cmake $(BUILD) "$(PREFIX)"

# The Debian package build/deb/trzint_<version>_<arch>.deb, built by dpkg-buildpackage from a
# copy of the tree (scripts/check-package also checks it).
package:
	scripts/install-deps build package
	JOBS=$(JOBS) scripts/build-deb build/deb

$(TEST_BUILD)/CMakeCache.txt:
	cmake -S . -B $(TEST_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTRZ_SANITIZE=ON -DTRZ_BENCH=OFF

# The format check comes first (it takes seconds), then the build, whose warnings are errors. The
# fuzz targets, the tests of the threaded code under ThreadSanitizer (scripts/run-threads) and the
# package check (scripts/check-package: the .deb built, lintian, the programs run from the
# unpacked package) run next, so that the test summary closes the output; a failure
# of any fails the target.
test:
	scripts/install-deps build test package
	scripts/check-format
	$(MAKE) --no-print-directory $(TEST_BUILD)/CMakeCache.txt
	cmake --build $(TEST_BUILD) -j $(JOBS)
	scripts/run-fuzz; fuzz=$$?; \
	JOBS=$(JOBS) scripts/run-threads; threads=$$?; \
	JOBS=$(JOBS) scripts/check-package build/deb; package=$$?; \
	cd $(TEST_BUILD) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS); tests=$$?; \
	[ $$fuzz -eq 0 ] && [ $$threads -eq 0 ] && [ $$package -eq 0 ] && [ $$tests -eq 0 ]

# The kill trials at full count (make test runs a few of each): three importers in open mode 0
# on one network database, one killed at a random moment; power cuts of journaled and plain
# imports (POWER_CUTS each); power cuts of disks that write back any subset of the unforced
# writes, or of their 512-byte sectors, in open modes 2 and 1 (DISK_CUTS per mode and model);
# stations killed inside a recovery and inside a rebuild (RECOVERY_KILLS trials each); journaled
# imports on bases with free chains stopped after every write of the dialog file and replayed by
# the layouts alone (REPLAY_STOPS). KILL_TRIALS sets the count; TRZ_CRASH_SEED repeats a run whose
# seed was printed.
KILL_TRIALS ?= 300
POWER_CUTS ?= 2000
DISK_CUTS ?= 1000
RECOVERY_KILLS ?= 300
REPLAY_STOPS ?= 300
long-trials: build
	TRZ_KILL_TRIALS=$(KILL_TRIALS) $(BUILD)/e2e_killed_plain_station_test
	TRZ_POWER_CUTS=$(POWER_CUTS) TRZ_DISK_CUTS=$(DISK_CUTS) TRZ_RECOVERY_KILLS=$(RECOVERY_KILLS) \
	  $(BUILD)/e2e_power_cut_test
	TRZ_REPLAY_STOPS=$(REPLAY_STOPS) $(BUILD)/e2e_rules_replay_test

# The fuzz targets alone, FUZZ_SECONDS (default 10) each.
fuzz:
	scripts/install-deps build test
	scripts/run-fuzz

# Lays out the demo board in build/demo (keeping a database of earlier runs; run
# `$(BUILD)/make-demo-board --fresh build/demo` to start over) and starts trzint in it.
demo:
	scripts/install-deps build
	$(MAKE) --no-print-directory programs
	$(BUILD)/make-demo-board build/demo
	cd build/demo && TERM=$${TERM:-xterm-256color} $(abspath $(BUILD))/trzint

bench:
	scripts/install-deps build bench
	$(MAKE) --no-print-directory build
	scripts/run-bench $(BUILD)

# The same with the scale rows taken on to 1 000 000 records (several minutes more).
bench-long:
	BENCH_LONG=1 $(MAKE) --no-print-directory bench

# Formats every C++ file of the tree in place.
format:
	scripts/check-format --fix

clean:
	rm -rf build
