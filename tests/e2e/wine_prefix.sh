#!/bin/sh
# SPDX-License-Identifier: Zlib
# The Wine prefix of one test run (or of the benchmark): wine_prefix.sh start|stop WINE WINESERVER
# PREFIX. start makes the prefix unless it is complete and of this Wine (about 12 seconds), and
# waits until its server has written it out; stop ends the servers of the prefix and of its clones
# (see wine_run.sh; "unittests" is the unit tests' clone) and every Windows process left in them.
set -eu
action=$1 wine=$2 wineserver=$3 prefix=$4
. "$(dirname "$0")/../../scripts/wine.sh"
export WINEPREFIX="$prefix"
# Make the prefix on no display at all, never on the developer's desktop.
unset DISPLAY WAYLAND_DISPLAY
case "$action" in
  start)
    # A prefix made by another version of Wine would be updated at every program start.
    version=$("$wine" --version)
    if [ "$(cat "$prefix/.complete" 2>/dev/null)" != "$version" ]; then
      rm -rf "$prefix" "$prefix".display* "$prefix".unittests
      # The server started here outlives wineboot; it must not hold CTest's output pipe open.
      "$wine" wineboot -i >"$prefix.log" 2>&1 </dev/null || {
        cat "$prefix.log"
        exit 1
      }
      "$wineserver" -w
      echo "$version" >"$prefix/.complete"
    fi
    echo "Wine prefix $prefix ready"
    ;;
  stop)
    for p in "$prefix" "$prefix".display* "$prefix".unittests; do
      [ -d "$p" ] && WINEPREFIX="$p" "$wineserver" -k >/dev/null 2>&1 </dev/null || true
    done
    ;;
esac
