#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The README's run command as a user meets it: what it says for a folder that is mistyped, holds
# no image, or is given to a program that reads none, that it writes nothing there, and that it
# shows a file of the user's own. Then the run and test commands on a system without Debian's
# tools (dpkg-query, apt-get): with everything there they go on to the build, and with a command,
# a pkg-config module or a Python module hidden they name what is missing and its Debian package,
# and end before any build.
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

# A PATH of links to every command on PATH (the first of each name) but dpkg-query, apt-get and
# the names given: no_debian_path DIR [NAME...]
no_debian_path() {
  local dir=$1 entry entries name
  shift
  mkdir -p "$dir"
  IFS=: read -ra entries <<<"$PATH"
  for entry in "${entries[@]}"; do
    [ -d "$entry" ] && ln -s "$entry"/* "$dir"/ 2>/dev/null
  done
  for name in dpkg-query apt-get "$@"; do rm -f "$dir/$name"; done
}

# The same, with a cmake that notes its arguments in $work/cmake-called and fails: how far the
# test command gets without building anything.
no_debian_path_with_cmake_stub() {
  no_debian_path "$@"
  rm -f "$1/cmake"
  printf '#!/bin/sh\necho "$*" >"%s/cmake-called"\nexit 3\n' "$work" >"$1/cmake"
  chmod +x "$1/cmake"
}

# Expects `status` to be `expected` and each further argument to be a line of $work/stderr.
expect_lines() {
  local what=$1 status=$2 expected=$3 line ok=1
  shift 3
  [ "$status" -eq "$expected" ] || ok=0
  for line in "$@"; do grep -qxF "$line" "$work/stderr" || ok=0; done
  if [ "$ok" -eq 0 ]; then
    echo "FAIL: $what: exit $status (not $expected), said:" >&2
    cat "$work/stdout" "$work/stderr" >&2
    failures=$((failures + 1))
  fi
}

# Everything there: the run command builds in a folder of its own and runs on a virtual display.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v convert >/dev/null &&
  command -v import >/dev/null; then
  no_debian_path "$work/path-all"
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/path-all" PIXELOPS_RUN_SECONDS=1 \
    PIXELOPS_RUN_BUILD="$work/build-no-debian" "$root/scripts/run" glyph_demo \
    >"$work/stdout" 2>"$work/stderr" || status=$?
  if [ "$status" -ne 0 ] || ! grep -q "^Screenshot of glyph_demo: " "$work/stdout" ||
    [ ! -x "$work/build-no-debian/bin/glyph_demo" ]; then
    echo "FAIL: scripts/run glyph_demo without dpkg-query and apt-get: exit $status, said:" >&2
    cat "$work/stdout" "$work/stderr" >&2
    failures=$((failures + 1))
  fi
else
  echo "the run without Debian's tools needs Xvfb, xdotool and ImageMagick: not run" >&2
fi

# Everything there, by dpkg-query's account of the packages the test command installs: without
# dpkg-query and apt-get it finds them all too, and goes on to configure the build.
. "$root/scripts/deps.sh"
read -ra packages <<<"$(printf '%s\n' $PIXELOPS_BUILD_PACKAGES $PIXELOPS_TEST_PACKAGES \
  $PIXELOPS_WINDOWS_PACKAGES $PIXELOPS_ROBUSTNESS_PACKAGES $PIXELOPS_DESKTOP_PACKAGES \
  $PIXELOPS_RUN_PACKAGES | sort -u | tr '\n' ' ')"
installed=$(dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -c "install ok installed")
if [ "$installed" -eq "${#packages[@]}" ]; then
  no_debian_path_with_cmake_stub "$work/path-stub"
  rm -f "$work/cmake-called"
  status=0
  env PATH="$work/path-stub" "$root/scripts/test" >"$work/stdout" 2>"$work/stderr" || status=$?
  if [ "$status" -ne 3 ] || [ "$(cat "$work/cmake-called" 2>/dev/null)" != "--preset native -S $root" ]; then
    echo "FAIL: scripts/test without dpkg-query and apt-get: exit $status, cmake called with" \
      "'$(cat "$work/cmake-called" 2>/dev/null)', said:" >&2
    cat "$work/stdout" "$work/stderr" >&2
    failures=$((failures + 1))
  fi
else
  echo "the test command without Debian's tools needs all of its packages installed (dpkg-query):" \
    "not run" >&2
fi

# Xvfb off PATH and sdl2.pc out of pkg-config's search: the run command names both, and builds
# nothing.
no_debian_path "$work/path-no-xvfb" Xvfb
mkdir -p "$work/pkgconfig-no-sdl2"
IFS=: read -ra pc_dirs <<<"$(pkg-config --variable pc_path pkg-config)"
for dir in "${pc_dirs[@]}"; do
  [ -d "$dir" ] && ln -s "$dir"/*.pc "$work/pkgconfig-no-sdl2"/ 2>/dev/null
done
rm -f "$work/pkgconfig-no-sdl2/sdl2.pc"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/path-no-xvfb" PKG_CONFIG_LIBDIR="$work/pkgconfig-no-sdl2" \
  PIXELOPS_RUN_BUILD="$work/build-never" "$root/scripts/run" glyph_demo \
  >"$work/stdout" 2>"$work/stderr" || status=$?
expect_lines "scripts/run glyph_demo without Xvfb and sdl2.pc" "$status" 1 \
  "scripts/run: not found: the SDL2 development files (sdl2.pc); Debian package: libsdl2-dev" \
  "scripts/run: not found: Xvfb; Debian package: xvfb" \
  "scripts/run: install what is not found (on Debian: apt-get install libsdl2-dev xvfb) and run this again"
if [ -e "$work/build-never" ]; then
  echo "FAIL: scripts/run without Xvfb and sdl2.pc made a build folder" >&2
  failures=$((failures + 1))
fi

# Xvfb off PATH and Pillow hidden behind a PIL that cannot be imported: the test command names
# both and never reaches cmake.
no_debian_path_with_cmake_stub "$work/path-stub-no-xvfb" Xvfb
mkdir -p "$work/no-pillow/PIL"
echo 'raise ImportError("hidden by the test")' >"$work/no-pillow/PIL/__init__.py"
rm -f "$work/cmake-called"
status=0
env PATH="$work/path-stub-no-xvfb" PYTHONPATH="$work/no-pillow" "$root/scripts/test" \
  >"$work/stdout" 2>"$work/stderr" || status=$?
expect_lines "scripts/test without Xvfb and Pillow" "$status" 1 \
  "scripts/test: not found: Xvfb; Debian package: xvfb" \
  "scripts/test: not found: Pillow, the Python imaging library (PIL); Debian package: python3-pil"
if [ -e "$work/cmake-called" ]; then
  echo "FAIL: scripts/test without Xvfb and Pillow went on to cmake $(cat "$work/cmake-called")" >&2
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "all cases passed"
exit "$failures"
