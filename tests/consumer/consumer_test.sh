#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Builds the consumer project against the tree: installed into a temporary prefix and found with
# find_package, or added with add_subdirectory. Usage: consumer_test.sh install|subdirectory
# SOURCE_DIR WORK_DIR
set -euo pipefail
mode=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
consumer=$(cd "$(dirname "$0")" && pwd)
case "$mode" in
  install)
    cmake -S "$source" -B "$work/tree" -DCMAKE_BUILD_TYPE=Release -DPIXELOPS_TESTS=OFF >/dev/null
    cmake --build "$work/tree" -j4 >/dev/null
    cmake --install "$work/tree" --prefix "$work/prefix" >/dev/null
    for f in bin/glyph_demo bin/bmp_viewer bin/bmp_capture bin/tga_capture include/imagefiles.h \
      lib/libimagefiles.a lib/cmake/pixelops/pixelopsConfig.cmake; do
      [ -e "$work/prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
    done
    [ ! -e "$work/prefix/include/file_io.h" ] || { echo "private header installed" >&2; exit 1; }
    cmake -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
    ;;
  subdirectory)
    cmake -S "$consumer" -B "$work/consumer" -DPIXELOPS_SOURCE="$source" >/dev/null
    # A subproject builds no tests, benchmarks or Windows programs of its own.
    if grep -q "^PIXELOPS_TESTS:BOOL=ON" "$work/consumer/CMakeCache.txt"; then
      echo "tests are on in a subproject" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: consumer_test.sh install|subdirectory SOURCE_DIR WORK_DIR" >&2
    exit 2
    ;;
esac
cmake --build "$work/consumer" -j4 >/dev/null
"$work/consumer/consumer" "$work/round-trip.bmp"
