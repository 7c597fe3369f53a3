// SPDX-License-Identifier: Zlib
// The builds of a program that the end-to-end tests run: the native one always, others (the
// Windows build under Wine) where this build of the tests knows of them.
#pragma once

#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

namespace e2e {

// A way to run a program: a launcher (empty for none), the program's path, extra environment,
// and whether a case that resizes its window runs it under a window manager.
struct Build {
  std::string name;
  std::vector<std::string> launcher;
  std::string program;
  std::vector<std::string> env;
  bool resizedUnderWindowManager = false;
};

inline void PrintTo(const Build& build, std::ostream* out) { *out << build.name; }

// A build of the tests that has programs to test (not the harness's own build) knows where.
#ifdef E2E_NATIVE_BIN_DIR
// The builds of `program` (for example "bmp_capture"), native first.
inline std::vector<Build> ProgramBuilds(const std::string& program) {
  std::vector<Build> builds;
  builds.push_back(Build{"native", {}, std::string(E2E_NATIVE_BIN_DIR) + "/" + program, {}});
#if defined(E2E_WINDOWS_BIN_DIR) && defined(E2E_WINE)
  // The .exe under Wine, in this build's own prefix (made by the e2e.wine_prefix fixture; the
  // script gives each display a clone of it and sets up the rest of Wine's environment).
  // A case that resizes its window runs it under a window manager, as Windows users have one:
  // Wine 10 passes a size set on the X server on to the program only once a window manager has
  // taken the window in (set its WM_STATE); on a bare server the program is never told (no
  // WM_SIZE). Wine 8 told it there too.
  builds.push_back(Build{"wine",
                         {"sh", E2E_WINE_RUN, E2E_WINE, E2E_WINESERVER},
                         std::string(E2E_WINDOWS_BIN_DIR) + "/" + program + ".exe",
                         {"WINEPREFIX=" E2E_WINE_PREFIX},
                         true});
#endif
  return builds;
}

// The native build alone: the robustness tests look at our own code under the sanitizers and
// valgrind, not at the platform layer of a launcher.
inline Build NativeBuild(const std::string& program) { return ProgramBuilds(program).front(); }
#endif

// The command line that runs a build: its launcher, the program, then args.
inline std::vector<std::string> CommandOf(const Build& build,
                                          const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = build.launcher;
  argv.push_back(build.program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// `build` for a case in which file modes must hold: root may read and write any file, but not
// without the capabilities that override file modes, which the build then runs without. (Another
// user would not do: the build folder, and the sanitizers' files the environment names, may lie
// where only root can read them. Under Wine the Windows build keeps to the read-only attribute,
// which Wine takes from the mode; the launcher runs Wine and with it the server that opens the
// program's files.)
inline Build WithFileModes(Build build) {
  if (geteuid() == 0) {
    std::vector<std::string> launcher = {"setpriv", "--bounding-set=-dac_override,-dac_read_search",
                                         "--"};
    launcher.insert(launcher.end(), build.launcher.begin(), build.launcher.end());
    build.launcher = launcher;
  }
  return build;
}

// The build's environment with `extra` after it.
inline std::vector<std::string> EnvOf(const Build& build, const std::vector<std::string>& extra) {
  std::vector<std::string> env = build.env;
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace e2e
