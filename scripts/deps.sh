# SPDX-License-Identifier: Zlib
# Debian packages the project needs, named in one place. Sourced by the other scripts.
# libopengl-dev and libglx-dev give CMake its OpenGL::GLX target, which the layer links; the
# layer asks a Wayland compositor for its seat itself (libwayland-dev).
PIXELOPS_BUILD_PACKAGES="cmake g++ make pkg-config libsdl2-dev libx11-dev libgl-dev libglx-dev libopengl-dev libwayland-dev"
PIXELOPS_TEST_PACKAGES="googletest libgtest-dev xvfb xauth libx11-dev libxtst-dev libstb-dev python3 python3-pil imagemagick"
PIXELOPS_RUN_PACKAGES="xvfb xdotool imagemagick"
# Sanitizer and fuzz builds (clang with its libFuzzer runtime, of whichever version the release
# makes its clang) and valgrind for memcheck.
PIXELOPS_ROBUSTNESS_PACKAGES="clang libclang-rt-dev valgrind"
# The Windows build and Wine to run it in the end-to-end tests; Wine's X11 driver loads these X
# libraries at run time.
PIXELOPS_WINDOWS_PACKAGES="g++-mingw-w64-x86-64-win32 wine64 wine fonts-wine libgl1-mesa-dri libxrandr2 libxi6 libxcursor1 libxinerama1 libxcomposite1 libxrender1 libxfixes3 libxxf86vm1"
# The desktops the tests run the programs on besides plain Xvfb (tests/desktops/): headless sway
# and weston, grim for sway's screenshots, openbox on Xvfb, and what the virtual keyboard builds
# with and its US keymap; Mesa's softpipe comes with libgl1-mesa-dri.
PIXELOPS_DESKTOP_PACKAGES="sway weston grim openbox libxkbcommon-dev xkb-data libgl1-mesa-dri"
PIXELOPS_BENCH_PACKAGES="libbenchmark-dev libstb-dev xvfb xauth libx11-dev libxtst-dev"

# Installs whatever of the named packages is missing (Debian only; elsewhere says what to install).
pixelops_install() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "Please install: ${missing[*]} (Debian package names)" >&2
    return 1
  fi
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
  return "$status"
}
