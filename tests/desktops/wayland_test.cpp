// SPDX-License-Identifier: Zlib
// The programs natively on Wayland, with no X server: on a headless sway of the test's own, each
// program's window, its pixels from a screenshot, its capture, its keys from a virtual keyboard
// and its end by Escape, by the compositor's close or by the compositor going away, also at any
// moment of its start-up; the choice between X11 and Wayland; and weston's headless backend,
// which offers no seat.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "image_fixtures.h"
#include "programs.h"
#include "wayland_harness.h"

extern char** environ;

namespace {

using e2e::ProgramInfo;
using e2e::RgbImage;
using e2e::Seconds;

const int kImageWidth = 100;
const int kImageHeight = 50;

enum class End { kEscape, kClose, kCompositorGone };

// One program on one sway output, and how it ends. Together the cases cover every program, both
// keys, the compositor's close, a capture of each kind and every exit code.
struct Case {
  const char* name;
  const ProgramInfo* program;
  int scale;      // of the output
  bool floating;  // sway's rule that keeps the requested size; else tiled
  End end;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"GlyphDemoEscape", &e2e::kGlyphDemo, 1, true, End::kEscape},
    {"BmpViewerClose", &e2e::kBmpViewer, 1, true, End::kClose},
    {"BmpCaptureEscape", &e2e::kBmpCapture, 1, true, End::kEscape},
    {"TgaCaptureClose", &e2e::kTgaCapture, 1, true, End::kClose},
    // A scaled output: 800 x 600 in the compositor's units, each pixel shown as 2 x 2, and the
    // capture still the program's own 800 x 600 pixels.
    {"BmpCaptureScale2Close", &e2e::kBmpCapture, 2, true, End::kClose},
    // Tiled, the window takes the size of its tile, which the program follows.
    {"TgaCaptureTiledEscape", &e2e::kTgaCapture, 1, false, End::kEscape},
    {"GlyphDemoCompositorGone", &e2e::kGlyphDemo, 1, true, End::kCompositorGone},
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// The lines a program wrote on stderr but those of libdecor, which SDL takes up for a window's
// frame where the compositor names no decoration manager (weston), or none in time (one going
// away as SDL starts), and which says so on its own when it finds no plugin to draw one.
std::vector<std::string> ProgramLines(const std::string& path) {
  std::vector<std::string> lines = e2e::LinesOf(path);
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& line) {
                               return line.rfind("Couldn't open plugin directory", 0) == 0 ||
                                      line.rfind("No plugins found", 0) == 0;
                             }),
              lines.end());
  return lines;
}

std::string ProgramPath(const ProgramInfo& program) {
  return std::string(E2E_NATIVE_BIN_DIR) + "/" + program.name;
}

// A frame of glyph_demo: white glyphs on black and nothing else.
std::string NotAGlyphFrame(const RgbImage& image) {
  long white = 0;
  for (size_t i = 0; i < image.rgb.size(); i += 3) {
    bool isWhite = image.rgb[i] == 255 && image.rgb[i + 1] == 255 && image.rgb[i + 2] == 255;
    bool isBlack = image.rgb[i] == 0 && image.rgb[i + 1] == 0 && image.rgb[i + 2] == 0;
    if (!isWhite && !isBlack) return "a pixel neither black nor white";
    white += isWhite;
  }
  return white ? "" : "no glyph";
}

class SwayFixture : public ::testing::Test {
 protected:
  void StartSession(int scale, bool floating) {
    wayland::SessionOptions options;
    options.scale = scale;
    options.floating = floating;
    std::string why;
    bool skip = false;
    if (!session_.Start(options, &why, &skip)) {
      if (skip) GTEST_SKIP() << why;
      FAIL() << why;
    }
    dir_ = e2e::MakeTempDir("wayland");
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(keyboard_.Start(session_, E2E_VIRTUAL_KEYBOARD, dir_, &why)) << why;
  }

  void TearDown() override {
    program_.Kill();
    if (dir_.empty()) return;
    if (HasFailure()) {
      std::printf("kept %s%s\ncompositor's log:\n%s\n", dir_.c_str(), program_.Output().c_str(),
                  session_.LogText().c_str());
    } else {
      std::filesystem::remove_all(dir_);
    }
  }

  void StartProgram(const ProgramInfo& program, const std::vector<std::string>& extraEnv = {}) {
    wayland::Process::Options options;
    options.wholeEnv = true;
    options.argv = {ProgramPath(program)};
    options.dir = dir_;
    options.env = session_.ClientEnv(extraEnv);
    options.outputName = program.name;
    std::string why;
    ASSERT_TRUE(program_.Start(options, &why)) << why;
  }

  // Waits until the program's window has keyboard focus; sway gives it on map.
  void WaitForWindow(wayland::SwayWindow* window) {
    std::string why;
    ASSERT_TRUE(wayland::WaitForSwayWindow(session_, &program_, window, &why)) << why;
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
          return wayland::FindSwayWindow(session_, program_.pid(), window, &why) && window->focused;
        },
        e2e::kTimeout))
        << "the window never has the focus";
  }

  // Waits until a screenshot of the program's window, made one pixel per compositor unit,
  // passes `check`; false with what it showed last in *why. The window is looked up each time:
  // sway may still move it after the first frames.
  bool WaitForScreen(int scale, const std::function<std::string(const RgbImage&)>& check,
                     std::string* why) {
    return e2e::WaitUntil(
        [&] {
          wayland::SwayWindow window;
          RgbImage shot, units;
          if (!wayland::FindSwayWindow(session_, program_.pid(), &window, why) ||
              !wayland::Screenshot(session_, window.x, window.y, window.width, window.height, &shot,
                                   why)) {
            return false;
          }
          std::string where =
              " (window at " + std::to_string(window.x) + ", " + std::to_string(window.y) + ")";
          if (shot.width != window.width * scale || shot.height != window.height * scale) {
            *why = "a screenshot of " + std::to_string(shot.width) + "x" +
                   std::to_string(shot.height) + where;
            return false;
          }
          if (!wayland::Downscale(shot, scale, &units, why)) return false;
          *why = check(units);
          if (!why->empty()) *why += where;
          return why->empty();
        },
        e2e::kTimeout, Seconds(0.05));
  }

  bool ExpectExit(int code, std::string* why) {
    if (!program_.WaitForExit(e2e::kTimeout)) {
      *why = "the program did not end" + program_.Output();
      return false;
    }
    if (program_.exitCode() != code) {
      *why = "the program ended with " + std::to_string(program_.exitCode()) + ", not " +
             std::to_string(code) + program_.Output();
      return false;
    }
    return true;
  }

  wayland::Session session_;
  wayland::Keyboard keyboard_;
  wayland::Process program_;
  std::string dir_;
};

class SwayTest : public SwayFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(SwayTest, RunsNativelyAndEndsWithItsExitCode) {
  const Case& c = GetParam();
  const ProgramInfo& program = *c.program;
  ASSERT_NO_FATAL_FAILURE(StartSession(c.scale, c.floating));
  if (IsSkipped()) return;
  if (program.image) {
    ASSERT_TRUE(WriteWholeFile(dir_ + "/" + program.image,
                               e2e::MakeImageFileFor(program, kImageWidth, kImageHeight)));
  }
  ASSERT_NO_FATAL_FAILURE(StartProgram(program));
  wayland::SwayWindow window;
  ASSERT_NO_FATAL_FAILURE(WaitForWindow(&window));
  EXPECT_EQ(window.title, program.title);
  if (c.floating) {
    EXPECT_EQ(window.width, 800);
    EXPECT_EQ(window.height, 600);
  } else {
    EXPECT_TRUE(window.width > 800 && window.height > 600)
        << "a tile of " << window.width << "x" << window.height;
  }

  // The first frames: exactly the picture, at whatever size the compositor gave.
  std::string why;
  RgbImage want;
  if (program.image) {
    want = e2e::FixturePicture(kImageWidth, kImageHeight, false, window.width, window.height);
    EXPECT_TRUE(WaitForScreen(
        c.scale,
        [&](const RgbImage& got) { return e2e::Mismatch(got, want, want.width, want.height); },
        &why))
        << "window: " << why;
  } else {
    EXPECT_TRUE(WaitForScreen(c.scale, NotAGlyphFrame, &why)) << "window: " << why;
  }

  // S: a capture of the lower-left 800 x 600 pixels, exactly; nothing from the other programs.
  std::string capture = dir_ + "/" + (program.capture ? program.capture : "writeout.bmp");
  ASSERT_TRUE(keyboard_.Tap("s", &why)) << why;
  if (program.capture) {
    ASSERT_TRUE(e2e::WaitUntil([&] { return std::filesystem::exists(capture); }, e2e::kTimeout))
        << "no " << capture << program_.Output();
    RgbImage got;
    ASSERT_TRUE(
        e2e::DecodeCapture(ReadFileText(capture), e2e::CaptureHeaderOf(program), &got, &why))
        << why;
    RgbImage full = e2e::FixturePicture(kImageWidth, kImageHeight);
    EXPECT_EQ(e2e::Mismatch(got, full, 800, 600), "") << "capture";
  }

  switch (c.end) {
    case End::kEscape:
      ASSERT_TRUE(keyboard_.Tap("Escape", &why)) << why;
      EXPECT_TRUE(ExpectExit(27, &why)) << why;
      break;
    case End::kClose:
      ASSERT_TRUE(wayland::CloseSwayWindow(session_, program_.pid(), &why)) << why;
      EXPECT_TRUE(ExpectExit(0, &why)) << why;
      break;
    case End::kCompositorGone:
      // As on X11 when the server goes away: the program ends with 1 rather than running on.
      session_.Stop();
      EXPECT_TRUE(ExpectExit(1, &why)) << why;
      break;
  }
  // The S key was taken before the end: a program without a capture wrote none.
  if (!program.capture) {
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/writeout.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/writeout.tga"));
  }
  EXPECT_EQ(ReadFileText(program_.StderrPath()), "");
}

INSTANTIATE_TEST_SUITE_P(Wayland, SwayTest, ::testing::ValuesIn(kCases), CaseName);

// The compositor going away at any moment of a program's start-up, killed or ending in order
// as at log-out: the program ends with exit code 1 every time, never waiting on without a
// compositor. It says nothing, as when the compositor goes while it runs, or, gone before the
// program made its window, the start-up line that says so. The moments spread
// over the time the program takes here to show its first frame, measured first, so that they
// cover its start-up in any build on any machine.
enum class Going { kKilled, kEnding };

void PrintTo(Going going, std::ostream* out) {
  *out << (going == Going::kKilled ? "killed" : "ending");
}

std::string GoingName(const ::testing::TestParamInfo<Going>& info) {
  return info.param == Going::kKilled ? "Killed" : "Ending";
}

class StartUpCompositorGoneTest : public ::testing::TestWithParam<Going> {
 protected:
  void StartSession(wayland::Session* session) {
    std::string why;
    bool skip = false;
    if (!session->Start(wayland::SessionOptions(), &why, &skip)) {
      if (skip) GTEST_SKIP() << why;
      FAIL() << why;
    }
  }

  void StartGlyphDemo(const wayland::Session& session, const std::string& dir,
                      wayland::Process* program) {
    wayland::Process::Options options;
    options.wholeEnv = true;
    options.argv = {ProgramPath(e2e::kGlyphDemo)};
    options.dir = dir;
    options.env = session.ClientEnv();
    options.outputName = e2e::kGlyphDemo.name;
    std::string why;
    ASSERT_TRUE(program->Start(options, &why)) << why;
  }
};

TEST_P(StartUpCompositorGoneTest, ProgramEndsWithOneAtEveryMoment) {
  using Clock = std::chrono::steady_clock;
  std::string dir = e2e::MakeTempDir("wayland-gone");
  ASSERT_FALSE(dir.empty());
  std::string why;

  // How long the program takes from its start to its first frame, its window in sway's tree.
  Clock::duration startUp;
  {
    wayland::Session session;
    ASSERT_NO_FATAL_FAILURE(StartSession(&session));
    if (IsSkipped()) return;
    wayland::Process program;
    ASSERT_NO_FATAL_FAILURE(StartGlyphDemo(session, dir, &program));
    Clock::time_point started = Clock::now();
    wayland::SwayWindow window;
    bool failed = false;
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
          failed = !program.IsRunning() ||
                   !wayland::FindSwayWindow(session, program.pid(), &window, &why);
          return failed || window.found;
        },
        e2e::kStartTimeout, Seconds(0.005)));
    ASSERT_FALSE(failed) << why << program.Output();
    startUp = Clock::now() - started;
  }

  const int kSteps = 40;
  const Seconds kEndTimeout(10);
  const std::string kStartUpLine = std::string(e2e::kGlyphDemo.name) + ": cannot open a window: ";
  int failures = 0;
  std::string outcomes;
  for (int step = 0; step <= kSteps && failures < 3; ++step) {
    Clock::duration moment = startUp * step / kSteps;
    std::string at =
        "at " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(moment).count()) +
        " ms of " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(startUp).count()) +
        " ms";
    wayland::Session session;
    ASSERT_NO_FATAL_FAILURE(StartSession(&session));
    wayland::Process program;
    ASSERT_NO_FATAL_FAILURE(StartGlyphDemo(session, dir, &program));
    std::this_thread::sleep_for(moment);
    if (GetParam() == Going::kKilled) {
      session.Stop();
    } else {
      ASSERT_TRUE(session.End()) << "sway did not end " << at;
    }
    if (!program.WaitForExit(kEndTimeout)) {
      ADD_FAILURE() << at << ": still running without a compositor" << program.Output();
      ++failures;
      continue;
    }
    std::vector<std::string> lines = ProgramLines(program.StderrPath());
    bool saidRight = lines.empty() || (lines.size() == 1 && lines[0].rfind(kStartUpLine, 0) == 0);
    if (program.exitCode() != 1 || !saidRight) {
      ADD_FAILURE() << at << ": ended with " << program.exitCode() << program.Output();
      ++failures;
    }
    outcomes += "\n  " + at + ": " + std::to_string(program.exitCode()) +
                (lines.empty() ? std::string(", silent") : ", " + lines[0]);
  }
  std::printf("outcomes:%s\n", outcomes.c_str());
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Wayland, StartUpCompositorGoneTest,
                         ::testing::Values(Going::kKilled, Going::kEnding), GoingName);

// X11 where DISPLAY is set, even with a Wayland compositor beside it; Wayland where
// SDL_VIDEODRIVER says so.
class DriverChoiceTest : public SwayFixture {};

TEST_F(DriverChoiceTest, X11WhereDisplayIsSetUnlessSdlVideoDriverSaysWayland) {
  std::string why;
  Display* x = e2e::TestDisplay(&why);
  ASSERT_NE(x, nullptr) << why;
  ASSERT_NO_FATAL_FAILURE(StartSession(1, true));
  if (IsSkipped()) return;
  std::string display = "DISPLAY=" + e2e::TestDisplayName();

  ASSERT_NO_FATAL_FAILURE(StartProgram(e2e::kGlyphDemo, {display}));
  Window onX = e2e::FindWindowByTitle(x, e2e::kGlyphDemo.title, e2e::kStartTimeout);
  ASSERT_NE(onX, None) << "no window on the X display" << program_.Output();
  wayland::SwayWindow window;
  ASSERT_TRUE(wayland::FindSwayWindow(session_, program_.pid(), &window, &why)) << why;
  EXPECT_FALSE(window.found) << "a window on sway too";
  ASSERT_TRUE(e2e::SendCloseRequest(x, onX));
  ASSERT_TRUE(ExpectExit(0, &why)) << why;

  ASSERT_NO_FATAL_FAILURE(StartProgram(e2e::kGlyphDemo, {display, "SDL_VIDEODRIVER=wayland"}));
  ASSERT_TRUE(wayland::WaitForSwayWindow(session_, &program_, &window, &why)) << why;
  EXPECT_EQ(e2e::FindWindowByTitle(x, e2e::kGlyphDemo.title, Seconds(0)), None)
      << "a window on the X display too";
  ASSERT_TRUE(wayland::CloseSwayWindow(session_, program_.pid(), &why)) << why;
  EXPECT_TRUE(ExpectExit(0, &why)) << why;
}

// On Wayland the surface comes from SDL's EGL config, not from a visual the layer picks: it is
// still exactly the programs' format (no alpha, which the compositor would blend; no stencil).
class WaylandSurfaceTest : public SwayFixture {};

TEST_F(WaylandSurfaceTest, IsExactlyTheFormatAsked) {
  ASSERT_NO_FATAL_FAILURE(StartSession(1, true));
  if (IsSkipped()) return;
  wayland::Process::Options options;
  options.wholeEnv = true;
  options.argv = {std::string(E2E_NATIVE_BIN_DIR) + "/surface_probe"};
  options.dir = dir_;
  options.env = session_.ClientEnv();
  std::string why;
  ASSERT_TRUE(program_.Start(options, &why)) << why;
  ASSERT_TRUE(ExpectExit(0, &why)) << why;
  std::string surface = ReadFileText(dir_ + "/surface.txt");
  EXPECT_NE(surface.find("\nbits 8 8 8 0 16 0\n"), std::string::npos) << surface;
  EXPECT_NE(surface.find("\nviewport 0 0 800 600\n"), std::string::npos) << surface;
}

// weston's headless backend has no input devices and so announces no seat, which SDL before
// 2.30 cannot start without: each program ends at once with one line and exit code 1, whether
// Wayland was chosen for want of DISPLAY or by SDL_VIDEODRIVER.
TEST(WestonHeadless, EachProgramEndsWithOneLineForWantOfASeat) {
  SDL_version version;
  SDL_GetVersion(&version);
  if (SDL_VERSIONNUM(version.major, version.minor, version.patch) >= SDL_VERSIONNUM(2, 30, 0)) {
    GTEST_SKIP() << "SDL " << int(version.major) << "." << int(version.minor) << "."
                 << int(version.patch) << " starts without a seat";
  }
  wayland::Session session;
  wayland::SessionOptions options;
  options.kind = wayland::Kind::kWeston;
  std::string why;
  bool skip = false;
  if (!session.Start(options, &why, &skip)) {
    if (skip) GTEST_SKIP() << why;
    FAIL() << why;
  }
  std::string dir = e2e::MakeTempDir("weston");
  for (const char* driver : {"", "SDL_VIDEODRIVER=wayland"}) {
    for (const ProgramInfo* program : e2e::kPrograms) {
      SCOPED_TRACE(std::string(program->name) + " " + driver);
      wayland::Process child;
      wayland::Process::Options start;
      start.wholeEnv = true;
      start.argv = {ProgramPath(*program)};
      start.dir = dir;
      start.env = session.ClientEnv(*driver ? std::vector<std::string>{driver}
                                            : std::vector<std::string>{});
      start.outputName = program->name;
      ASSERT_TRUE(child.Start(start, &why)) << why;
      ASSERT_TRUE(child.WaitForExit(e2e::kTimeout)) << "still running";
      EXPECT_EQ(child.exitCode(), 1);
      std::string err = ReadFileText(child.StderrPath());
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find("no seat"), std::string::npos) << err;
    }
  }
  EXPECT_TRUE(session.IsRunning()) << session.LogText();
  std::filesystem::remove_all(dir);
}

// weston's headless backend on an SDL that starts without a seat (2.30 on): each program's
// window where weston places it, 800 x 600 and exactly the picture, from weston's screenshot of
// its output; and its end with exit code 1, saying nothing, when weston goes, killed or ending
// in order. Nothing of the input: there is no seat.
TEST(WestonHeadless, EachProgramDrawsAndEndsWithOneWhenWestonGoes) {
  SDL_version version;
  SDL_GetVersion(&version);
  if (SDL_VERSIONNUM(version.major, version.minor, version.patch) < SDL_VERSIONNUM(2, 30, 0)) {
    GTEST_SKIP() << "SDL " << int(version.major) << "." << int(version.minor) << "."
                 << int(version.patch) << " cannot start without a seat";
  }
  std::string dir = e2e::MakeTempDir("weston");
  ASSERT_FALSE(dir.empty());
  // weston draws no frame for a window: libdecor would, with a plugin; it is given none, so that
  // the window is the program's surface alone on any machine.
  std::string noPlugins = dir + "/no-plugins";
  std::filesystem::create_directory(noPlugins);
  bool killed = true;
  for (const ProgramInfo* program : e2e::kPrograms) {
    SCOPED_TRACE(program->name);
    killed = !killed;
    wayland::Session session;
    wayland::SessionOptions options;
    options.kind = wayland::Kind::kWeston;
    std::string why;
    bool skip = false;
    if (!session.Start(options, &why, &skip)) {
      if (skip) GTEST_SKIP() << why;
      FAIL() << why;
    }
    if (program->image) {
      ASSERT_TRUE(WriteWholeFile(dir + "/" + program->image,
                                 e2e::MakeImageFileFor(*program, kImageWidth, kImageHeight)));
    }
    wayland::Process child;
    wayland::Process::Options start;
    start.wholeEnv = true;
    start.argv = {ProgramPath(*program)};
    start.dir = dir;
    start.env = session.ClientEnv({"LIBDECOR_PLUGIN_DIR=" + noPlugins});
    start.outputName = program->name;
    ASSERT_TRUE(child.Start(start, &why)) << why;

    RgbImage want = e2e::FixturePicture(kImageWidth, kImageHeight);
    bool shown = e2e::WaitUntil(
        [&] {
          RgbImage shot, window;
          if (!child.IsRunning()) {
            why = "the program ended with " + std::to_string(child.exitCode());
            return true;
          }
          if (!wayland::WestonScreenshot(session, &shot, &why) ||
              !wayland::FindWestonWindow(shot, &window, &why)) {
            return false;
          }
          if (window.width != 800 || window.height != 600) {
            why =
                "a window of " + std::to_string(window.width) + "x" + std::to_string(window.height);
            return false;
          }
          why = program->image ? e2e::Mismatch(window, want, want.width, want.height)
                               : NotAGlyphFrame(window);
          return why.empty();
        },
        e2e::kStartTimeout, Seconds(0.1));
    EXPECT_TRUE(shown && why.empty()) << why << child.Output() << session.LogText();

    if (killed) {
      session.Stop();
    } else {
      ASSERT_TRUE(session.End()) << "weston did not end";
    }
    ASSERT_TRUE(child.WaitForExit(e2e::kTimeout)) << "still running without weston";
    EXPECT_EQ(child.exitCode(), 1) << child.Output();
    EXPECT_EQ(ProgramLines(child.StderrPath()), std::vector<std::string>()) << child.Output();
  }
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}

// WAYLAND_DISPLAY naming a socket no compositor listens on, and no DISPLAY: the start-up line
// and exit code 1, as with no display at all.
TEST(WaylandStartFailure, NoCompositorBehindWaylandDisplay) {
  std::string dir = e2e::MakeTempDir("no-compositor");
  wayland::Process child;
  wayland::Process::Options start;
  start.wholeEnv = true;
  start.argv = {ProgramPath(e2e::kBmpViewer)};
  start.dir = dir;
  for (char** entry = environ; *entry; ++entry) {
    std::string e = *entry;
    if (e.rfind("DISPLAY=", 0) != 0 && e.rfind("WAYLAND_", 0) != 0 &&
        e.rfind("SDL_VIDEODRIVER=", 0) != 0) {
      start.env.push_back(e);
    }
  }
  start.env.push_back("WAYLAND_DISPLAY=" + dir + "/wayland-0");
  std::string why;
  ASSERT_TRUE(child.Start(start, &why)) << why;
  ASSERT_TRUE(child.WaitForExit(e2e::kTimeout)) << "still running";
  EXPECT_EQ(child.exitCode(), 1);
  std::string err = ReadFileText(child.StderrPath());
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  std::filesystem::remove_all(dir);
}

}  // namespace
