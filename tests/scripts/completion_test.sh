#!/bin/bash
# The bash completion of trzint-db: commands where the command goes, options after a dash, the
# database names (without .DAT) after --db, and nothing more once the command is there.
#   completion_test.sh SOURCE_FOLDER BUILD_FOLDER
set -u
source "$1/scripts/trzint-db.bash-completion"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/trz-completion-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/DB/OLD" && touch "$scratch/DB/ALLFILES.DAT" "$scratch/DB/ALLFILES.IX"
cd "$scratch" || exit 2
failures=0
# complete WORDS... : the completions of the last word.
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _trzint_db trzint-db "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {
  local wanted=$1
  shift
  local got
  got=$(complete_line "$@")
  if [ "$got" != "$wanted" ]; then
    echo "FAIL: completing '$*': got '$got', wanted '$wanted'"
    failures=$((failures + 1))
  fi
}
expect "check find keyword list locks move rebuild remove reset-dialog stats uploader" trzint-db ""
expect "stats" trzint-db st
expect "check" trzint-db --json ch
expect "rebuild remove reset-dialog" trzint-db --db DB/ALLFILES re
expect "reset-dialog" trzint-db res
expect "--area --assign-file" trzint-db list --a
expect "-- --area --assign-file --db --dir --dirs --dry-run --from --help --json --listing --to --version" trzint-db --
expect "DB/ALLFILES DB/OLD/" trzint-db --db DB/
expect "" trzint-db find GAME
expect "" trzint-db list --area ""
expect "move" trzint-db --area UTILS=1 mo
expect "" trzint-db move --dir GAMES --from 2 --to ""
expect "DB" trzint-db remove --listing D
[ $failures -eq 0 ] && echo "completion test: every check held"
[ $failures -eq 0 ]
