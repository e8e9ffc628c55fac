# Thin wrapper around CMake. `make` builds everything; `make test` and `make demo` also install
# what the machine is missing.
BUILD      ?= build/release
TEST_BUILD ?= build/asan
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test demo deps clean bench fuzz

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-deps

$(TEST_BUILD)/CMakeCache.txt:
	cmake -S . -B $(TEST_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTRZ_SANITIZE=ON -DTRZ_BENCH=OFF

# The fuzz targets run first (bounded, see scripts/run-fuzz), so that the test summary closes the
# output; a failure of either fails the target.
test: deps $(TEST_BUILD)/CMakeCache.txt
	cmake --build $(TEST_BUILD) -j $(JOBS)
	scripts/run-fuzz; fuzz=$$?; \
	cd $(TEST_BUILD) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS); tests=$$?; \
	[ $$fuzz -eq 0 ] && [ $$tests -eq 0 ]

# The fuzz targets alone, FUZZ_SECONDS (default 10) each.
fuzz: deps
	scripts/run-fuzz

# Lays out the demo board in build/demo (keeping a database of earlier runs; run
# `$(BUILD)/make-demo-board --fresh build/demo` to start over) and starts trzint in it.
demo: deps build
	$(BUILD)/make-demo-board build/demo
	cd build/demo && TERM=$${TERM:-xterm-256color} $(abspath $(BUILD))/trzint

bench: deps build
	scripts/run-bench $(BUILD)

clean:
	rm -rf build
