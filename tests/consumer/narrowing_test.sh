#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# A C caller of WriteTga passes its sizes as any integer, with no warning even under -Wconversion:
# sizes that fit, a constant past 16 bits, an int; and the function is still there for a pointer.
# Usage: narrowing_test.sh CC INCLUDE_DIR
set -euo pipefail
cc=$1 include=$2
source=$(dirname "$0")/narrowing.c
flags=(-std=c99 -fsyntax-only -Werror -Wall -Wextra -pedantic -Wconversion -I"$include")
for case in SIZES_FIT CONSTANT ADDRESS VARIABLE; do
  "$cc" "${flags[@]}" -DPIXELOPS_$case "$source" || {
    echo "FAIL: WriteTga's $case case does not compile clean" >&2
    exit 1
  }
done
echo "WriteTga takes any integer sizes from C"
