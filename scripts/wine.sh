# SPDX-License-Identifier: Zlib
# How this project runs Wine, in one place; sourced by scripts/bench and by the end-to-end tests'
# tests/e2e/wine_prefix.sh and wine_run.sh, and run by their CMake set-up to find Wine.

# 64-bit, quiet: no debug output, no menu entries or file associations, no offer to install Mono
# or Gecko; and no USB or HID bus drivers, which the programs never use and whose driver host,
# started with every new server, now and then faults in ntoskrnl as it loads them and says so on
# the program's stderr ("wine: Unhandled page fault ... starting debugger...").
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe,mscoree,mshtml,winebus.sys,wineusb.sys=d"
# Wine names Unix files in the character set of the locale, and takes the ANSI code page from it:
# in the C locale of a bare system (no LANG) it cannot make a file whose name is not ASCII. A
# UTF-8 locale, whatever the caller's, names files as the native programs do.
export LC_ALL=C.UTF-8

# Sets `wine` (the 64-bit loader) and `wineserver` where they are empty; returns 1 when either
# cannot be found. Debian keeps the 64-bit loader out of PATH (/usr/bin/wine is a script that
# picks a loader); elsewhere wine64 or, from Wine 9 on, wine itself is the loader.
pixelops_find_wine() {
  if [ -z "${wine:-}" ]; then
    for wine in "$(command -v wine64 || true)" /usr/lib/wine/wine64 /usr/lib64/wine/wine64 \
      /opt/wine-stable/bin/wine64 "$(command -v wine || true)"; do
      [ -n "$wine" ] && [ -x "$wine" ] && break
      wine=""
    done
  fi
  if [ -z "${wineserver:-}" ] && [ -n "$wine" ]; then
    for wineserver in "$(dirname "$wine")/wineserver" "$(dirname "$wine")/wineserver64" \
      /usr/lib/wine/wineserver "$(command -v wineserver || true)"; do
      [ -n "$wineserver" ] && [ -x "$wineserver" ] && break
      wineserver=""
    done
  fi
  [ -n "$wine" ] && [ -n "${wineserver:-}" ]
}
