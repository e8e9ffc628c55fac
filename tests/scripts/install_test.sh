#!/bin/bash
# The install of a built tree into a scratch root, as `make install DESTDIR=... PREFIX=...` does
# it: both programs, both man pages and the completion land under the root and nowhere else, the
# programs run from there, and the uninstall takes exactly those files away again.
#   install_test.sh SOURCE_FOLDER BUILD_FOLDER
set -eu
source_folder=$1
build=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/trz-install-XXXXXX")
manifest="$build/install_manifest.txt"
# The build's own record of an earlier install stays as it was.
[ -f "$manifest" ] && cp "$manifest" "$scratch/manifest.kept"
cleanup() {
  [ -f "$scratch/manifest.kept" ] && cp "$scratch/manifest.kept" "$manifest"
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

version=$(sed -n 's/^project(trzint VERSION \([0-9.]*\).*/\1/p' "$source_folder/CMakeLists.txt")
for prefix in /usr/local /opt/trz; do
  root="$scratch/root"
  rm -rf "$root"
  DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
    { cat "$scratch/install.log"; fail "install under $prefix"; continue; }
  expected="$prefix/bin/trzint
$prefix/bin/trzint-db
$prefix/share/bash-completion/completions/trzint-db
$prefix/share/man/man1/trzint-db.1
$prefix/share/man/man1/trzint.1"
  installed=$(cd "$root" && find . -type f | sed 's|^\.||' | sort)
  [ "$installed" = "$expected" ] || fail "under $prefix: installed
$installed
expected
$expected"
  for program in trzint trzint-db; do
    [ -x "$root$prefix/bin/$program" ] || fail "$program is not executable"
  done
  got=$("$root$prefix/bin/trzint-db" --version) || fail "the installed trzint-db --version"
  [ "$got" = "trzint-db $version" ] || fail "trzint-db --version said '$got'"
  grep -q "^\.TH TRZINT-DB 1 .*\"trzint $version\"" "$root$prefix/share/man/man1/trzint-db.1" ||
    fail "the man page's title line lacks the version $version"
  # The uninstall removes every file the install put there, and nothing else.
  touch "$root$prefix/bin/other-program"
  DESTDIR="$root" cmake -P "$source_folder/scripts/uninstall.cmake" "$build" >/dev/null || fail "uninstall"
  left=$(cd "$root" && find . -type f | sed 's|^\.||')
  [ "$left" = "$prefix/bin/other-program" ] || fail "after the uninstall there is still: $left"
  [ -f "$manifest" ] && fail "the uninstall left its manifest"
done
# Without an install before it, the uninstall says so and fails.
if cmake -P "$source_folder/scripts/uninstall.cmake" "$scratch/nothing" 2>"$scratch/err"; then
  fail "an uninstall without an install succeeded"
fi
grep -q "nothing to uninstall" "$scratch/err" || fail "the uninstall without an install said: $(cat "$scratch/err")"

[ $failures -eq 0 ] && echo "install test: every check held"
[ $failures -eq 0 ]
