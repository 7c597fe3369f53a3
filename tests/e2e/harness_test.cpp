// SPDX-License-Identifier: Zlib
// Tests of the harness itself, against the small Xlib test window.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "program_fixture.h"
#include "test_pattern.h"

namespace {

using e2e::kTimeout;
using e2e::Seconds;

class HarnessTest : public e2e::ProgramFixture {
 protected:
  static std::vector<std::string> TestWindowCommand(const std::string& title,
                                                    const std::vector<std::string>& options) {
    std::vector<std::string> argv = {E2E_TEST_WINDOW, title};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }

  // Starts the test window without waiting for it.
  void StartTestWindow(const std::string& title, const std::vector<std::string>& options = {},
                       const std::vector<std::string>& launcher = {},
                       const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = launcher;
    for (const std::string& arg : TestWindowCommand(title, options)) argv.push_back(arg);
    std::string error;
    ASSERT_TRUE(run_.process.Start(argv, dir_, env, &error)) << error;
  }

  // Starts the test window and waits for it (run_.window).
  void ShowTestWindow(const std::string& title, const std::vector<std::string>& options = {}) {
    std::string why;
    ASSERT_TRUE(e2e::StartProgram(&run_, TestWindowCommand(title, options), dir_, {}, title, &why))
        << why;
  }

  bool StdoutHas(const std::string& text) {
    return ReadFileText(run_.process.StdoutPath()).find(text) != std::string::npos;
  }
};

TEST_F(HarnessTest, DisplayIsPrivateAndChildrenUseIt) {
  EXPECT_EQ(std::string(std::getenv("DISPLAY")), e2e::TestDisplayName());
  EXPECT_EQ(DisplayWidth(display_, DefaultScreen(display_)), 1280);
  EXPECT_EQ(DisplayHeight(display_, DefaultScreen(display_)), 1024);
  EXPECT_EQ(DefaultDepth(display_, DefaultScreen(display_)), 24);
}

TEST_F(HarnessTest, StartsInDirectoryWithLauncherAndEnvironment) {
  // env(1) stands in for a launcher such as wine64: it runs the program it is given.
  StartTestWindow("launched", {}, {"env", "E2E_LAUNCHED=1"}, {"E2E_PROBE=hello"});
  ASSERT_TRUE(e2e::WaitUntil([&] { return StdoutHas("probe="); }, kTimeout));
  EXPECT_TRUE(StdoutHas("cwd=" + std::filesystem::canonical(dir_).string() + "\n"));
  EXPECT_TRUE(StdoutHas("probe=hello\n"));
}

TEST_F(HarnessTest, ReportsProgramThatCannotStart) {
  std::string error;
  EXPECT_FALSE(run_.process.Start({dir_ + "/missing"}, dir_, {}, &error));
  EXPECT_NE(error.find("exec"), std::string::npos) << error;
  EXPECT_FALSE(run_.process.Start({"true"}, dir_ + "/missing", {}, &error));
  EXPECT_NE(error.find("chdir"), std::string::npos) << error;
}

TEST_F(HarnessTest, WaitForExitTimesOutThenKillEnds) {
  StartTestWindow("lingers");
  EXPECT_FALSE(run_.process.WaitForExit(Seconds(0.2)));
  EXPECT_TRUE(run_.process.IsRunning());
  run_.process.Kill();
  EXPECT_TRUE(run_.process.exited());
  EXPECT_EQ(run_.process.exitCode(), 128 + SIGKILL);
}

struct TitleCase {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.name; }

class FindWindowTest : public HarnessTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(FindWindowTest, FindsByTitleAndGrabsPatternUpright) {
  StartTestWindow("Harness window", GetParam().options);
  Window window = e2e::FindWindowByTitle(display_, "Harness window", kTimeout);
  ASSERT_NE(window, None);
  EXPECT_EQ(e2e::FindWindowByTitle(display_, "Harness", Seconds(0)), static_cast<Window>(None));
  e2e::WindowGeometry geometry;
  ASSERT_TRUE(e2e::GetWindowGeometry(display_, window, &geometry));
  EXPECT_EQ(geometry.x, 0);
  EXPECT_EQ(geometry.y, 0);
  EXPECT_EQ(geometry.width, 320);
  EXPECT_EQ(geometry.height, 240);

  // The window draws on its first Expose; wait for the pattern rather than for time.
  e2e::RgbImage image;
  auto matches = [&] {
    if (!e2e::GrabWindow(display_, window, &image)) return false;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        e2e::Rgb want = e2e::TestColour(x, y);
        if (std::memcmp(image.At(x, y), &want, 3) != 0) return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(e2e::WaitUntil(matches, kTimeout));
  EXPECT_EQ(image.width, 320);
  EXPECT_EQ(image.height, 240);
}

INSTANTIATE_TEST_SUITE_P(Titles, FindWindowTest,
                         ::testing::Values(TitleCase{"WmName", {}},
                                           TitleCase{"NetWmNameOnly", {"--net-name-only"}},
                                           TitleCase{"InsideWrapper", {"--nested"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HarnessTest, ResizeIsSeenByTheProgram) {
  ShowTestWindow("resized");
  Window window = run_.window;
  e2e::ResizeWindow(display_, window, 400, 300);
  e2e::RgbImage image;
  // The pattern's top-left pixel depends on the height, so it tells that the program redrew.
  e2e::Rgb want = e2e::TestColour(399, 299);
  EXPECT_TRUE(e2e::WaitUntil(
      [&] {
        return e2e::GrabWindow(display_, window, &image) && image.width == 400 &&
               image.height == 300 && std::memcmp(image.At(399, 299), &want, 3) == 0;
      },
      kTimeout));
}

TEST_F(HarnessTest, TellsFixedSizeWindows) {
  ShowTestWindow("free");
  EXPECT_TRUE(e2e::IsResizable(display_, run_.window));
  ShowTestWindow("fixed", {"--fixed-size"});
  EXPECT_FALSE(e2e::IsResizable(display_, run_.window));
}

// StartProgram finds the window; EndWithEscape and EndWithCloseRequest end the program and check
// its exit code (the test window's are those of the programs).
TEST_F(HarnessTest, KeysReachFocusedWindowAndEscapeEndsIt) {
  ShowTestWindow("keys");
  e2e::FocusWindow(display_, run_.window);
  ASSERT_TRUE(e2e::SendKey(display_, XK_a, true));
  ASSERT_TRUE(e2e::WaitUntil([&] { return StdoutHas("press a\n"); }, kTimeout));
  ASSERT_TRUE(e2e::SendKey(display_, XK_a, false));
  ASSERT_TRUE(e2e::WaitUntil([&] { return StdoutHas("release a\n"); }, kTimeout));
  std::string why;
  EXPECT_TRUE(e2e::EndWithEscape(&run_, &why)) << why;
  EXPECT_EQ(run_.process.exitCode(), 27);
  EXPECT_FALSE(e2e::EndWithEscape(&run_, &why)) << "a program that has ended";
  EXPECT_NE(why.find("ended on its own with 27"), std::string::npos) << why;
}

TEST_F(HarnessTest, CloseRequestEndsWindowWithZero) {
  ShowTestWindow("closed");
  std::string why;
  EXPECT_TRUE(e2e::EndWithCloseRequest(&run_, &why)) << why;
  EXPECT_EQ(run_.process.exitCode(), 0);
  // Escape ends the test window with 27, not the 0 a close request must give.
  ShowTestWindow("escaped");
  e2e::FocusWindow(display_, run_.window);
  ASSERT_TRUE(e2e::TapKey(display_, XK_Escape));
  EXPECT_FALSE(e2e::ExpectExit(&run_, 0, &why));
  EXPECT_NE(why.find("ended with 27, not 0"), std::string::npos) << why;
}

TEST_F(HarnessTest, StartProgramSaysWhenNoWindowComes) {
  e2e::ProgramRun run;
  std::string why;
  EXPECT_FALSE(
      e2e::StartProgram(&run, {"sh", "-c", "echo gone >&2"}, dir_, {}, "never", &why, Seconds(2)));
  EXPECT_NE(why.find("no window titled \"never\"; the program ended with 0"), std::string::npos)
      << why;
  EXPECT_NE(why.find("stderr: gone"), std::string::npos) << why;
}

// A start under Wine that ends with 1 before any window, silently or saying that the system gave
// no reason, is tried once more, and only once; any other failed start is not.
TEST_F(HarnessTest, StartProgramTriesOnlyASilentWineStartOnceMore) {
  struct Case {
    bool wine;
    const char* ending;
    int starts;
  };
  const Case kCases[] = {
      {true, "exit 1", 2},
      {true, "echo 'p: cannot open a window: the system gave no reason' >&2; exit 1", 2},
      {true, "echo 'p: cannot open a window: no display' >&2; exit 1", 1},
      {true, "exit 2", 1},
      {false, "exit 1", 1},
  };
  for (const Case& c : kCases) {
#ifndef E2E_WINE_RUN
    if (c.wine) continue;
#endif
    SCOPED_TRACE(std::string(c.wine ? "wine: " : "native: ") + c.ending);
    std::string starts = dir_ + "/starts";
    std::filesystem::remove(starts);
    std::vector<std::string> argv = {"sh", "-c", std::string("echo >>starts; ") + c.ending};
#ifdef E2E_WINE_RUN
    // Run as sh's $0: the harness knows a Wine start by the script in its command line.
    if (c.wine) argv.push_back(E2E_WINE_RUN);
#endif
    e2e::ProgramRun run;
    std::string why;
    EXPECT_FALSE(e2e::StartProgram(&run, argv, dir_, {}, "never", &why, Seconds(5)));
    EXPECT_EQ(ReadFileText(starts), std::string(c.starts, '\n'));
  }
}

}  // namespace
