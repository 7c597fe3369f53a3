#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The README's run command as a user meets it: what it says for a folder that is mistyped, holds
# no image, or is given to a program that reads none, that it writes nothing there, and that it
# shows a file of the user's own.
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

# A file of the user's own, in a folder with a space and a non-ASCII character in its name: shown
# on the virtual display, the folder left as it was. The picture is green with a red first row,
# so the screenshot tells it from the sample image and shows that it came out upright.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v convert >/dev/null; then
  mine="$work/my pictures é"
  mkdir -p "$mine"
  python3 - "$mine/green.bmp" <<'PY'
import struct, sys
width, height = 40, 30
row = lambda colour: bytes(colour) * width  # blue, green, red
pixels = row((0, 0, 255)) + row((0, 255, 0)) * (height - 1)  # bottom row first
header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(pixels), 0, 0, 0, 0)
open(sys.argv[1], 'wb').write(header + info + pixels)
PY
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY PIXELOPS_RUN_SECONDS=1 \
    "$root/scripts/run" bmp_viewer "$mine/green.bmp" >"$work/stdout" 2>"$work/stderr" || status=$?
  shot="$root/out/screenshots/bmp_viewer.png"
  # Window rows count from the top: the image's bottom row is window row 600 - 1 - 200.
  pixel() { convert "$shot" -format "%[pixel:p{$1,$2}]" info: 2>/dev/null; }
  if [ "$status" -ne 0 ] || ! grep -qxF "bmp_viewer shows $mine/green.bmp; it runs in $root/out/run/bmp_viewer" "$work/stdout" ||
    [ "$(pixel 210 399)" != "srgb(255,0,0)" ] || [ "$(pixel 210 390)" != "srgb(0,255,0)" ] ||
    [ "$(pixel 100 100)" != "srgb(0,0,0)" ] || [ "$(ls -A "$mine")" != green.bmp ]; then
    echo "FAIL: scripts/run bmp_viewer FILE: exit $status, pixels $(pixel 210 399) $(pixel 210 390) $(pixel 100 100), said:" >&2
    cat "$work/stdout" "$work/stderr" >&2
    failures=$((failures + 1))
  fi
  # A PNG file named .bmp: the program's own account of it beside the screenshot.
  printf '\x89PNG\r\n\x1a\n' >"$mine/photo.bmp"
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY PIXELOPS_RUN_SECONDS=1 \
    "$root/scripts/run" bmp_capture "$mine/photo.bmp" >"$work/stdout" 2>"$work/stderr" || status=$?
  if [ "$status" -ne 0 ] || ! grep -q "^Screenshot of bmp_capture: " "$work/stdout" ||
    ! grep -qxF "bmp_capture: cannot show '$mine/photo.bmp': a PNG file" "$work/stdout"; then
    echo "FAIL: scripts/run bmp_capture NOT-A-BMP: exit $status, said:" >&2
    cat "$work/stdout" "$work/stderr" >&2
    failures=$((failures + 1))
  fi
else
  echo "the file case needs Xvfb, xdotool and ImageMagick: not run" >&2
fi

[ "$failures" -eq 0 ] && echo "all cases passed"
exit "$failures"
