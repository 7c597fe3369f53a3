// SPDX-License-Identifier: Zlib
// Each program under valgrind's memcheck for a hundred frames or more (glyph_demo fewer; the
// capture programs with S held, so that every frame writes a file), then ended with Escape. No
// error may be ours: no leak whose allocation our code made, no invalid or uninitialised use in our
// code, and no uninitialised byte written to a file. Errors inside the GL driver, SDL and X,
// reached through our calls, are theirs.
#include <gtest/gtest.h>

#include <cstdio>

#include "program_fixture.h"
#include "robustness_support.h"

namespace {

const e2e::Seconds kValgrindTimeout(180);

using e2e::ProgramInfo;

// Frames each program runs under memcheck. Every frame runs the same code of ours, so a hundred
// find what three hundred would. Under memcheck the GL driver's glBitmap is slow (glyph_demo shows
// under one frame a second), so glyph_demo's 40 frames are 2,800 glyphs.
long FramesFor(const ProgramInfo& program) {
  if (!program.image) return 40;
  return program.capture ? 100 : 150;
}

// The text between <tag> and </tag> from `from` on, empty when there is none before `limit`.
std::string Element(const std::string& xml, const std::string& tag, size_t from, size_t limit) {
  size_t start = xml.find("<" + tag + ">", from);
  if (start == std::string::npos || start >= limit) return "";
  start += tag.size() + 2;
  size_t end = xml.find("</" + tag + ">", start);
  return end == std::string::npos ? "" : xml.substr(start, end - start);
}

// The errors of a memcheck XML log that are ours: those whose first frame outside the C
// library, the C++ library, the loader and valgrind's own allocator is in our program. For a
// leak that is where the allocation was asked for; for a write to a file, the call that wrote.
std::vector<std::string> OurErrors(const std::string& xml, const std::string& program) {
  std::vector<std::string> ours;
  for (size_t at = xml.find("<error>"); at != std::string::npos; at = xml.find("<error>", at + 1)) {
    size_t end = xml.find("</error>", at);
    std::string kind = Element(xml, "kind", at, end);
    if (kind == "Leak_PossiblyLost" || kind == "Leak_StillReachable" ||
        kind == "Leak_IndirectlyLost") {
      continue;  // reachable from something, or from a block whose own report counts
    }
    for (size_t frame = xml.find("<frame>", at); frame < end;
         frame = xml.find("<frame>", frame + 1)) {
      std::string obj = Element(xml, "obj", frame, end);
      if (obj.find("/libc.so") != std::string::npos ||
          obj.find("/libstdc++") != std::string::npos ||
          obj.find("/ld-linux") != std::string::npos ||
          obj.find("vgpreload") != std::string::npos) {
        continue;
      }
      if (obj == program) {
        std::string what = Element(xml, "text", at, end);
        if (what.empty()) what = Element(xml, "what", at, end);
        ours.push_back(kind + ": " + what + " in " + Element(xml, "fn", frame, end));
      }
      break;
    }
  }
  return ours;
}

class ValgrindTest : public ::testing::TestWithParam<const ProgramInfo*> {};

TEST_P(ValgrindTest, NoErrorOfOursOverHundredsOfFrames) {
  const ProgramInfo& program = *GetParam();
  // The capture programs with S held, so that every frame writes a file.
  const bool holdS = program.capture != nullptr;
  const long kFrames = FramesFor(program);
  if (system("valgrind --version >/dev/null 2>&1") != 0) {
    if (std::getenv("CI")) FAIL() << "valgrind not found; the test command installs it";
    GTEST_SKIP() << "valgrind not found";
  }
  std::string error;
  Display* display = e2e::TestDisplay(&error);
  ASSERT_NE(display, nullptr) << error;
  std::string dir = e2e::MakeTempDir("e2e-valgrind");
  ASSERT_FALSE(dir.empty());
  if (program.image) {
    ASSERT_TRUE(WriteWholeFile(dir + "/" + program.image, e2e::MakeImageFileFor(program, 130, 70)));
  }
  e2e::Build build = e2e::NativeBuild(program.name);
  std::string log = dir + "/memcheck.xml";
  std::vector<std::string> argv = {"valgrind",  "--tool=memcheck",   "--leak-check=full",
                                   "--xml=yes", "--xml-file=" + log, build.program};
  std::string frames = dir + "/frames";
  std::vector<std::string> env = e2e::FrameCounterEnv(frames);
  // One rendering thread: the driver's own worker threads only slow valgrind down.
  env.push_back("LP_NUM_THREADS=0");
  e2e::ProgramRun run;
  ASSERT_TRUE(e2e::StartProgram(&run, argv, dir, env, program.title, &error, kValgrindTimeout))
      << error;
  e2e::FocusWindow(display, run.window);
  if (holdS) {
    ASSERT_TRUE(e2e::SendKey(display, XK_s, true));
  }
  ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::FramesShown(frames) >= kFrames; }, kValgrindTimeout))
      << "only " << e2e::FramesShown(frames) << " frames";
  if (holdS) e2e::SendKey(display, XK_s, false);
  long shown = e2e::FramesShown(frames);
  // A wrong exit code is reported with the log's errors below, not instead of them.
  EXPECT_TRUE(e2e::EndWithEscape(&run, &error, kValgrindTimeout)) << error;
  ASSERT_TRUE(run.process.exited()) << "Escape did not end it";

  std::string xml = ReadFileText(log);
  ASSERT_NE(xml.find("</valgrindoutput>"), std::string::npos) << "no whole log at " << log;
  std::vector<std::string> ours = OurErrors(xml, build.program);
  int all = 0;
  for (size_t at = xml.find("<error>"); at != std::string::npos; at = xml.find("<error>", at + 1)) {
    ++all;
  }
  std::printf("%s: %ld frames under memcheck; %d errors and leak records in all, %zu ours\n",
              program.name, shown, all, ours.size());
  for (const std::string& e : ours) ADD_FAILURE() << e;
  if (HasFailure()) {
    std::printf("kept %s\n", dir.c_str());
  } else {
    std::filesystem::remove_all(dir);
  }
}

INSTANTIATE_TEST_SUITE_P(Memcheck, ValgrindTest, ::testing::ValuesIn(e2e::kPrograms),
                         e2e::ProgramName);

}  // namespace
