// Soak: each capture program with a 4096 x 4096 image loaded and S held for a minute, capturing
// in every frame. Resident memory and open descriptors must end where they were once the
// program had settled (descriptors not counting the one of a capture being written at that
// moment); the figures are printed and recorded in the test's XML output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "robustness_support.h"

namespace {

using e2e::ImageProgram;

const int kSide = 4096;
const std::chrono::seconds kSoak(60);
// Frames drawn before the first measurement: allocator pools and GL state are set up by then.
const long kSettleFrames = 50;
// What the heap may drift by between two 1.44 MB captures, with no growth behind it.
const long kResidentSlackKb = 8 * 1024;

class SoakTest : public ::testing::TestWithParam<const ImageProgram*> {};

TEST_P(SoakTest, HeldSKeepsMemoryAndDescriptorsFlat) {
  const ImageProgram& program = *GetParam();
  std::string error;
  Display* display = e2e::TestDisplay(&error);
  ASSERT_NE(display, nullptr) << error;
  std::string dir = e2e::MakeTempDir("e2e-soak");
  ASSERT_FALSE(dir.empty());
  std::vector<uint8_t> image = e2e::IsTarga(program) ? e2e::MakeTgaFile(kSide, kSide, {})
                                                     : e2e::MakeBmpFile(kSide, kSide, {});
  ASSERT_TRUE(e2e::WriteBytes(dir + "/" + program.image, image));
  image = {};

  e2e::Build build = e2e::NativeBuild(program.name);
  std::vector<std::string> argv = build.launcher;
  argv.push_back(build.program);
  std::vector<std::string> env = build.env;
  std::string frames = dir + "/frames";
  for (const std::string& entry : e2e::FrameCounterEnv(frames)) env.push_back(entry);
  e2e::Process process;
  ASSERT_TRUE(process.Start(argv, dir, env, &error)) << error;
  Window window = e2e::FindWindowByTitle(display, program.title, e2e::kRobustStartTimeout);
  ASSERT_NE(window, None);
  e2e::FocusWindow(display, window);
  ASSERT_TRUE(e2e::SendKey(display, XK_s, true));
  std::string capture = dir + "/" + program.capture;
  ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::InodeOf(capture) != 0; }, e2e::kRobustTimeout));
  long settled = e2e::FramesShown(frames) + kSettleFrames;
  ASSERT_TRUE(
      e2e::WaitUntil([&] { return e2e::FramesShown(frames) >= settled; }, e2e::kRobustTimeout));

  pid_t pid = process.pid();
  long startFrames = e2e::FramesShown(frames);
  long startRss = e2e::ProcStatusKb(pid, "VmRSS");
  int startFds = e2e::OpenDescriptors(pid, capture + ".");
  long highestRss = startRss;
  int highestFds = startFds;
  auto end = std::chrono::steady_clock::now() + kSoak;
  // Looks at the program throughout the minute; the wait is the soak itself.
  e2e::WaitUntil(
      [&] {
        highestRss = std::max(highestRss, e2e::ProcStatusKb(pid, "VmRSS"));
        highestFds = std::max(highestFds, e2e::OpenDescriptors(pid, capture + "."));
        return !process.IsRunning() || std::chrono::steady_clock::now() >= end;
      },
      kSoak + e2e::kRobustTimeout, e2e::Seconds(0.05));
  ASSERT_TRUE(process.IsRunning()) << e2e::ReadFileText(process.StderrPath());
  long endRss = e2e::ProcStatusKb(pid, "VmRSS");
  int endFds = e2e::OpenDescriptors(pid, capture + ".");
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
  EXPECT_TRUE(
      e2e::DecodeCapture(e2e::ReadFileText(capture), e2e::CaptureHeaderOf(program), &last, &why))
      << why;
  e2e::FocusWindow(display, window);
  ASSERT_TRUE(e2e::TapKey(display, XK_Escape));
  ASSERT_TRUE(process.WaitForExit(e2e::kRobustTimeout));
  EXPECT_EQ(process.exitCode(), 27);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

const ImageProgram* const kCapturePrograms[] = {&e2e::kBmpCaptureProgram, &e2e::kTgaCaptureProgram};

INSTANTIATE_TEST_SUITE_P(Soak, SoakTest, ::testing::ValuesIn(kCapturePrograms),
                         [](const ::testing::TestParamInfo<const ImageProgram*>& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
