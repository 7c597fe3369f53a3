// SPDX-License-Identifier: Zlib
// Soak: each capture program with a 4096 x 4096 image loaded and S held for a minute, capturing
// in every frame. Resident memory and open descriptors must end where they were once the
// program had settled (descriptors not counting the one of a capture being written at that
// moment); the figures are printed and recorded in the test's XML output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "program_fixture.h"
#include "robustness_support.h"

namespace {

using e2e::ProgramInfo;

const int kSide = 4096;
const std::chrono::seconds kSoak(60);
// Frames drawn before the first measurement: allocator pools and GL state are set up by then.
const long kSettleFrames = 50;
// What the heap may drift by between two 1.44 MB captures, with no growth behind it.
const long kResidentSlackKb = 8 * 1024;

class SoakTest : public ::testing::TestWithParam<const ProgramInfo*> {};

TEST_P(SoakTest, HeldSKeepsMemoryAndDescriptorsFlat) {
  const ProgramInfo& program = *GetParam();
  std::string error;
  Display* display = e2e::TestDisplay(&error);
  ASSERT_NE(display, nullptr) << error;
  std::string dir = e2e::MakeTempDir("e2e-soak");
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(
      WriteWholeFile(dir + "/" + program.image, e2e::MakeImageFileFor(program, kSide, kSide)));

  e2e::Build build = e2e::NativeBuild(program.name);
  std::string frames = dir + "/frames";
  e2e::ProgramRun run;
  ASSERT_TRUE(e2e::StartProgram(&run, e2e::CommandOf(build), dir,
                                e2e::EnvOf(build, e2e::FrameCounterEnv(frames)), program.title,
                                &error))
      << error;
  e2e::Process& process = run.process;
  e2e::FocusWindow(display, run.window);
  ASSERT_TRUE(e2e::SendKey(display, XK_s, true));
  std::string capture = dir + "/" + program.capture;
  ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::InodeOf(capture) != 0; }, e2e::kTimeout));
  ASSERT_TRUE(e2e::WaitForMoreFrames(frames, kSettleFrames));

  // Descriptors of the capture being written are not counted: the temporary file, nameless at
  // first, and the lock that the writer keeps on it until just after it has been renamed to the
  // capture's name.
  pid_t pid = process.pid();
  long startFrames = e2e::FramesShown(frames);
  long startRss = e2e::ProcStatusKb(pid, "VmRSS");
  int startFds = e2e::OpenDescriptors(pid, capture);
  long highestRss = startRss;
  int highestFds = startFds;
  auto end = std::chrono::steady_clock::now() + kSoak;
  // Looks at the program throughout the minute; the wait is the soak itself.
  e2e::WaitUntil(
      [&] {
        highestRss = std::max(highestRss, e2e::ProcStatusKb(pid, "VmRSS"));
        highestFds = std::max(highestFds, e2e::OpenDescriptors(pid, capture));
        return !process.IsRunning() || std::chrono::steady_clock::now() >= end;
      },
      kSoak + e2e::kTimeout, e2e::Seconds(0.05));
  ASSERT_TRUE(process.IsRunning()) << run.Output();
  long endRss = e2e::ProcStatusKb(pid, "VmRSS");
  int endFds = e2e::OpenDescriptors(pid, capture);
  long soakFrames = e2e::FramesShown(frames) - startFrames;
  std::printf(
      "%s soak: %ld frames with S held; RSS %ld kB at start, %ld kB at end, %ld kB at "
      "most; open descriptors %d at start, %d at end, %d at most\n",
      program.name, soakFrames, startRss, endRss, highestRss, startFds, endFds, highestFds);
  RecordProperty("frames", static_cast<int>(soakFrames));
  RecordProperty("rss_start_kb", static_cast<int>(startRss));
  RecordProperty("rss_end_kb", static_cast<int>(endRss));
  RecordProperty("fds_start", startFds);
  RecordProperty("fds_end", endFds);
  EXPECT_LE(endRss, startRss + kResidentSlackKb);
  EXPECT_LE(highestRss, startRss + kResidentSlackKb);
  EXPECT_EQ(endFds, startFds);
  EXPECT_GT(soakFrames, 0);

  std::string why;
  e2e::RgbImage last;
  e2e::SendKey(display, XK_s, false);
  EXPECT_TRUE(e2e::DecodeCapture(ReadFileText(capture), e2e::CaptureHeaderOf(program), &last, &why))
      << why;
  ASSERT_TRUE(e2e::EndWithEscape(&run, &why)) << why;
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Soak, SoakTest, ::testing::ValuesIn(e2e::CapturePrograms()),
                         e2e::ProgramName);

}  // namespace
