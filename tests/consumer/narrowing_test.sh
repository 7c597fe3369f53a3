#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# A C caller of WriteTga with a width past 16 bits gets a warning: from a constant by default, from
# an int with -Wconversion; sizes that fit compile clean with both.
# Usage: narrowing_test.sh CC INCLUDE_DIR
set -euo pipefail
cc=$1 include=$2
source=$(dirname "$0")/narrowing.c
flags=(-std=c99 -fsyntax-only -Werror -I"$include")
"$cc" "${flags[@]}" -Wconversion -DPIXELOPS_SIZES_FIT "$source" || {
  echo "FAIL: WriteTga with sizes that fit does not compile clean" >&2
  exit 1
}
if "$cc" "${flags[@]}" -DPIXELOPS_CONSTANT "$source" 2>/dev/null; then
  echo "FAIL: WriteTga with a width of 65538 compiles without a warning" >&2
  exit 1
fi
if "$cc" "${flags[@]}" -Wconversion -DPIXELOPS_VARIABLE "$source" 2>/dev/null; then
  echo "FAIL: WriteTga with an int width compiles without a warning under -Wconversion" >&2
  exit 1
fi
echo "WriteTga's narrowing is shown"
