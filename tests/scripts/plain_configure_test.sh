#!/bin/bash
# A configure on a machine without GoogleTest, Google Benchmark or SQLite (each hidden from CMake)
# works and leaves the tests and benchmarks out with one message; the three programs stay, and
# make demo builds exactly them.
#   plain_configure_test.sh SOURCE_FOLDER BUILD_FOLDER
set -u
source_folder=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/trz-configure-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
if ! cmake -S "$source_folder" -B "$scratch/build" -G Ninja \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON >"$scratch/configure.log" 2>&1; then
  cat "$scratch/configure.log"
  fail "the configure failed"
fi
messages=$(grep -c "Left out" "$scratch/configure.log")
[ "$messages" = 1 ] || fail "$messages messages about what is left out"
grep -q "Left out: the tests (GoogleTest is missing) and the benchmarks" "$scratch/configure.log" ||
  fail "the message does not name the tests and the benchmarks: $(grep 'Left out' "$scratch/configure.log")"
grep -qi "warning\|error" "$scratch/configure.log" && fail "the configure warned: $(grep -i -A3 'warning\|error' "$scratch/configure.log")"
targets=$(ninja -C "$scratch/build" -t targets all 2>/dev/null | sed -n 's/^\([^ /]*\): .*/\1/p')
for program in trzint trzint-db make-demo-board; do
  grep -qx "$program" <<<"$targets" || fail "no target $program"
done
grep -q "_test$" <<<"$targets" && fail "a test target is there without GoogleTest"
grep -q "^bench_" <<<"$targets" && fail "a benchmark target is there without Google Benchmark"

# make demo: only the build group of the Debian packages, only the three programs.
demo=$(make -C "$source_folder" -n demo BUILD="$scratch/build" 2>&1)
grep -q "scripts/install-deps build$" <<<"$demo" || fail "make demo installs more than the build group: $demo"
programs=$(make -C "$source_folder" -n programs BUILD="$scratch/build" 2>&1)
grep -q -- "--target trzint trzint-db make-demo-board$" <<<"$programs" ||
  fail "make demo builds more than the three programs: $programs"

[ $failures -eq 0 ] && echo "plain configure test: every check held"
[ $failures -eq 0 ]
