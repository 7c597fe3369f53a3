#!/usr/bin/env bash
# The README's run command as a user meets it: what it says for a folder that is mistyped, holds
# no image, or is given to a program that reads none, and that it writes nothing there.
# Usage: run_command_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
root=$1 work=$2
rm -rf "$work"
mkdir -p "$work/empty"
export PIXELOPS_RUN_BUILD="$work/build"
failures=0

# Expects scripts/run with the given arguments to fail with exit code 1 and `message` on stderr.
expect_refusal() {
  local message=$1
  shift
  local status=0
  "$root/scripts/run" "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
  if [ "$status" -ne 1 ] || ! grep -qxF "scripts/run: $message" "$work/stderr"; then
    echo "FAIL: scripts/run $*: exit $status, said:" >&2
    cat "$work/stderr" >&2
    failures=$((failures + 1))
  fi
}

expect_refusal "no such file or folder: $work/typo-dir" bmp_viewer "$work/typo-dir"
expect_refusal "$work/empty has no test.bmp for bmp_capture to show" bmp_capture "$work/empty"
expect_refusal "$work/empty has no test.tga for tga_capture to show" tga_capture "$work/empty"
expect_refusal "glyph_demo reads no image: give it no folder or file" glyph_demo "$work/empty"
if [ -e "$work/typo-dir" ] || [ -n "$(ls -A "$work/empty")" ]; then
  echo "FAIL: scripts/run wrote into the user's folders" >&2
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "all cases passed"
exit "$failures"
