#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The same tree built in two folders gives the same installed files, byte for byte: copies of the
# source tree at two paths of different lengths, each configured and built with the preset
# "programs" (and "windows", with mingw-w64), and as the library alone with debug information,
# and installed into a prefix of its own. The installed files name none of those folders. A program run from its build tree still points to
# scripts/run when it cannot open a window; its installed copy does not.
# Usage: two_folders_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
root=$1 work=$2
rm -rf "$work"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

trees=("$work/a/src" "$work/second/source")
for tree in "${trees[@]}"; do
  mkdir -p "$tree"
  (cd "$root" && tar --exclude=./.git --exclude='./build*' --exclude=./out -cf - .) | tar -xf - -C "$tree"
done

# Configures with the arguments given, builds, in every tree at once, and installs into the
# tree's NAME folder, beside it.
build_and_install() {
  local name=$1 build=$2 tree pids=()
  shift 2
  for tree in "${trees[@]}"; do
    (cd "$tree" && cmake "$@" >"$tree/$name.log" 2>&1 &&
      cmake --build "$build" -j4 >>"$tree/$name.log" 2>&1 &&
      cmake --install "$build" --prefix "$(dirname "$tree")/$name" >>"$tree/$name.log" 2>&1) &
    pids+=($!)
  done
  local pid status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  if [ "$status" -ne 0 ]; then
    for tree in "${trees[@]}"; do tail -n 30 "$tree/$name.log" >&2; done
    fail "$name did not build and install in both trees"
    return 1
  fi
}

# The two install trees hold the same files with the same bytes, and none names a folder of the
# build.
compare() {
  local name=$1 first="$work/a/$1" second="$work/second/$1"
  if ! diff -r "$first" "$second" >"$work/$name.diff" 2>&1; then
    fail "the two installs of $name differ:"
    cat "$work/$name.diff" >&2
  fi
  local named
  named=$(grep -rlF -e "$work/a" "$first" | tr '\n' ' ' || true)
  [ -z "$named" ] || fail "installed files that name the folder they were built in: $named"
  [ -n "$(find "$first" -type f)" ] || fail "nothing installed into $first"
}

if build_and_install prefix build-run --preset programs; then
  compare prefix
  # The start-failure line: the advice from the build tree, none from the installed copy.
  advice="; use scripts/run to run on a virtual display"
  for program in "${trees[0]}/build-run/bin/glyph_demo" "$work/a/prefix/bin/glyph_demo"; do
    line=$(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$program" 2>&1 >/dev/null || true)
    case "$program" in
      */build-run/*) [[ "$line" == *"$advice" ]] || fail "$program, with no display, said: $line" ;;
      *) [[ "$line" != *scripts/run* && "$line" == "glyph_demo: cannot open a window: "* ]] ||
        fail "$program, installed, with no display, said: $line" ;;
    esac
  done
fi
build_and_install library-prefix build-library -S . -B build-library -DPIXELOPS_IMAGEFILES_ONLY=ON \
  -DPIXELOPS_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo && compare library-prefix
if command -v x86_64-w64-mingw32-g++ >/dev/null; then
  build_and_install windows-prefix build-windows --preset windows && compare windows-prefix
else
  echo "no x86_64-w64-mingw32-g++: the Windows build is not compared" >&2
fi

[ "$failures" -eq 0 ] && echo "the installs of the two folders are the same"
[ "$failures" -eq 0 ]
