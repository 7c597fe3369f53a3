// SPDX-License-Identifier: Zlib
// The capture programs under faults, with S held throughout: killed at random moments, the disk
// filling up under them, and their working directory made read-only while they run. Whatever
// happens, the capture file under its own name is always one whole capture, the program runs on
// (unless killed), and it captures again once the fault is gone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include "capture_fixture.h"
#include "robustness_support.h"

namespace {

using e2e::ProgramInfo;
using e2e::RgbImage;

const int kImageWidth = 100;
const int kImageHeight = 50;
const int kKills = 100;
// Frames the program runs through with the fault in place before it is taken away.
const long kFaultFrames = 100;

class FaultTest : public e2e::CaptureFixture,
                  public ::testing::WithParamInterface<const ProgramInfo*> {
 protected:
  FaultTest() : CaptureFixture(kImageWidth, kImageHeight) {}

  void SetUp() override {
    std::string error;
    if (NeedsPrivateMounts() && !EnterPrivateMountNamespace(&error)) {
      GTEST_SKIP() << "this test needs a mount namespace of its own to make the fault: " << error;
    }
    ProgramFixture::SetUp();
    if (HasFatalFailure()) return;
    work_ = dir_ + "/work";
    ASSERT_TRUE(std::filesystem::create_directory(work_));
    countDir_ = e2e::MakeTempDir("e2e-faults-frames");
    ASSERT_FALSE(countDir_.empty());
    want_ = e2e::FixturePicture(kImageWidth, kImageHeight);
  }

  void TearDown() override {
    run_.process.Kill();
    if (mounted_) umount2(work_.c_str(), MNT_DETACH);
    if (HasFailure()) {
      std::printf("kept %s\n", countDir_.c_str());
    } else if (!countDir_.empty()) {
      std::filesystem::remove_all(countDir_);
    }
    ProgramFixture::TearDown();
  }

  virtual bool NeedsPrivateMounts() const { return false; }

  const ProgramInfo& program() const { return *GetParam(); }
  std::string CapturePath() const { return work_ + "/" + program().capture; }
  std::string CountPath() const { return countDir_ + "/frames"; }

  void WriteImage() {
    ASSERT_TRUE(WriteWholeFile(work_ + "/" + program().image,
                               e2e::MakeImageFileFor(program(), kImageWidth, kImageHeight)));
  }

  // Starts the program in work_ with S held and waits for its first whole capture. Its output
  // goes to files in dir_, outside work_, whose mount must have no file open for writing to be
  // made read-only.
  void StartCapturing() {
    e2e::Build build = e2e::NativeBuild(program().name);
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd work && exec \"$0\"", build.program};
    std::filesystem::remove(CountPath());
    ino_t earlier = e2e::InodeOf(CapturePath());
    std::string why;
    ASSERT_TRUE(e2e::StartProgram(&run_, argv, dir_,
                                  e2e::EnvOf(build, e2e::FrameCounterEnv(CountPath())),
                                  program().title, &why))
        << why;
    ASSERT_NO_FATAL_FAILURE(HoldS(true));
    ASSERT_TRUE(WaitForCaptureOtherThan(earlier)) << "no capture" << run_.Output();
  }

  // Waits until the program has drawn `frames` more frames.
  bool WaitForFrames(long frames) { return e2e::WaitForMoreFrames(CountPath(), frames); }

  // Waits for a whole capture in a file other than `inode`; false on time-out.
  bool WaitForCaptureOtherThan(ino_t inode) {
    std::string why;
    return e2e::WaitUntil(
        [&] {
          ino_t now = e2e::InodeOf(CapturePath());
          return now != 0 && now != inode &&
                 e2e::IsWholeCapture(CapturePath(), program(), want_, &why);
        },
        e2e::kTimeout);
  }

  // Over kFaultFrames frames, checks at every look that the capture file is whole and that the
  // program runs on. `unchanged` also asks that it stays the very file it was. `keepFault` runs
  // before every look.
  void ExpectCaptureKeptWhole(
      bool unchanged, const std::function<void()>& keepFault = [] {}) {
    ino_t inode = e2e::InodeOf(CapturePath());
    long until = e2e::FramesShown(CountPath()) + kFaultFrames;
    int looks = 0;
    bool done = e2e::WaitUntil(
        [&] {
          ++looks;
          keepFault();
          std::string why;
          EXPECT_TRUE(e2e::IsWholeCapture(CapturePath(), program(), want_, &why)) << why;
          if (unchanged) {
            EXPECT_EQ(e2e::InodeOf(CapturePath()), inode);
          }
          EXPECT_TRUE(run_.process.IsRunning()) << run_.Output();
          return HasFailure() || e2e::FramesShown(CountPath()) >= until;
        },
        e2e::kTimeout * 2);
    ASSERT_FALSE(HasFailure()) << "after " << looks << " looks";
    ASSERT_TRUE(done) << "the program did not draw " << kFaultFrames << " frames";
  }

  // Releases S and expects only the image, the capture and `others` in the working directory
  // once the program has seen the release: no temporary file is left behind by a capture that
  // failed. A capture may still be under way as S is released, so the listing is waited for; a
  // stray file stays stray.
  void ExpectNoStrayFilesOnceReleased(std::vector<std::string> others) {
    ASSERT_NO_FATAL_FAILURE(HoldS(false));
    others.push_back(program().image);
    others.push_back(program().capture);
    std::sort(others.begin(), others.end());
    // Right at two looks three frames apart: no capture was being written at either.
    e2e::WaitUntil(
        [&] {
          if (ListDir(work_) != others) return false;
          return WaitForFrames(3) && ListDir(work_) == others;
        },
        e2e::kTimeout);
    EXPECT_EQ(ListDir(work_), others);
  }

  void EndWithEscape() {
    ASSERT_NO_FATAL_FAILURE(HoldS(false));
    ProgramFixture::EndWithEscape();
  }

  std::string work_;  // the program's working directory, inside dir_
  std::string countDir_;
  RgbImage want_;
  bool mounted_ = false;
};

class KillTest : public FaultTest {};

// A kill can come in the middle of a write: the name must still show the previous capture, and
// the temporary file the kill cut short is the only one beside it, whatever number of kills came
// before; once a capture has gone through after them, there is none.
TEST_P(KillTest, FileIsWholeAfterEveryKill) {
  std::mt19937 random(std::random_device{}());
  ASSERT_NO_FATAL_FAILURE(WriteImage());
  const std::vector<std::string> kept = {program().image, program().capture};
  int leftAtSomeKill = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    ASSERT_NO_FATAL_FAILURE(StartCapturing()) << "kill " << kill;
    // Some captures after the first, a random part of a capture's time in.
    long frames = e2e::FramesShown(CountPath()) + random() % 4;
    ASSERT_TRUE(
        e2e::WaitUntil([&] { return e2e::FramesShown(CountPath()) >= frames; }, e2e::kTimeout));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    run_.process.Kill();
    std::string why;
    ASSERT_TRUE(e2e::IsWholeCapture(CapturePath(), program(), want_, &why))
        << "after kill " << kill << ": " << why;
    std::vector<std::string> others;
    for (const std::string& name : ListDir(work_)) {
      if (std::find(kept.begin(), kept.end(), name) == kept.end()) others.push_back(name);
    }
    ASSERT_LE(others.size(), 1u) << "after kill " << kill
                                 << ", beside the capture: " << ::testing::PrintToString(others);
    leftAtSomeKill += !others.empty();
  }
  RecordProperty("kills_that_left_a_temporary_file", leftAtSomeKill);
  ASSERT_NO_FATAL_FAILURE(StartCapturing());
  ExpectNoStrayFilesOnceReleased({});
  EndWithEscape();
}

class DiskFullTest : public FaultTest {
 protected:
  bool NeedsPrivateMounts() const override { return true; }
};

// The working directory is a small tmpfs; while S is held, a file fills what is left of it.
TEST_P(DiskFullTest, LastWholeCaptureStaysAndCapturingResumes) {
  std::string why;
  // Room for the image, the capture and one capture being written, and little more.
  ASSERT_TRUE(MountSmallTmpfs(work_, 4 << 20, &why)) << why;
  mounted_ = true;
  ASSERT_NO_FATAL_FAILURE(WriteImage());
  ASSERT_NO_FATAL_FAILURE(StartCapturing());

  // Filled up again before every look: a failed capture frees the room it had taken.
  std::string filler = work_ + "/filler";
  int fill = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fill, 0) << std::strerror(errno);
  std::vector<char> chunk(4096, 'x');
  auto topUp = [&] {
    while (write(fill, chunk.data(), chunk.size()) > 0) {
    }
  };
  topUp();
  ASSERT_NO_FATAL_FAILURE(ExpectCaptureKeptWhole(false, topUp));
  ExpectNoStrayFilesOnceReleased({"filler"});
  close(fill);

  ino_t last = e2e::InodeOf(CapturePath());
  std::filesystem::remove(filler);
  ASSERT_NO_FATAL_FAILURE(HoldS(true));
  EXPECT_TRUE(WaitForCaptureOtherThan(last)) << "no capture once there was room again";
  EndWithEscape();
}

class ReadOnlyTest : public FaultTest {
 protected:
  bool NeedsPrivateMounts() const override { return true; }

  // Sets or clears the read-only flag of the working directory's mount. While a capture is
  // being written the kernel refuses with EBUSY, so this tries until it comes between two.
  bool SetReadOnly(bool readOnly, std::string* why) {
    unsigned long flags = MS_REMOUNT | MS_BIND | (readOnly ? MS_RDONLY : 0);
    bool ok = false;
    e2e::WaitUntil(
        [&] {
          ok = mount(nullptr, work_.c_str(), nullptr, flags, nullptr) == 0;
          if (!ok) *why = std::string("remount: ") + std::strerror(errno);
          return ok || errno != EBUSY;
        },
        e2e::kTimeout, e2e::Seconds(0.0005));
    return ok;
  }
};

// The working directory is a tmpfs of its own, whose mount is turned read-only mid-run.
TEST_P(ReadOnlyTest, CaptureStaysAndCapturingResumes) {
  std::string why;
  ASSERT_TRUE(MountSmallTmpfs(work_, 16 << 20, &why)) << why;
  mounted_ = true;
  ASSERT_NO_FATAL_FAILURE(WriteImage());
  ASSERT_NO_FATAL_FAILURE(StartCapturing());

  ASSERT_TRUE(SetReadOnly(true, &why)) << why;
  ASSERT_NO_FATAL_FAILURE(ExpectCaptureKeptWhole(true));

  // S still held. A capture closed just before the remount could not be renamed or removed
  // while the directory was read-only; the next capture once it is writable removes it.
  ino_t last = e2e::InodeOf(CapturePath());
  ASSERT_TRUE(SetReadOnly(false, &why)) << why;
  EXPECT_TRUE(WaitForCaptureOtherThan(last)) << "no capture once the directory was writable";
  ExpectNoStrayFilesOnceReleased({});
  EndWithEscape();
}

INSTANTIATE_TEST_SUITE_P(Faults, KillTest, ::testing::ValuesIn(e2e::CapturePrograms()),
                         e2e::ProgramName);
INSTANTIATE_TEST_SUITE_P(Faults, DiskFullTest, ::testing::ValuesIn(e2e::CapturePrograms()),
                         e2e::ProgramName);
INSTANTIATE_TEST_SUITE_P(Faults, ReadOnlyTest, ::testing::ValuesIn(e2e::CapturePrograms()),
                         e2e::ProgramName);

}  // namespace
