#!/bin/sh
# SPDX-License-Identifier: Zlib
# Runs a Windows program under Wine: wine_run.sh WINE WINESERVER PROGRAM.exe [ARGS...]
#
# Wine keeps one desktop per prefix, and keys go to that desktop's foreground window whichever
# X display they came from: test processes running side by side on displays of their own would
# take each other's keys. So each display gets a prefix of its own, and with it a wineserver of
# its own: a clone of the test run's prefix ($WINEPREFIX, made by the e2e.wine_prefix fixture)
# with its own registry and the shared drive C. Display numbers are reused only once the test
# process before has ended, so no two running programs share a clone.
#
# A server left running by the program before on this display is ended first. The server opens
# files for its programs, so each program needs one started from its own process, which sees the
# file system as the program does (a test may give its programs a mount namespace of their own).
set -eu
wine=$1 wineserver=$2
shift 2
. "$(dirname "$0")/../../scripts/wine.sh"
base=$WINEPREFIX
if [ ! -e "$base/.complete" ]; then
  echo "wine_run.sh: no Wine prefix $base yet; the test e2e.wine_prefix makes it before the" \
    "tests named .../wine*" >&2
  exit 1
fi
display=${DISPLAY#*:}
clone="$base.display${display%%.*}"
# A program that opens no window (the unit tests) names a clone of its own instead.
if [ -n "${PIXELOPS_WINE_CLONE:-}" ]; then
  clone="$base.$PIXELOPS_WINE_CLONE"
fi
if [ ! -e "$clone/.complete" ]; then
  rm -rf "$clone"
  mkdir -p "$clone/dosdevices"
  cp "$base"/*.reg "$base/.update-timestamp" "$clone/"
  ln -s "$base/drive_c" "$clone/drive_c"
  ln -s ../drive_c "$clone/dosdevices/c:"
  ln -s / "$clone/dosdevices/z:"
  touch "$clone/.complete"
fi
export WINEPREFIX="$clone"
"$wineserver" -k >/dev/null 2>&1 </dev/null || true
"$wineserver" -w >/dev/null 2>&1 </dev/null || true
exec "$wine" "$@"
