#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Another project taking the image file library in, each way it can. Usage:
#   consumer_test.sh MODE SOURCE WORK [PREFIX | BUILD]
# with MODE
#   install             SOURCE configured, built and installed library alone into WORK/prefix
#   shared_install      the same as a shared library (BUILD_SHARED_LIBS)
#   windows_install     the same as install, cross-built for Windows with mingw-w64
#   windows_shared_install  the same as shared_install, a DLL cross-built with mingw-w64
#   programs            BUILD, a build of the whole tree, installed into WORK/prefix
#   find_package        the consumer project against the install tree PREFIX: as a C and C++
#                       project, and as a C one; asking for the component imagefiles, and for
#                       one the package does not have
#   pkg_config          the consumer programs compiled by hand with pixelops.pc of PREFIX, the
#                       install tree moved to another folder
#   plugin              the static library of PREFIX linked whole into a shared object, which a
#                       program loads
#   windows_pkg_config  a C program linked for Windows with pixelops.pc of PREFIX (a DLL's too)
#   subdirectory, fetch the consumer project with SOURCE inside it, taken in by add_subdirectory
#                       or FetchContent, on a machine without SDL2
# Every consumer built runs on the same pictures: the C++ program writes one and reads it back,
# the README's example turns it into a Targa file and back, the C program compares them.
set -euo pipefail
mode=$1 source=$2 work=$3 extra=${4:-}
consumer=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The C code block of the README's library section, the example a user copies.
extract_example() {
  awk '/^```c$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$source/README.md" \
    >"$work/readme_example.c"
  grep -q "int main" "$work/readme_example.c" || fail "no C example in $source/README.md"
}

# Runs the consumer programs in `bin`.
exercise() {
  local bin=$1 pictures=$work/pictures
  mkdir -p "$pictures"
  "$bin/consumer" "$pictures/a.bmp"
  "$bin/readme_example" "$pictures/a.bmp" "$pictures/b.tga"
  "$bin/readme_example" "$pictures/b.tga" "$pictures/c.bmp"
  "$bin/consumer_c" "$pictures/a.bmp" "$pictures/b.tga"
  "$bin/consumer_c" "$pictures/c.bmp" "$pictures/b.tga"
  "$bin/own_bitmapinfoheader" "$pictures/own.bmp"
  if "$bin/readme_example" "$pictures/missing.bmp" "$pictures/d.tga" 2>"$work/stderr" ||
    [ -e "$pictures/d.tga" ]; then
    fail "the README's example converted a file that is not there"
  fi
  grep -q "^$pictures/missing.bmp: ." "$work/stderr" ||
    fail "the README's example said: $(cat "$work/stderr")"
}

# Cache entries of the packages that neither the library nor a project taking it in may look for:
# the programs' (SDL2, X11, GL, Wayland) and the tests' and the Windows build's.
looked_for() {
  local packages="sdl|x11|opengl|glx|egl|wayland|gtest|stb|pillow|mingw|wine"
  grep -oiE "^[A-Za-z0-9_]*($packages)[A-Za-z0-9_]*" "$1" || true
}

# The version SOURCE's CMakeLists.txt gives.
project_version() {
  sed -n 's/^project(pixelops VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt"
}

# A program linked with the shared library of the install tree PREFIX, not with a copy of it.
check_dynamic() {
  local program=$1 prefix=$2 dynamic
  [ -e "$prefix/lib/libpixelops-imagefiles.so" ] || return 0
  # Read whole before grep -q ends early, which would fail the pipe (pipefail).
  dynamic=$(readelf -d "$program")
  grep -qF "Shared library: [libpixelops-imagefiles.so.1]" <<<"$dynamic" ||
    fail "$program does not load libpixelops-imagefiles.so.1: $(grep NEEDED <<<"$dynamic")"
}

# Configures SOURCE as its own project, library only, builds it and installs it into WORK/prefix.
install_library() {
  cmake -S "$source" -B "$work/tree" -DCMAKE_BUILD_TYPE=Release -DPIXELOPS_IMAGEFILES_ONLY=ON \
    -DPIXELOPS_TESTS=OFF "$@" >/dev/null
  local found
  found=$(looked_for "$work/tree/CMakeCache.txt")
  [ -z "$found" ] || fail "the library-only configure looked for: $found"
  cmake --build "$work/tree" -j4 >/dev/null
  cmake --install "$work/tree" --prefix "$work/prefix" >/dev/null
  local f
  for f in include/pixelops/imagefiles.h include/imagefiles.h \
    lib/cmake/pixelops/pixelopsConfig.cmake lib/cmake/pixelops/pixelopsConfigVersion.cmake \
    lib/cmake/pixelops/pixelopsTargets.cmake lib/pkgconfig/pixelops.pc \
    share/doc/pixelops/LICENSE share/doc/pixelops/README.md share/doc/pixelops/CHANGELOG.md; do
    [ -f "$work/prefix/$f" ] || fail "not installed: $f"
  done
  [ ! -e "$work/prefix/share/man" ] || fail "the library alone installed the programs' pages"
  [ "$(ls "$work/prefix/include")" = "$(printf 'imagefiles.h\npixelops')" ] ||
    fail "headers other than the public one installed: $(ls -R "$work/prefix/include")"
}

# A machine without SDL2: its CMake package, headers and pkg-config file out of every search,
# under each prefix that leads to them (with a merged /usr, /lib is /usr/lib).
hide_sdl2() {
  local prefix dir hidden=""
  for prefix in /usr /usr/local ""; do
    for dir in "$prefix"/lib/cmake/SDL2 "$prefix"/lib/*/cmake/SDL2 "$prefix"/lib64/cmake/SDL2 \
      "$prefix"/share/cmake/SDL2 "$prefix"/include/SDL2; do
      [ -d "$dir" ] && hidden="$hidden${hidden:+;}$dir"
    done
  done
  hide_args=(-DCMAKE_IGNORE_PATH="$hidden")
  mkdir -p "$work/no-pkgconfig"
  export PKG_CONFIG_LIBDIR=$work/no-pkgconfig PKG_CONFIG_PATH=
  # That SDL2 is out of sight: a project that asks for it, as the programs' build does, does not
  # find it. (C enabled, so that CMake searches the multiarch folders too.)
  mkdir -p "$work/probe"
  cat >"$work/probe/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(probe C)
find_package(SDL2 CONFIG QUIET)
find_path(probe_sdl_h SDL.h PATH_SUFFIXES SDL2)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(probe_sdl2 QUIET sdl2)
endif()
if(SDL2_FOUND OR probe_sdl_h OR probe_sdl2_FOUND)
  message(FATAL_ERROR "SDL2 is in sight: ${SDL2_DIR} ${probe_sdl_h} ${probe_sdl2_LIBDIR}")
endif()
EOF
  cmake -S "$work/probe" -B "$work/probe/build" "${hide_args[@]}" >/dev/null ||
    fail "SDL2 could not be hidden"
}

# The static library under its name and, as a link to it, under its 1.0 name.
check_archive() {
  local lib=$work/prefix/lib
  [ -f "$lib/libpixelops-imagefiles.a" ] || fail "not installed: lib/libpixelops-imagefiles.a"
  [ "$(readlink "$lib/libimagefiles.a")" = "libpixelops-imagefiles.a" ] ||
    fail "lib/libimagefiles.a is not a link to libpixelops-imagefiles.a"
  [ ! -e "$work/prefix/bin" ] || fail "the library alone installed $(ls "$work/prefix/bin")"
}

case "$mode" in
  install)
    install_library
    check_archive
    ;;
  shared_install)
    install_library -DBUILD_SHARED_LIBS=ON
    # libpixelops-imagefiles.so -> .so.1 -> .so.1.1.0, named by its major version, and no archive.
    lib=$work/prefix/lib version=$(project_version)
    [ -f "$lib/libpixelops-imagefiles.so.$version" ] ||
      fail "not installed: lib/libpixelops-imagefiles.so.$version"
    [ "$(readlink "$lib/libpixelops-imagefiles.so.1")" = "libpixelops-imagefiles.so.$version" ] &&
      [ "$(readlink "$lib/libpixelops-imagefiles.so")" = "libpixelops-imagefiles.so.1" ] ||
      fail "the links: $(ls -l "$lib" | grep imagefiles)"
    soname=$(readelf -d "$lib/libpixelops-imagefiles.so.$version" |
      sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = "libpixelops-imagefiles.so.1" ] || fail "the shared library's soname is '$soname'"
    archives=$(find "$lib" -name "*.a")
    [ -z "$archives" ] || fail "a shared build installed $archives"
    [ ! -e "$work/prefix/bin" ] || fail "the library alone installed $(ls "$work/prefix/bin")"
    # What a static link adds is private: the C++ runtime.
    export PKG_CONFIG_PATH=$lib/pkgconfig
    [[ " $(pkg-config --libs pixelops) " != *" -lstdc++ "* ]] &&
      [[ " $(pkg-config --libs --static pixelops) " == *" -lstdc++ "* ]] ||
      fail "pixelops.pc of the shared library: $(grep '^Libs' "$lib/pkgconfig/pixelops.pc")"
    ;;
  windows_install)
    install_library -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake"
    check_archive
    ;;
  windows_shared_install)
    install_library -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-x86_64.cmake" \
      -DBUILD_SHARED_LIBS=ON
    for f in bin/libpixelops-imagefiles.dll lib/libpixelops-imagefiles.dll.a; do
      [ -f "$work/prefix/$f" ] || fail "not installed: $f"
    done
    ;;
  programs)
    # The whole tree installs the programs beside the library.
    cmake --install "$extra" --prefix "$work/prefix" >/dev/null
    for f in bin/glyph_demo bin/bmp_viewer bin/bmp_capture bin/tga_capture bin/pixelops-convert \
      include/pixelops/imagefiles.h lib/libpixelops-imagefiles.a lib/libimagefiles.a \
      lib/pkgconfig/pixelops.pc share/doc/pixelops/README.md share/man/man1/glyph_demo.1 \
      share/man/man1/pixelops-convert.1; do
      [ -e "$work/prefix/$f" ] || fail "not installed: $f"
    done
    ;;
  find_package)
    extract_example
    cmake -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$extra" \
      -DPIXELOPS_README_EXAMPLE="$work/readme_example.c" >/dev/null
    cmake --build "$work/consumer" -j4 >/dev/null
    exercise "$work/consumer"
    check_dynamic "$work/consumer/consumer_c" "$extra"
    # A C project, C++ not enabled, that asks for the library as a component.
    cmake -S "$consumer" -B "$work/consumer_c" -DCMAKE_PREFIX_PATH="$extra" \
      -DPIXELOPS_CONSUMER_C_ONLY=ON -DPIXELOPS_README_EXAMPLE="$work/readme_example.c" \
      -DPIXELOPS_COMPONENTS=imagefiles >/dev/null
    cmake --build "$work/consumer_c" -j4 >/dev/null
    "$work/consumer_c/readme_example" "$work/pictures/a.bmp" "$work/pictures/e.tga"
    "$work/consumer_c/consumer_c" "$work/pictures/e.tga" "$work/pictures/a.bmp"
    "$work/consumer_c/own_bitmapinfoheader" "$work/pictures/own_c.bmp"
    check_dynamic "$work/consumer_c/consumer_c" "$extra"
    # A component the package does not have: the configure fails, naming it.
    if cmake -S "$consumer" -B "$work/no_component" -DCMAKE_PREFIX_PATH="$extra" \
      -DPIXELOPS_CONSUMER_C_ONLY=ON "-DPIXELOPS_COMPONENTS=imagefiles;widgets" \
      >"$work/no_component.log" 2>&1; then
      fail "find_package found pixelops with a component 'widgets'"
    fi
    grep -q "has no component 'widgets'" "$work/no_component.log" ||
      fail "find_package of a missing component said: $(cat "$work/no_component.log")"
    ;;
  pkg_config)
    extract_example
    # pixelops.pc names no folder: the install tree works moved elsewhere.
    cp -a "$extra" "$work/moved"
    export PKG_CONFIG_PATH=$work/moved/lib/pkgconfig LD_LIBRARY_PATH=$work/moved/lib
    version=$(project_version)
    [ "$(pkg-config --modversion pixelops)" = "$version" ] ||
      fail "pixelops.pc gives version $(pkg-config --modversion pixelops), not $version"
    strict=(-Wall -Wextra -Werror -pedantic)
    read -ra cflags <<<"$(pkg-config --cflags pixelops)"
    read -ra libs <<<"$(pkg-config --libs pixelops)"
    read -ra static_libs <<<"$(pkg-config --libs --static pixelops)"
    mkdir -p "$work/bin"
    # C programs linked by the C compiler, with and without --static; the C++ one by the C++ one.
    cc -std=c99 "${strict[@]}" "${cflags[@]}" -o "$work/bin/consumer_c" "$consumer/consumer.c" \
      "${libs[@]}"
    cc -std=c99 "${strict[@]}" "${cflags[@]}" -o "$work/bin/readme_example" \
      "$work/readme_example.c" "${static_libs[@]}"
    c++ -std=c++11 "${strict[@]}" "${cflags[@]}" -o "$work/bin/consumer" "$consumer/consumer.cpp" \
      "${libs[@]}"
    cc -std=c99 "${strict[@]}" "${cflags[@]}" -o "$work/bin/own_bitmapinfoheader" \
      "$consumer/own_bitmapinfoheader.c" "${libs[@]}"
    exercise "$work/bin"
    check_dynamic "$work/bin/consumer_c" "$work/moved"
    ;;
  plugin)
    # Every object of the archive in the shared object, so that each must be position-independent;
    # and nothing left undefined that the C++ runtime of pixelops.pc does not give.
    export PKG_CONFIG_PATH=$extra/lib/pkgconfig
    read -ra cflags <<<"$(pkg-config --cflags pixelops)"
    read -ra static_libs <<<"$(pkg-config --libs --static pixelops)"
    cc -std=c99 -Wall -Wextra -Werror -pedantic -fPIC -shared -DPIXELOPS_PLUGIN "${cflags[@]}" \
      -o "$work/plugin.so" "$consumer/plugin.c" -Wl,--whole-archive \
      "$extra/lib/libpixelops-imagefiles.a" -Wl,--no-whole-archive "${static_libs[@]}" \
      -Wl,--no-undefined
    cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$work/plugin_host" "$consumer/plugin.c" -ldl
    "$work/plugin_host" "$work/plugin.so" "$work/plugin.bmp"
    # The library's own names stay inside the plugin.
    leaked=$(nm -D --defined-only "$work/plugin.so" | grep -c " _Z[A-Z]*N8pixelops" || true)
    [ "$leaked" -eq 0 ] || fail "the plugin exports $leaked of the library's own names"
    ;;
  subdirectory | fetch)
    extract_example
    hide_sdl2
    cmake -S "$consumer" -B "$work/consumer" "${hide_args[@]}" -DPIXELOPS_SOURCE="$source" \
      -DPIXELOPS_TAKE_IN="$mode" -DPIXELOPS_README_EXAMPLE="$work/readme_example.c" >/dev/null
    cache=$work/consumer/CMakeCache.txt
    found=$(looked_for "$cache")
    [ -z "$found" ] || fail "taking the tree in looked for: $found"
    for option in PIXELOPS_IMAGEFILES_ONLY:BOOL=ON PIXELOPS_TESTS:BOOL=OFF \
      PIXELOPS_INSTALL:BOOL=OFF; do
      grep -qx "$option" "$cache" || fail "not $option in a project that takes the tree in"
    done
    cmake --build "$work/consumer" -j4 >/dev/null
    # The library and the consumer's programs, nothing else of the tree.
    built=$(cd "$work/consumer" && find . -name "*.a" -o -type f -perm -u+x -newer "$cache" |
      grep -v "/CMakeFiles/" | sed 's|.*/||' | sort | tr '\n' ' ')
    expected="consumer consumer_c libpixelops-imagefiles.a own_bitmapinfoheader readme_example "
    [ "$built" = "$expected" ] || fail "built: $built"
    exercise "$work/consumer"
    ;;
  windows_pkg_config)
    export PKG_CONFIG_PATH=$extra/lib/pkgconfig
    read -ra cflags <<<"$(pkg-config --cflags pixelops)"
    read -ra libs <<<"$(pkg-config --libs pixelops)"
    x86_64-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror -pedantic "${cflags[@]}" \
      -o "$work/windows_caller.exe" "$consumer/windows_caller.c" "${libs[@]}"
    # Against a DLL, the program loads it.
    if [ -e "$extra/bin/libpixelops-imagefiles.dll" ]; then
      headers=$(x86_64-w64-mingw32-objdump -p "$work/windows_caller.exe")
      grep -qF "DLL Name: libpixelops-imagefiles.dll" <<<"$headers" ||
        fail "windows_caller.exe does not load libpixelops-imagefiles.dll"
    fi
    ;;
  *)
    echo "usage: consumer_test.sh MODE SOURCE WORK [PREFIX | BUILD]; MODE: install," \
      "shared_install, windows_install, windows_shared_install, programs, find_package," \
      "pkg_config, plugin," \
      "windows_pkg_config, subdirectory or fetch" >&2
    exit 2
    ;;
esac
echo "consumer test $mode: ok"
