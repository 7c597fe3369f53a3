#!/bin/sh
# SPDX-License-Identifier: Zlib
# The corpus and fixture cases of the image file library's unit tests with Pillow and ImageMagick
# broken, to show that they judge by the stored reference pictures alone:
#
#   without_decoders.sh PROGRAM PYTHON CONVERT
#
# PYTHON and CONVERT are the ones the tests were built with. Pillow raises on import from a PIL
# package first on PYTHONPATH; a `convert` that refuses every file comes first on PATH and, where
# a private mount namespace can be had (root, unshare), is mounted over CONVERT too. Every case
# must run and pass, none skip. When not inside its namespace yet, the script starts itself in one.
set -eu
program=$1 python=$2 convert=$3

if [ -z "${PIXELOPS_BROKEN_DECODERS:-}" ]; then
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
  mkdir "$dir/PIL" "$dir/bin"
  echo 'raise RuntimeError("Pillow broken for the test")' >"$dir/PIL/__init__.py"
  printf '#!/bin/sh\necho "convert: refused for the test" >&2\nexit 1\n' >"$dir/bin/convert"
  chmod +x "$dir/bin/convert"
  export PIXELOPS_BROKEN_DECODERS="$dir" PYTHONPATH="$dir${PYTHONPATH:+:$PYTHONPATH}"
  export PATH="$dir/bin:$PATH"
  if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
    unshare -m sh "$0" "$@"
  else
    sh "$0" "$@"
  fi
  exit $?
fi

dir=$PIXELOPS_BROKEN_DECODERS
if [ -x "$convert" ] && [ "$(command -v convert)" != "$convert" ]; then
  mount --bind "$dir/bin/convert" "$convert" 2>/dev/null ||
    echo "note: $convert could not be hidden (no private mount namespace); PATH's convert is broken"
fi
# Both broken as the tests would find them.
if [ -x "$python" ] && "$python" -c 'from PIL import Image' 2>/dev/null; then
  echo "Pillow still imports in $python"
  exit 1
fi
if [ -x "$convert" ] && "$convert" -size 1x1 xc:red ppm:- >/dev/null 2>&1; then
  echo "note: $convert still works: the run shows only that Pillow is not needed"
fi

filter='*Corpus*:*DecodeFixture*:*EncodedFile*'
cases=$("$program" --gtest_filter="$filter" --gtest_list_tests | grep -c '^  ')
log="$dir/log"
status=0
"$program" --gtest_filter="$filter" --gtest_color=no >"$log" 2>&1 || status=$?
grep -E '^\[  (FAILED|SKIPPED) \]|^(BMP|Targa): ' "$log" || true
passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\.$/\1/p' "$log")
echo "with Pillow and ImageMagick broken: ${passed:-0} of $cases cases passed"
if [ "$status" -ne 0 ] || [ "${passed:-0}" -ne "$cases" ] || grep -q '^\[  SKIPPED \]' "$log"; then
  tail -n 40 "$log"
  exit 1
fi
