// SPDX-License-Identifier: Zlib
// Programs that cannot open their window: with no display, a display that does not exist, or a
// display without OpenGL, each ends at once with exit code 1 and one line on stderr saying why.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_builds.h"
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

// A case: DISPLAY as given ("" unsets it), and what the line says after the program's name, up
// to where SDL's own reason may come.
struct Case {
  const char* name;
  std::string display;
  std::string before;  // the line up to SDL's reason
  bool advice;         // whether the line ends with the advice to use scripts/run
};

// Copies of the programs outside the build tree, laid out as an install into the prefix `dir`
// is: in dir/bin/.
bool CopyPrograms(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directory(dir + "/bin", error);
  for (const e2e::ProgramInfo* program : e2e::kPrograms) {
    if (error) return false;
    std::filesystem::copy_file(std::string(E2E_NATIVE_BIN_DIR) + "/" + program->name,
                               dir + "/bin/" + program->name, error);
  }
  return !error;
}

// Each line names the program and the display it tried, with SDL's reason where SDL gave one;
// only a program run from its build tree points to scripts/run, not a copy elsewhere.
TEST(StartFailure, EndsAtOnceWithOneLine) {
  const char kAdvice[] = "; use scripts/run to run on a virtual display";
  std::string serverDir = e2e::MakeTempDir("noglx");
  e2e::Process server;
  std::string noGlx = StartDisplayWithoutGlx(&server, serverDir);
  ASSERT_FALSE(noGlx.empty()) << "cannot start Xvfb";
  std::string copies = e2e::MakeTempDir("installed");
  ASSERT_TRUE(CopyPrograms(copies));
  const Case kCases[] = {
      {"no display", "", "cannot open a window: no display: DISPLAY and WAYLAND_DISPLAY are unset",
       true},
      {"a display that does not exist", ":4711",
       "cannot open a window: no X display ':4711' could be opened", true},
      {"a display without GLX", noGlx,
       "cannot open a window: the X display '" + noGlx +
           "' has no OpenGL: its X server lacks the GLX extension",
       false},
  };
  for (const Case& c : kCases) {
    for (const e2e::ProgramInfo* program : e2e::kPrograms) {
      for (bool installed : {false, true}) {
        SCOPED_TRACE(std::string(program->name) + (installed ? " copied elsewhere" : "") +
                     " with " + c.name);
        std::string dir = e2e::MakeTempDir("startfail");
        std::vector<std::string> argv = {"env", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER"};
        if (c.display.empty()) {
          argv.insert(argv.end(), {"-u", "DISPLAY"});
        } else {
          argv.push_back("DISPLAY=" + c.display);
        }
        argv.push_back((installed ? copies + "/bin" : std::string(E2E_NATIVE_BIN_DIR)) + "/" +
                       program->name);
        e2e::Process process;
        std::string error;
        ASSERT_TRUE(process.Start(argv, dir, {}, &error)) << error;
        ASSERT_TRUE(process.WaitForExit(e2e::Seconds(5))) << "still running after 5 s";
        EXPECT_EQ(process.exitCode(), 1);
        std::string line = e2e::ReadFileText(process.StderrPath());
        std::string start = std::string(program->name) + ": " + c.before;
        std::string end = std::string(c.advice && !installed ? kAdvice : "") + "\n";
        EXPECT_EQ(line.rfind(start, 0), 0u) << line;
        ASSERT_GE(line.size(), start.size() + end.size()) << line;
        EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;
        // Between the two, at most SDL's reason.
        std::string middle = line.substr(start.size(), line.size() - start.size() - end.size());
        EXPECT_TRUE(middle.empty() || (middle.rfind(" (SDL: ", 0) == 0 && middle.back() == ')'))
            << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "more than one line: " << line;
        std::filesystem::remove_all(dir);
      }
    }
  }
  std::filesystem::remove_all(copies);
}

// The Windows build under Wine on a display without OpenGL: the same one line, which never
// mentions scripts/run. (Without any display Wine's own start fails before the program's.)
class WineStartFailureTest : public ::testing::TestWithParam<const e2e::ProgramInfo*> {};

TEST_P(WineStartFailureTest, EndsAtOnceWithOneLine) {
  std::vector<e2e::Build> builds = e2e::ProgramBuilds(GetParam()->name);
  ASSERT_EQ(builds.size(), 2u);
  const e2e::Build& wine = builds[1];
  std::string serverDir = e2e::MakeTempDir("noglx");
  e2e::Process server;
  std::string noGlx = StartDisplayWithoutGlx(&server, serverDir);
  ASSERT_FALSE(noGlx.empty()) << "cannot start Xvfb";
  std::string dir = e2e::MakeTempDir("startfail");
  e2e::Process process;
  std::string error;
  ASSERT_TRUE(
      process.Start(e2e::CommandOf(wine), dir, e2e::EnvOf(wine, {"DISPLAY=" + noGlx}), &error))
      << error;
  ASSERT_TRUE(process.WaitForExit(e2e::kTimeout)) << "still running";
  EXPECT_EQ(process.exitCode(), 1);
  std::string line = e2e::ReadFileText(process.StderrPath());
  EXPECT_EQ(line.rfind(std::string(GetParam()->name) + ": cannot open a window: ", 0), 0u) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "not one line: " << line;
  EXPECT_EQ(line.find("scripts/run"), std::string::npos) << line;
  std::filesystem::remove_all(dir);
}

// Started from a console as a user at a command prompt starts it, with no arguments: the same one
// line, on that console (read back from its screen by console_parent.exe). Windows hands a
// windowed program no streams of the console, and the program attaches to its caller's console
// itself; Wine hands it the console's streams.
TEST_P(WineStartFailureTest, FromAConsoleSaysSoOnIt) {
  std::vector<e2e::Build> builds = e2e::ProgramBuilds(GetParam()->name);
  ASSERT_EQ(builds.size(), 2u);
  const e2e::Build& wine = builds[1];
  e2e::Build console = wine;
  console.program =
      (std::filesystem::path(wine.program).parent_path() / "console_parent.exe").string();
  std::string serverDir = e2e::MakeTempDir("noglx");
  e2e::Process server;
  std::string noGlx = StartDisplayWithoutGlx(&server, serverDir);
  ASSERT_FALSE(noGlx.empty()) << "cannot start Xvfb";
  std::string dir = e2e::MakeTempDir("startfail");
  e2e::Process process;
  std::string error;
  ASSERT_TRUE(process.Start(e2e::CommandOf(console, {"console.txt", wine.program}), dir,
                            e2e::EnvOf(wine, {"DISPLAY=" + noGlx}), &error))
      << error;
  ASSERT_TRUE(process.WaitForExit(e2e::kTimeout)) << "still running";
  EXPECT_EQ(process.exitCode(), 1) << e2e::ReadFileText(process.StderrPath());
  std::string text = e2e::ReadFileText(dir + "/console.txt");
  std::string start = std::string(GetParam()->name) + ": cannot open a window: ";
  EXPECT_EQ(text.rfind(start, 0), 0u) << text;
  // One line, then the empty one the cursor is on.
  size_t end = text.find('\n');
  EXPECT_TRUE(end != std::string::npos && text.substr(end) == "\n\n") << text;
  std::filesystem::remove_all(dir);
}

// Named "wine_PROGRAM", as every case of the Windows build is, so that it runs with the prefix.
std::vector<const e2e::ProgramInfo*> WinePrograms() {
  std::vector<const e2e::ProgramInfo*> programs;
  for (const e2e::ProgramInfo* program : e2e::kPrograms) {
    if (e2e::ProgramBuilds(program->name).size() > 1) programs.push_back(program);
  }
  return programs;
}

INSTANTIATE_TEST_SUITE_P(Builds, WineStartFailureTest, ::testing::ValuesIn(WinePrograms()),
                         [](const ::testing::TestParamInfo<const e2e::ProgramInfo*>& info) {
                           return std::string("wine_") + info.param->name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WineStartFailureTest);

}  // namespace
