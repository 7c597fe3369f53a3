// SPDX-License-Identifier: Zlib
// Programs that cannot open their window: with no display, a display that does not exist, or a
// display without OpenGL, each ends at once with exit code 1 and one line on stderr saying why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs.h"
#include "x11_harness.h"

namespace {

// A virtual display without the GLX extension, for as long as the test runs. Returns its name,
// empty when Xvfb cannot be started.
std::string StartDisplayWithoutGlx(e2e::Process* server, const std::string& dir) {
  std::string file = dir + "/display";
  if (!server->Start(
          {"sh", "-c", "exec Xvfb -displayfd 3 -extension GLX -nolisten tcp 3>\"$0\"", file},
          dir)) {
    return "";
  }
  std::string number;
  e2e::WaitUntil(
      [&] {
        number = e2e::ReadFileText(file);
        return !number.empty() && number.back() == '\n';
      },
      e2e::Seconds(10));
  if (number.empty()) return "";
  number.pop_back();
  return ":" + number;
}

struct Case {
  const char* name;
  std::string display;  // "" unsets DISPLAY
  const char* line;
};

TEST(StartFailure, EndsAtOnceWithOneLine) {
  const char kNoDisplay[] =
      "cannot open a window: no display; set DISPLAY, or use scripts/run to run on a virtual "
      "display\n";
  std::string serverDir = e2e::MakeTempDir("noglx");
  e2e::Process server;
  std::string noGlx = StartDisplayWithoutGlx(&server, serverDir);
  ASSERT_FALSE(noGlx.empty()) << "cannot start Xvfb";
  const Case kCases[] = {
      {"no display", "", kNoDisplay},
      {"a display that does not exist", ":4711", kNoDisplay},
      {"a display without GLX", noGlx,
       "cannot open a window: the display has no OpenGL: its X server lacks the GLX extension\n"},
  };
  for (const Case& c : kCases) {
    for (const e2e::ProgramInfo* program : e2e::kPrograms) {
      SCOPED_TRACE(std::string(program->name) + " with " + c.name);
      std::string dir = e2e::MakeTempDir("startfail");
      std::vector<std::string> argv = {"env", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER"};
      if (c.display.empty()) {
        argv.insert(argv.end(), {"-u", "DISPLAY"});
      } else {
        argv.push_back("DISPLAY=" + c.display);
      }
      argv.push_back(std::string(E2E_NATIVE_BIN_DIR) + "/" + program->name);
      e2e::Process process;
      std::string error;
      ASSERT_TRUE(process.Start(argv, dir, {}, &error)) << error;
      ASSERT_TRUE(process.WaitForExit(e2e::Seconds(5))) << "still running after 5 s";
      EXPECT_EQ(process.exitCode(), 1);
      EXPECT_EQ(e2e::ReadFileText(process.StderrPath()), c.line);
    }
  }
}

}  // namespace
