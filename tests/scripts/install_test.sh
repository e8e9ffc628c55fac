#!/bin/bash
# The install of a built tree into a scratch root, as `make install DESTDIR=... PREFIX=...` does
# it: both programs, both man pages and the completion land under the root and nowhere else, the
# programs run from there, and the uninstall takes exactly those files away again. Installs to two
# destinations are each kept in a record of their own: the uninstall of one leaves the other.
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
  DESTDIR="$root" cmake -P "$source_folder/scripts/uninstall.cmake" "$build" "$prefix" >/dev/null ||
    fail "uninstall"
  left=$(cd "$root" && find . -type f | sed 's|^\.||')
  [ "$left" = "$prefix/bin/other-program" ] || fail "after the uninstall there is still: $left"
  grep -qs "installed to $root$prefix\$" "$build"/install-records/*.txt &&
    fail "the uninstall left its record"
done

# Through make: an install to PREFIX under one DESTDIR, then one under another; the uninstall of
# the second leaves the record of the first, whose own uninstall then takes its files away.
make_in_tree() {
  make -s --no-print-directory -C "$source_folder" BUILD="$build" "$@" >"$scratch/make.log" 2>&1 ||
    { cat "$scratch/make.log"; return 1; }
}
first="$scratch/first"
second="$scratch/second"
make_in_tree install DESTDIR="$first" PREFIX=/usr/local || fail "make install to $first"
make_in_tree install DESTDIR="$second" PREFIX=/opt/trz || fail "make install to $second"
make_in_tree uninstall DESTDIR="$second" PREFIX=/opt/trz || fail "make uninstall of $second"
[ -z "$(cd "$second" && find . -type f)" ] || fail "the second install is still there"
[ -x "$first/usr/local/bin/trzint" ] || fail "the uninstall of the second removed the first"
# Another destination is told, with those that have a record.
if make_in_tree uninstall DESTDIR="$first" PREFIX=/opt/trz; then
  fail "an uninstall of a destination never installed to succeeded"
fi
said=$(tr -s ' \n' '  ' <"$scratch/make.log")
case $said in
  *"nothing to uninstall: nothing was installed to $first/opt/trz (installs are recorded for: "*"$first/usr/local"*) ;;
  *) fail "the uninstall of another destination said: $said" ;;
esac
make_in_tree uninstall DESTDIR="$first" PREFIX=/usr/local || fail "make uninstall of $first"
[ -z "$(cd "$first" && find . -type f)" ] || fail "after its uninstall there is still: $(cd "$first" && find . -type f)"

# Without an install before it, the uninstall says so and fails.
if cmake -P "$source_folder/scripts/uninstall.cmake" "$scratch/nothing" /usr/local 2>"$scratch/err"; then
  fail "an uninstall without an install succeeded"
fi
grep -q "nothing to uninstall" "$scratch/err" || fail "the uninstall without an install said: $(cat "$scratch/err")"

[ $failures -eq 0 ] && echo "install test: every check held"
[ $failures -eq 0 ]
