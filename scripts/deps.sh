# SPDX-License-Identifier: Zlib
# Debian packages the project needs, named in one place. Sourced by the other scripts.
# libopengl-dev and libglx-dev give CMake its OpenGL::GLX target, which the layer links; the
# layer asks a Wayland compositor for its seat itself (libwayland-dev).
PIXELOPS_BUILD_PACKAGES="cmake g++ make pkg-config libsdl2-dev libx11-dev libgl-dev libglx-dev libopengl-dev libwayland-dev"
PIXELOPS_TEST_PACKAGES="googletest libgtest-dev xvfb xauth libx11-dev libxtst-dev libstb-dev python3 python3-pil imagemagick mandoc groff-base"
PIXELOPS_RUN_PACKAGES="xvfb xdotool imagemagick"
# Sanitizer and fuzz builds (clang with its libFuzzer runtime, of whichever version the release
# makes its clang) and valgrind for memcheck.
PIXELOPS_ROBUSTNESS_PACKAGES="clang libclang-rt-dev valgrind"
# The Windows build and Wine to run it in the end-to-end tests; Wine's X11 driver loads these X
# libraries at run time. The cases that resize a Wine window run it under openbox.
PIXELOPS_WINDOWS_PACKAGES="g++-mingw-w64-x86-64-win32 wine64 wine fonts-wine libgl1-mesa-dri libxrandr2 libxi6 libxcursor1 libxinerama1 libxcomposite1 libxrender1 libxfixes3 libxxf86vm1 openbox"
# The desktops the tests run the programs on besides plain Xvfb (tests/desktops/): headless sway
# and weston, grim for sway's screenshots (weston's screenshooter comes with weston), openbox on
# Xvfb, and what the virtual keyboard builds with and its US keymap; Mesa's softpipe comes with
# libgl1-mesa-dri.
PIXELOPS_DESKTOP_PACKAGES="sway weston grim openbox libxkbcommon-dev xkb-data libgl1-mesa-dri"
PIXELOPS_BENCH_PACKAGES="libbenchmark-dev libstb-dev libsdl2-image-dev xvfb xauth libx11-dev libxtst-dev"

# What each package gives, how it is looked for where there are no Debian tools (dpkg-query,
# apt-get), and the package: one line each, "WHAT | HOW | PACKAGE", HOW being one of
#   command NAME...      a command on PATH (any of the names)
#   pkg-config MODULE    a module pkg-config knows
#   header FILE...       a header the C++ compiler finds (any of them)
#   python MODULE        a module the system's python3 imports (/usr/bin/python3, the one the
#                        tests take, else python3 on PATH)
#   library FILE         a file in one of the system's library folders
#   file PATH            a file
#   clang-runtime NAME   one of clang's runtime libraries
#   wine                 Wine's 64-bit loader and its server, as scripts/wine.sh finds them
# A package with several lines is there when all of them are found.
PIXELOPS_PACKAGE_CHECKS='
CMake (cmake)                                     | command cmake                 | cmake
a C++ compiler (c++)                              | command c++ g++ clang++       | g++
a C compiler (cc)                                 | command cc gcc clang          | g++
make                                              | command make                  | make
pkg-config                                        | command pkg-config            | pkg-config
the SDL2 development files (sdl2.pc)              | pkg-config sdl2               | libsdl2-dev
the X11 development files (x11.pc)                | pkg-config x11                | libx11-dev
the OpenGL development files (gl.pc)              | pkg-config gl                 | libgl-dev
the GLX development files (glx.pc)                | pkg-config glx                | libglx-dev
the OpenGL library development files (opengl.pc)  | pkg-config opengl             | libopengl-dev
the Wayland client development files (wayland-client.pc) | pkg-config wayland-client | libwayland-dev
GoogleTest (gtest.pc)                             | pkg-config gtest              | libgtest-dev
the GoogleTest sources (/usr/src/googletest)      | file /usr/src/googletest/googletest/CMakeLists.txt | googletest
Xvfb                                              | command Xvfb                  | xvfb
xauth                                             | command xauth                 | xauth
the XTest development files (xtst.pc)             | pkg-config xtst               | libxtst-dev
the stb headers (stb_image.h)                     | header stb/stb_image.h stb_image.h | libstb-dev
Python 3 (python3)                                | command python3               | python3
Pillow, the Python imaging library (PIL)          | python PIL                    | python3-pil
ImageMagick (convert)                             | command convert               | imagemagick
ImageMagick (import)                              | command import                | imagemagick
xdotool                                           | command xdotool               | xdotool
mandoc, to check the manual pages (mandoc)       | command mandoc                | mandoc
groff, to format the manual pages (groff)         | command groff                 | groff-base
clang (clang++)                                   | command clang++               | clang
the libFuzzer runtime of clang (libclang_rt.fuzzer) | clang-runtime fuzzer        | libclang-rt-dev
valgrind                                          | command valgrind              | valgrind
the mingw-w64 C++ compiler (x86_64-w64-mingw32-g++) | command x86_64-w64-mingw32-g++ | g++-mingw-w64-x86-64-win32
the mingw-w64 C compiler (x86_64-w64-mingw32-gcc) | command x86_64-w64-mingw32-gcc | g++-mingw-w64-x86-64-win32
the 64-bit Wine loader and wineserver (wine64)    | wine                          | wine64
Wine (wine)                                       | command wine                  | wine
the Wine fonts (/usr/share/wine/fonts)            | file /usr/share/wine/fonts/marlett.ttf | fonts-wine
the Mesa DRI drivers (dri/swrast_dri.so)          | library dri/swrast_dri.so     | libgl1-mesa-dri
libXrandr (libXrandr.so.2)                        | library libXrandr.so.2        | libxrandr2
libXi (libXi.so.6)                                | library libXi.so.6            | libxi6
libXcursor (libXcursor.so.1)                      | library libXcursor.so.1       | libxcursor1
libXinerama (libXinerama.so.1)                    | library libXinerama.so.1      | libxinerama1
libXcomposite (libXcomposite.so.1)                | library libXcomposite.so.1    | libxcomposite1
libXrender (libXrender.so.1)                      | library libXrender.so.1       | libxrender1
libXfixes (libXfixes.so.3)                        | library libXfixes.so.3        | libxfixes3
libXxf86vm (libXxf86vm.so.1)                      | library libXxf86vm.so.1       | libxxf86vm1
sway                                              | command sway                  | sway
weston                                            | command weston                | weston
the weston screenshooter (weston-screenshooter)  | command weston-screenshooter  | weston
grim                                              | command grim                  | grim
openbox                                           | command openbox               | openbox
the xkbcommon development files (xkbcommon.pc)    | pkg-config xkbcommon          | libxkbcommon-dev
the X keyboard layouts (X11/xkb/symbols/us)       | file /usr/share/X11/xkb/symbols/us | xkb-data
Google Benchmark (benchmark.pc)                   | pkg-config benchmark          | libbenchmark-dev
'
pixelops_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# True when the thing of a line of PIXELOPS_PACKAGE_CHECKS is found: pixelops_found HOW...
pixelops_found() {
  local how=$1 name dir compiler=""
  shift
  case "$how" in
    command)
      for name in "$@"; do command -v "$name" >/dev/null 2>&1 && return 0; done
      ;;
    pkg-config)
      command -v pkg-config >/dev/null 2>&1 && pkg-config --exists "$1" && return 0
      ;;
    header)
      for name in ${CXX:-} c++ g++ clang++; do
        command -v "$name" >/dev/null 2>&1 && compiler=$name && break
      done
      [ -n "$compiler" ] || return 1
      for name in "$@"; do
        printf '#include <%s>\n' "$name" | "$compiler" -E -x c++ - >/dev/null 2>&1 && return 0
      done
      ;;
    python)
      name=/usr/bin/python3
      [ -x "$name" ] || name=python3
      "$name" -c "import $1" >/dev/null 2>&1 && return 0
      ;;
    library)
      for dir in /usr/lib/*-linux-gnu /usr/lib64 /usr/lib /lib/*-linux-gnu /lib64 /lib \
        /usr/local/lib; do
        [ -e "$dir/$1" ] && return 0
      done
      ;;
    file)
      [ -e "$1" ] && return 0
      ;;
    clang-runtime)
      # Where clang takes its runtimes from, and how it names them, as the path of its builtins:
      # lib/linux/libclang_rt.builtins-ARCH.a or lib/TRIPLE/libclang_rt.builtins.a (the folder
      # --print-runtime-dir names is the second kind's, which Debian's clang 19 does not use).
      name=$(clang -print-libgcc-file-name -rtlib=compiler-rt 2>/dev/null) || return 1
      [[ "$name" == */libclang_rt.builtins* ]] || return 1
      [ -e "${name%/libclang_rt.builtins*}/libclang_rt.$1${name##*/libclang_rt.builtins}" ] &&
        return 0
      ;;
    wine)
      (. "$pixelops_scripts/wine.sh" && wine="" wineserver="" && pixelops_find_wine) && return 0
      ;;
  esac
  return 1
}

# Says which of the named packages' things are not found, by what each is, with its Debian
# package; returns 1 when any is not.
pixelops_check() {
  local wanted="" covered="" missing=() what how package p
  local me="scripts/${0##*/}"
  for p in "$@"; do [[ " $wanted " == *" $p "* ]] || wanted+=" $p"; done
  while IFS='|' read -r what how package; do
    package=${package// /}
    [[ -n "$package" && " $wanted " == *" $package "* ]] || continue
    covered+=" $package"
    # shellcheck disable=SC2086 # HOW is words: how it is looked for, then its arguments
    pixelops_found $how && continue
    echo "$me: not found: ${what%"${what##*[! ]}"}; Debian package: $package" >&2
    [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
  done <<<"$PIXELOPS_PACKAGE_CHECKS"
  for p in $wanted; do
    [[ " $covered " == *" $p "* ]] && continue
    echo "$me: scripts/deps.sh does not say how to look for what the Debian package $p gives" >&2
    missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "$me: install what is not found (on Debian: apt-get install ${missing[*]})" \
    "and run this again" >&2
  return 1
}

# Installs whatever of the named packages is missing with apt-get on Debian; elsewhere says what
# is not found (pixelops_check).
pixelops_install() {
  if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    pixelops_check "$@"
    return
  fi
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}" >&2
  # dpkg says a few lines for every package, thousands on a bare system: they are shown only
  # when the install fails.
  local log status=0
  log=$(mktemp)
  { $sudo apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
    >"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || cat "$log" >&2
  rm -f "$log"
  [ "$status" -eq 0 ] && return 0
  echo "scripts/${0##*/}: cannot install: ${missing[*]}" >&2
  return 1
}
