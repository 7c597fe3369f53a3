#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The manual pages: one for each program named, each clean under mandoc's checks (-Tlint) and
# groff's warnings (-ww), formatted by man(1) with its NAME line naming the program. A checker
# that is not installed is left out, and with none the test skips (exit 77).
# Usage: man_pages_test.sh PAGES_DIR PROGRAM...
set -uo pipefail
pages=$1
shift
failures=0 checked=0
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs a checker on the page; anything it says, or its failure, fails the page.
check() {
  local page=$1 said
  shift
  command -v "$1" >/dev/null || return 0
  checked=1
  # mandoc -Tlint says what it finds on standard output, groff -z on standard error.
  said=$("$@" "$page" 2>&1)
  local status=$?
  [ "$status" -eq 0 ] && [ -z "$said" ] || fail "$* ${page##*/}: ${said:-exit code $status}"
}

for program in "$@"; do
  page=$pages/$program.1
  [ -f "$page" ] || {
    fail "no manual page for $program"
    continue
  }
  check "$page" mandoc -Tlint
  check "$page" groff -t -man -Tutf8 -ww -z
  if command -v man >/dev/null; then
    checked=1
    # In the C locale, so that a hyphen is "-".
    text=$(LC_ALL=C MANWIDTH=80 man --warnings -l "$page" 2>"$errors") ||
      fail "man -l ${page##*/}: exit code $?"
    [ -s "$errors" ] && fail "man -l ${page##*/}: $(cat "$errors")"
    name=$(grep -A1 -x NAME <<<"$text")
    grep -qE "^ +$program +- +." <<<"$name" ||
      fail "man -l ${page##*/}: the NAME section does not name $program: $(head -n 5 <<<"$text")"
  fi
done
# No page for a program that is not built.
for page in "$pages"/*.1; do
  name=${page##*/}
  [[ " $* " == *" ${name%.1} "* ]] || fail "a page for no program: $name"
done
if [ "$checked" -eq 0 ]; then
  echo "none of mandoc, groff and man is installed: the pages are not checked"
  exit 77
fi
[ "$failures" -eq 0 ] && echo "the manual pages of $* are clean"
[ "$failures" -eq 0 ]
