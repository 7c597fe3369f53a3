// SPDX-License-Identifier: Zlib
// What the programs say on standard error, and how often: a default image that is missing or
// cannot be shown gives one line naming it and saying why, and the program runs on with a black
// window; a capture that cannot be written gives one line for each press of S, however many
// frames the press lasts, and none once captures go through again; glyph_demo answers arguments
// it does not take with a line and exit code 2. On every build of each program.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_fixture.h"
#include "image_fixtures.h"

namespace {

using e2e::Build;
using e2e::LinesOf;
using e2e::ProgramInfo;
using e2e::RgbImage;

const int kImageWidth = 100;
const int kImageHeight = 50;

// One build of one program.
struct ProgramRunCase {
  Build build;
  const ProgramInfo* program;
};

void PrintTo(const ProgramRunCase& c, std::ostream* out) {
  *out << c.build.name << "_" << c.program->name;
}

std::vector<ProgramRunCase> RunsOf(const std::vector<const ProgramInfo*>& programs) {
  std::vector<ProgramRunCase> runs;
  for (const ProgramInfo* program : programs) {
    for (const Build& build : e2e::ProgramBuilds(program->name)) runs.push_back({build, program});
  }
  return runs;
}

std::string RunName(const ::testing::TestParamInfo<ProgramRunCase>& info) {
  return info.param.build.name + "_" + info.param.program->name;
}

class MessageTest : public e2e::ProgramFixture,
                    public ::testing::WithParamInterface<ProgramRunCase> {
 protected:
  const ProgramInfo& program() const { return *GetParam().program; }

  std::vector<std::string> Lines(const e2e::ProgramRun& run) const {
    return LinesOf(run.process.StderrPath());
  }
};

// ---------------------------------------------------------------------------------------------
// The default image: missing, unreadable, or not a whole file of its format.

class DefaultImageTest : public MessageTest {};

TEST_P(DefaultImageTest, OneLineSaysWhyAndTheProgramRunsOnBlack) {
  struct Case {
    const char* name;
    bool present;
    mode_t mode;
    size_t cut;  // bytes taken off the end of the file
    const char* reason;
  };
  const Case kCases[] = {
      {"missing", false, 0, 0, "no such file"},
      {"unreadable", true, 0, 0, "cannot be opened"},
      {"cut short", true, 0644, 1, "truncated"},
  };
  const RgbImage black = e2e::PictureWithImage(nullptr, 0, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string work = dir_ + "/" + c.name;
    ASSERT_TRUE(std::filesystem::create_directory(work));
    std::string image = work + "/" + program().image;
    if (c.present) {
      std::vector<uint8_t> file = e2e::MakeImageFileFor(program(), kImageWidth, kImageHeight);
      file.resize(file.size() - c.cut);
      ASSERT_TRUE(WriteWholeFile(image, file));
      ASSERT_EQ(chmod(image.c_str(), c.mode), 0);
    }
    Build build = e2e::WithFileModes(GetParam().build);
    e2e::ProgramRun run;
    std::string why;
    ASSERT_TRUE(e2e::StartProgram(&run, e2e::CommandOf(build), work, e2e::EnvOf(build, {}),
                                  program().title, &why))
        << why;
    EXPECT_TRUE(e2e::WaitForPicture(display_, run, black, &why)) << why;
    ASSERT_TRUE(e2e::EndWithEscape(&run, &why)) << why;
    EXPECT_EQ(Lines(run), std::vector<std::string>{std::string(program().name) + ": cannot show '" +
                                                   program().image + "': " + c.reason});
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, DefaultImageTest,
                         ::testing::ValuesIn(RunsOf(e2e::ImagePrograms())), RunName);

// ---------------------------------------------------------------------------------------------
// A capture that cannot be written: a folder where the capture goes, or a read-only file.

struct Obstacle {
  const char* name;
  bool (*make)(const std::string& path);
  bool (*remove)(const std::string& path);
  const char* reason;  // the writer's, as strerror gives it
};

const Obstacle kObstacles[] = {
    {"Folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; },
     [](const std::string& p) { return rmdir(p.c_str()) == 0; }, "Is a directory"},
    {"ReadOnlyFile",
     [](const std::string& p) {
       return WriteWholeFile(p, Bytes(3000, 'p')) && chmod(p.c_str(), 0444) == 0;
     },
     [](const std::string& p) { return unlink(p.c_str()) == 0; }, "Permission denied"},
};

struct CaptureRun {
  Build build;
  const ProgramInfo* program;
  const Obstacle* obstacle;
};

void PrintTo(const CaptureRun& c, std::ostream* out) {
  *out << c.build.name << "_" << c.program->name << "_" << c.obstacle->name;
}

std::vector<CaptureRun> CaptureRuns() {
  std::vector<CaptureRun> runs;
  for (const Obstacle& obstacle : kObstacles) {
    for (const ProgramRunCase& c : RunsOf(e2e::CapturePrograms())) {
      runs.push_back({c.build, c.program, &obstacle});
    }
  }
  return runs;
}

class CaptureFailureTest : public e2e::CaptureFixture,
                           public ::testing::WithParamInterface<CaptureRun> {
 protected:
  CaptureFailureTest() : CaptureFixture(kImageWidth, kImageHeight) {}

  const ProgramInfo& program() const { return *GetParam().program; }

  // Releases S, and waits for a frame after the release: SDL takes a release that a press
  // follows within a few milliseconds for a key's repeat, and no hand is that quick.
  void ReleaseS() {
    ASSERT_NO_FATAL_FAILURE(HoldS(false));
    ASSERT_NO_FATAL_FAILURE(ExpectFrameOfSize(800, 600));
  }

  // One press of S whose captures fail: waits for its line, the `count`th, then for frames that
  // come after it, each of which captured again with S still held.
  void PressSWhileCapturesFail(size_t count) {
    ASSERT_NO_FATAL_FAILURE(HoldS(true));
    ASSERT_TRUE(e2e::WaitUntil([&] { return Lines().size() >= count; }, e2e::kTimeout))
        << "no line for press " << count << run_.Output();
    ASSERT_NO_FATAL_FAILURE(ExpectFrameOfSize(640, 480));
    ASSERT_NO_FATAL_FAILURE(ExpectFrameOfSize(700, 500));
    ASSERT_NO_FATAL_FAILURE(ReleaseS());
  }

  std::vector<std::string> Lines() const { return LinesOf(run_.process.StderrPath()); }
};

TEST_P(CaptureFailureTest, OneLineForEachPressAndNoneOnceCapturesGoThrough) {
  const Obstacle& obstacle = *GetParam().obstacle;
  ASSERT_TRUE(WriteWholeFile(dir_ + "/" + program().image,
                             e2e::MakeImageFileFor(program(), kImageWidth, kImageHeight)));
  std::string capture = dir_ + "/" + program().capture;
  ASSERT_TRUE(obstacle.make(capture));
  if (!PrepareToResize(GetParam().build)) return;
  StartProgram(e2e::WithFileModes(GetParam().build), program());
  const std::string line = std::string(program().name) + ": cannot write '" + program().capture +
                           "': " + obstacle.reason;

  ASSERT_NO_FATAL_FAILURE(PressSWhileCapturesFail(1));
  EXPECT_EQ(Lines(), std::vector<std::string>{line}) << "after the first press";
  ASSERT_NO_FATAL_FAILURE(PressSWhileCapturesFail(2));
  EXPECT_EQ(Lines(), (std::vector<std::string>{line, line})) << "after the second press";

  // Without the obstacle the next press captures, and says nothing.
  ASSERT_TRUE(obstacle.remove(capture));
  ASSERT_NO_FATAL_FAILURE(HoldS(true));
  RgbImage want = e2e::FixturePicture(kImageWidth, kImageHeight);
  std::string why;
  EXPECT_TRUE(e2e::WaitUntil([&] { return e2e::IsWholeCapture(capture, program(), want, &why); },
                             e2e::kTimeout))
      << why;
  ASSERT_NO_FATAL_FAILURE(ExpectFrameOfSize(640, 480));
  ASSERT_NO_FATAL_FAILURE(ReleaseS());
  EndWithEscape();
  EXPECT_EQ(Lines(), (std::vector<std::string>{line, line})) << "after a capture went through";
}

INSTANTIATE_TEST_SUITE_P(Messages, CaptureFailureTest, ::testing::ValuesIn(CaptureRuns()),
                         [](const ::testing::TestParamInfo<CaptureRun>& info) {
                           return info.param.build.name + "_" + info.param.program->name + "_" +
                                  info.param.obstacle->name;
                         });

// ---------------------------------------------------------------------------------------------
// glyph_demo's arguments: none but --help and --version, which answer without a window.

class GlyphDemoArgumentTest : public MessageTest {};

TEST_P(GlyphDemoArgumentTest, RefusesWhatItDoesNotTakeAndAnswersHelpAndVersion) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* out;    // what stdout starts with
    const char* error;  // the line on stderr; null for none
  };
  const Case kCases[] = {
      {{"picture.bmp"},
       2,
       "",
       "glyph_demo: takes no arguments, not 'picture.bmp' (see glyph_demo --help)"},
      {{"-x"}, 2, "", "glyph_demo: unknown option -x (see glyph_demo --help)"},
      {{"--", "-x"}, 2, "", "glyph_demo: takes no arguments, not '-x' (see glyph_demo --help)"},
      {{"--help"}, 0, "usage: glyph_demo\n\nDraws 70 white capital As", nullptr},
      {{"--version"}, 0, "glyph_demo 1.", nullptr},
  };
  const Build& build = GetParam().build;
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    std::string work = dir_ + "/" + std::to_string(&c - kCases);
    ASSERT_TRUE(std::filesystem::create_directory(work));
    e2e::Process process;
    std::string why;
    ASSERT_TRUE(process.Start(e2e::CommandOf(build, c.arguments), work, build.env, &why)) << why;
    ASSERT_TRUE(process.WaitForExit(e2e::kTimeout)) << "still running: a window opened?";
    EXPECT_EQ(process.exitCode(), c.exitCode);
    std::string out = ReadFileText(process.StdoutPath());
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    EXPECT_EQ(out.rfind(c.out, 0), 0u) << out;
    std::vector<std::string> lines = LinesOf(process.StderrPath());
    EXPECT_EQ(lines, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Messages, GlyphDemoArgumentTest,
                         ::testing::ValuesIn(RunsOf({&e2e::kGlyphDemo})), RunName);

}  // namespace
