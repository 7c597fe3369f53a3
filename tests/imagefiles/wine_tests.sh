#!/bin/sh
# SPDX-License-Identifier: Zlib
# The Windows build of the image file library's unit tests under Wine, in the test run's prefix
# (tests/e2e/wine_prefix.sh) through a clone of its own, "unittests" (wine_run.sh), which no
# program on a display shares:
#
#   wine_tests.sh list WINE WINESERVER PREFIX PROGRAM.exe LIST   the cases, one a line, into LIST
#                                                               (makes the prefix when missing)
#   wine_tests.sh run WINE WINESERVER PREFIX PROGRAM.exe LOG     every case, GoogleTest's output
#                                                               into LOG
#   wine_tests.sh case LOG NAME                                 the result of case NAME in LOG
#
# Wine starts slowly, so one run gives every case's result: `case` prints what the run printed
# for that case and ends with 0 when it passed or was skipped, 1 when it failed or never ended.
set -eu
here=$(dirname "$0")

# Runs PROGRAM under Wine with the rest of the arguments, on no display.
run_wine() {
  wine=$1 wineserver=$2 prefix=$3
  shift 3
  env -u WAYLAND_DISPLAY DISPLAY= WINEPREFIX="$prefix" PIXELOPS_WINE_CLONE=unittests \
    sh "$here/../e2e/wine_run.sh" "$wine" "$wineserver" "$@" </dev/null
}

case "$1" in
  list)
    wine=$2 wineserver=$3 prefix=$4 program=$5 list=$6
    made=$(sh "$here/../e2e/wine_prefix.sh" start "$wine" "$wineserver" "$prefix" 2>&1) || {
      printf '%s\n' "$made" >&2
      exit 1
    }
    output=$(run_wine "$wine" "$wineserver" "$prefix" "$program" --gtest_list_tests) || {
      printf '%s\n' "$output" >&2
      echo "wine_tests.sh: $program --gtest_list_tests failed under Wine" >&2
      exit 1
    }
    # "Suite." lines, each followed by its "  Case" lines; a parameter's value follows a "#".
    printf '%s\n' "$output" | tr -d '\r' | awk '
      /^[A-Za-z0-9_\/]+\.( |$)/ { suite = $1; next }
      /^  [A-Za-z0-9_\/]/ && suite != "" { print suite $1 }
    ' >"$list.part"
    if [ ! -s "$list.part" ]; then
      printf '%s\n' "$output" >&2
      echo "wine_tests.sh: $program listed no cases under Wine" >&2
      exit 1
    fi
    mv "$list.part" "$list"
    ;;
  run)
    wine=$2 wineserver=$3 prefix=$4 program=$5 log=$6
    rm -f "$log"
    # A Wine start that stalls on a loaded machine ends before the program runs; once more then.
    for attempt in 1 2; do
      run_wine "$wine" "$wineserver" "$prefix" "$program" --gtest_color=no >"$log.part" 2>&1 || true
      grep -q '^\[==========\] Running' "$log.part" && break
      echo "Wine ran none of the cases (attempt $attempt):"
      tail -n 20 "$log.part"
    done
    tr -d '\r' <"$log.part" >"$log"
    rm -f "$log.part"
    grep -q '^\[==========\] Running' "$log" || exit 1
    # The summary; each case gives its own result.
    grep -E '^\[(==========|  PASSED  |  SKIPPED |  FAILED  )\] [0-9]+ tests?' "$log" ||
      echo "The run ended before its last case; see $log"
    ;;
  case)
    log=$2 name=$3
    if [ ! -f "$log" ]; then
      echo "No log $log: the test wine.imagefiles runs the cases and writes it"
      exit 1
    fi
    awk -v name="$name" -v logfile="$log" '
      # Whether the line is the result `tag` of this case: its name, then a space or a comma.
      function ends(tag,  head, after) {
        head = tag name
        after = substr($0, length(head) + 1, 1)
        return index($0, head) == 1 && (after == " " || after == ",")
      }
      !started && $0 == "[ RUN      ] " name { started = 1 }
      started {
        print
        if (ends("[       OK ] ") || ends("[  SKIPPED ] ")) { result = 0; exit }
        if (ends("[  FAILED  ] ")) { result = 1; exit }
      }
      END {
        if (result != "") exit result
        if (started) print "The run under Wine ended in this case; see " logfile
        else print "The run under Wine did not come to this case; see " logfile
        exit 1
      }
    ' "$log"
    ;;
  *)
    echo "usage: wine_tests.sh list|run|case ..." >&2
    exit 2
    ;;
esac
