// The builds of a program that the end-to-end tests run: the native one always, others (the
// Windows build under Wine) where this build of the tests knows of them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace e2e {

// A way to run a program: a launcher (empty for none), the program's path, extra environment.
struct Build {
  std::string name;
  std::vector<std::string> launcher;
  std::string program;
  std::vector<std::string> env;
};

inline void PrintTo(const Build& build, std::ostream* out) { *out << build.name; }

// The builds of `program` (for example "bmp_capture"), native first.
inline std::vector<Build> ProgramBuilds(const std::string& program) {
  std::vector<Build> builds;
  builds.push_back(Build{"native", {}, std::string(E2E_NATIVE_BIN_DIR) + "/" + program, {}});
  return builds;
}

}  // namespace e2e
