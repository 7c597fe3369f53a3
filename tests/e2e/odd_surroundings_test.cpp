// SPDX-License-Identifier: Zlib
// The programs in hostile surroundings: what lies at the image path or the capture path is not a
// plain file, a flood of input waits in the queue, standard error is a pipe that nobody reads.
// Nothing waits for a pipe or a device, nothing but Escape or a close request ends a program,
// and nothing is changed but the file the capture goes to.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture_fixture.h"
#include "image_fixtures.h"
#include "robustness_support.h"
#include "temp_mark.h"

namespace {

using e2e::Build;
using e2e::ProgramInfo;
using e2e::RgbImage;
using e2e::Seconds;

const int kImageWidth = 100;
const int kImageHeight = 50;

// The frames a program may still draw once Escape or the end of a flood has been sent: the one
// under way and the one whose pictures the display has yet to take.
const long kFramesAfterEscape = 5;

// A program in a working directory of its own, with the pictures it must show.
class OddFixture : public e2e::CaptureFixture {
 protected:
  OddFixture() : CaptureFixture(kImageWidth, kImageHeight) {}

  void TearDown() override {
    run_.process.Kill();
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    ProgramFixture::TearDown();
  }

  bool WaitForPicture(const RgbImage& want, std::string* why) {
    return e2e::WaitForPicture(display_, run_, want, why);
  }

  // Taps Escape and expects 27 before more than a few frames are drawn after the display took
  // the key: counted from then, not timed, so that a loaded machine's slowness, the test's own
  // included, does not count against the program.
  void EndWithEscapeAtOnce() {
    e2e::PutImageCounter frames;
    ASSERT_TRUE(frames.ok()) << "the display records no requests (no RECORD extension)";
    ASSERT_TRUE(run_.process.IsRunning()) << run_.Output();
    e2e::FocusWindow(display_, run_.window);
    ASSERT_TRUE(e2e::TapKey(display_, XK_Escape));
    long before = frames.Count();
    std::string why;
    ASSERT_TRUE(e2e::ExpectExit(&run_, 27, &why)) << why;
    EXPECT_LE(frames.Count() - before, kFramesAfterEscape) << "frames drawn after Escape";
  }

  std::string mounted_;  // a read-only bind mount to undo
};

// ---------------------------------------------------------------------------------------------
// An image path that is not a regular file: the program runs on as with a missing file (a black
// window) and Escape ends it at once.

struct OddImage {
  const char* name;
  bool (*make)(const std::string& path);
  mode_t kind;
};

const OddImage kOddImages[] = {
    {"PipeWithNoWriter", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; },
     S_IFIFO},
    {"Directory", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }, S_IFDIR},
    {"LinkToDevZero", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; },
     S_IFLNK},
    {"Socket", MakeSocket, S_IFSOCK},
};

struct ImageRun {
  Build build;
  const ProgramInfo* program;
  const OddImage* odd;
};

void PrintTo(const ImageRun& run, std::ostream* out) {
  *out << run.build.name << "_" << run.program->name << "_" << run.odd->name;
}

std::vector<ImageRun> ImageRuns() {
  std::vector<ImageRun> runs;
  for (const OddImage& odd : kOddImages) {
    for (const ProgramInfo* program : e2e::ImagePrograms()) {
      for (const Build& build : e2e::ProgramBuilds(program->name)) {
        runs.push_back({build, program, &odd});
      }
    }
  }
  return runs;
}

class OddImageTest : public OddFixture, public ::testing::WithParamInterface<ImageRun> {};

TEST_P(OddImageTest, RunsAsWithoutAnImageAndEndsOnEscape) {
  const ImageRun& r = GetParam();
  std::string path = dir_ + "/" + r.program->image;
  ASSERT_TRUE(r.odd->make(path));
  StartProgram(r.build, *r.program);
  std::string why;
  ASSERT_TRUE(WaitForPicture(e2e::PictureWithImage(nullptr, 0, 0), &why)) << why;
  EndWithEscapeAtOnce();
  EXPECT_TRUE(IsKind(path, r.odd->kind));
}

INSTANTIATE_TEST_SUITE_P(Odd, OddImageTest, ::testing::ValuesIn(ImageRuns()),
                         [](const ::testing::TestParamInfo<ImageRun>& info) {
                           return info.param.build.name + "_" + info.param.program->name + "_" +
                                  info.param.odd->name;
                         });

// ---------------------------------------------------------------------------------------------
// A capture path that is not a regular file the program may replace: with S held the program
// runs on and draws its frames, and nothing changes. Through a link to a file of the longest
// names, the capture goes to that file, whole.

// What a case works with: the working directory and the capture path in it.
struct OutputState {
  std::string dir;
  std::string capture;
  std::string target;  // where a link leads, for the cases with one
  int reader = -1;     // a pipe's reader
  bool readSomething = false;
  Bytes before;
};

struct OddOutput {
  const char* name;
  bool underWine;  // also for the Windows build (which does not follow POSIX links)
  // Makes what lies at the capture path; false when it cannot be made.
  std::function<bool(OutputState*)> make;
  // Runs once the program has drawn a frame with S held.
  std::function<void(OutputState*)> midway;
  // Empty when what lies at the capture path is as it must be once the program has ended.
  std::function<std::string(OutputState*)> check;
  bool captured;  // whether the capture goes through to `target`
};

// A file that is there before the program starts and must stay as it was.
bool MakePreviousFile(const std::string& path, OutputState* state) {
  state->before = Bytes(3000, 'p');
  return WriteWholeFile(path, state->before);
}

std::string SameFile(const std::string& path, const OutputState& state) {
  return IsKind(path, S_IFREG) && ReadWholeFile(path) == state.before ? "" : path + " changed";
}

const OddOutput kOddOutputs[] = {
    {"PipeWithNoReader", true, [](OutputState* s) { return mkfifo(s->capture.c_str(), 0600) == 0; },
     [](OutputState*) {},
     [](OutputState* s) { return IsKind(s->capture, S_IFIFO) ? "" : "the pipe changed"; }, false},
    {"PipeWhoseReaderLeaves", true,
     [](OutputState* s) {
       if (mkfifo(s->capture.c_str(), 0600) != 0) return false;
       s->reader = open(s->capture.c_str(), O_RDONLY | O_NONBLOCK);
       return s->reader >= 0;
     },
     [](OutputState* s) {
       char byte;
       s->readSomething = read(s->reader, &byte, 1) > 0;
       close(s->reader);
     },
     [](OutputState* s) -> std::string {
       if (s->readSomething) return "the pipe was written to";
       return IsKind(s->capture, S_IFIFO) ? "" : "the pipe changed";
     },
     false},
    {"Directory", true, [](OutputState* s) { return mkdir(s->capture.c_str(), 0700) == 0; },
     [](OutputState*) {},
     [](OutputState* s) -> std::string {
       return IsKind(s->capture, S_IFDIR) && ListDir(s->capture).empty() ? ""
                                                                         : "the directory changed";
     },
     false},
    {"ReadOnlyFile", true,
     [](OutputState* s) {
       return MakePreviousFile(s->capture, s) && chmod(s->capture.c_str(), 0444) == 0;
     },
     [](OutputState*) {},
     [](OutputState* s) -> std::string {
       struct stat st;
       if (stat(s->capture.c_str(), &st) != 0 || (st.st_mode & 07777) != 0444) {
         return "its mode changed";
       }
       return SameFile(s->capture, *s);
     },
     false},
    {"LinkIntoReadOnlyFolder", false,
     [](OutputState* s) {
       std::string folder = s->dir + "/folder";
       s->target = folder + "/picture";
       return mkdir(folder.c_str(), 0755) == 0 && MakePreviousFile(s->target, s) &&
              symlink("folder/picture", s->capture.c_str()) == 0;
     },
     [](OutputState*) {},
     [](OutputState* s) -> std::string {
       if (!IsKind(s->capture, S_IFLNK)) return "the link changed";
       return SameFile(s->target, *s);
     },
     false},
    {"LinkTo250ByteName", false,
     [](OutputState* s) {
       s->target = s->dir + "/" + std::string(250, 'n');
       return MakePreviousFile(s->target, s) &&
              symlink(std::string(250, 'n').c_str(), s->capture.c_str()) == 0;
     },
     [](OutputState*) {},
     [](OutputState* s) { return IsKind(s->capture, S_IFLNK) ? "" : "the link changed"; }, true},
    {"LinkTo255ByteName", false,
     [](OutputState* s) {
       s->target = s->dir + "/" + std::string(255, 'n');
       return MakePreviousFile(s->target, s) &&
              symlink(std::string(255, 'n').c_str(), s->capture.c_str()) == 0;
     },
     [](OutputState*) {},
     [](OutputState* s) { return IsKind(s->capture, S_IFLNK) ? "" : "the link changed"; }, true},
};

struct OutputRun {
  Build build;
  const ProgramInfo* program;
  const OddOutput* odd;
};

std::vector<OutputRun> OutputRuns() {
  std::vector<OutputRun> runs;
  for (const OddOutput& odd : kOddOutputs) {
    for (const ProgramInfo* program : e2e::CapturePrograms()) {
      for (const Build& build : e2e::ProgramBuilds(program->name)) {
        if (build.name == "native" || odd.underWine) runs.push_back({build, program, &odd});
      }
    }
  }
  return runs;
}

void PrintTo(const OutputRun& run, std::ostream* out) {
  *out << run.build.name << "_" << run.program->name << "_" << run.odd->name;
}

class OddOutputTest : public OddFixture, public ::testing::WithParamInterface<OutputRun> {
 protected:
  // Makes `folder` read-only with a read-only bind mount onto itself, since root writes into a
  // directory whatever its mode. The program's Wine server, which opens its files, is started
  // by the program's own process and sees the mount as the program does.
  bool MakeReadOnly(const std::string& folder, std::string* why) {
    if (!BindMountReadOnly(folder, why)) return false;
    mounted_ = folder;
    return true;
  }
};

TEST_P(OddOutputTest, ProgramRunsOnAndNothingElseChanges) {
  const OutputRun& r = GetParam();
  const ProgramInfo& program = *r.program;
  ASSERT_TRUE(WriteWholeFile(dir_ + "/" + program.image,
                             e2e::MakeImageFileFor(program, kImageWidth, kImageHeight)));
  OutputState state;
  state.dir = dir_;
  state.capture = dir_ + "/" + program.capture;
  ASSERT_TRUE(r.odd->make(&state));
  std::string why;
  if (std::string(r.odd->name) == "LinkIntoReadOnlyFolder") {
    ASSERT_TRUE(MakeReadOnly(dir_ + "/folder", &why)) << why;
  }
  // A read-only file must be read-only to root too.
  Build build = std::string(r.odd->name) == "ReadOnlyFile" ? e2e::WithFileModes(r.build) : r.build;
  if (!PrepareToResize(build)) return;
  StartProgram(build, program);
  std::vector<std::string> listing = ListDir(dir_);

  ASSERT_NO_FATAL_FAILURE(HoldS(true));
  ASSERT_NO_FATAL_FAILURE(ExpectFrameOfSize(640, 480));
  r.odd->midway(&state);
  ASSERT_NO_FATAL_FAILURE(ExpectFrameOfSize(800, 600));
  if (r.odd->captured) {
    RgbImage want = e2e::FixturePicture(kImageWidth, kImageHeight);
    EXPECT_TRUE(e2e::WaitUntil(
        [&] { return e2e::IsWholeCapture(state.target, program, want, &why); }, e2e::kTimeout))
        << state.target << ": " << why;
  }
  ASSERT_NO_FATAL_FAILURE(HoldS(false));
  ASSERT_TRUE(run_.process.IsRunning()) << run_.Output();
  EndWithEscapeAtOnce();
  EXPECT_EQ(r.odd->check(&state), "");
  EXPECT_EQ(ListDir(dir_), listing) << "files came or went";
  // One press of S: one line when its captures fail, whatever their number; none when they go
  // through.
  std::string err = ReadFileText(run_.process.StderrPath());
  if (r.odd->captured) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(
        err.rfind(std::string(program.name) + ": cannot write '" + program.capture + "': ", 0), 0u)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(Odd, OddOutputTest, ::testing::ValuesIn(OutputRuns()),
                         [](const ::testing::TestParamInfo<OutputRun>& info) {
                           return info.param.build.name + "_" + info.param.program->name + "_" +
                                  info.param.odd->name;
                         });

// ---------------------------------------------------------------------------------------------
// A flood of input waiting in the queue: 20,000 key events queued while the program is stopped,
// then Escape or a close request. Once it runs again, it takes them all before its next frame
// and ends with 27 or 0 after at most a few frames; taking one message a frame, it was still
// drawing a minute later, natively and under Wine. The frames are counted as the display
// receives them, so the check holds however slowly a loaded machine runs; how long it took is
// printed only. (Under Wine a close request goes ahead of the keys, as Windows hands out sent
// and posted messages before input.)

struct FloodRun {
  Build build;
  bool close;
};

std::vector<FloodRun> FloodRuns() {
  std::vector<FloodRun> runs;
  for (const Build& build : e2e::ProgramBuilds(e2e::kGlyphDemo.name)) {
    runs.push_back({build, false});
    runs.push_back({build, true});
  }
  return runs;
}

class FloodTest : public OddFixture, public ::testing::WithParamInterface<FloodRun> {};

TEST_P(FloodTest, QueuedInputIsTakenBeforeTheNextFrame) {
  e2e::PutImageCounter frames;
  ASSERT_TRUE(frames.ok()) << "the display records no requests (no RECORD extension)";
  StartProgram(GetParam().build, e2e::kGlyphDemo);
  ASSERT_TRUE(e2e::WaitUntil([&] { return frames.Count() > 0; }, e2e::kTimeout));
  e2e::FocusWindow(display_, run_.window);
  pid_t pid = run_.process.pid();
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  KeyCode key = XKeysymToKeycode(display_, XK_a);
  ASSERT_NE(key, 0);
  for (int i = 0; i < 10000; ++i) {
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
  }
  XSync(display_, False);
  if (GetParam().close) {
    ASSERT_TRUE(e2e::SendCloseRequest(display_, run_.window));
  } else {
    ASSERT_TRUE(e2e::TapKey(display_, XK_Escape));
  }
  XSync(display_, False);
  long framesBefore = frames.Count();
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  std::string why;
  // Stuck or far behind, it would not end within the time-out, generous for a loaded machine.
  EXPECT_TRUE(e2e::ExpectExit(&run_, GetParam().close ? 0 : 27, &why, 2 * e2e::kTimeout)) << why;
  Seconds took = std::chrono::steady_clock::now() - start;
  long drawn = frames.Count() - framesBefore;
  std::printf("%ld frames drawn meanwhile; ended %.3f s after it ran again\n", drawn, took.count());
  EXPECT_LE(drawn, kFramesAfterEscape) << "frames drawn while the flood was waiting";
}

INSTANTIATE_TEST_SUITE_P(Odd, FloodTest, ::testing::ValuesIn(FloodRuns()),
                         [](const ::testing::TestParamInfo<FloodRun>& info) {
                           return info.param.build.name +
                                  (info.param.close ? "_CloseRequest" : "_Escape");
                         });

// ---------------------------------------------------------------------------------------------
// The Windows build killed at random moments while S is held, under Wine: the capture file is
// whole after every kill, at most one temporary file lies beside it, and after a clean capture
// none, also of one left before the run. (The native build goes through 100 kills in the fault
// tests.)

class WineKillTest : public OddFixture, public ::testing::WithParamInterface<const ProgramInfo*> {};

TEST_P(WineKillTest, AtMostOneTemporaryFileAndNoneAfterACleanCapture) {
  const ProgramInfo& program = *GetParam();
  std::vector<Build> builds = e2e::ProgramBuilds(program.name);
  if (builds.size() < 2) GTEST_SKIP() << "no Windows build under Wine here";
  const Build& wine = builds[1];
  ASSERT_TRUE(WriteWholeFile(dir_ + "/" + program.image,
                             e2e::MakeImageFileFor(program, kImageWidth, kImageHeight)));
  std::string capture = dir_ + "/" + program.capture;
  RgbImage want = e2e::FixturePicture(kImageWidth, kImageHeight);
  const std::vector<std::string> kept = {"stderr.txt", "stdout.txt", program.image,
                                         program.capture};
  auto others = [&] {
    std::vector<std::string> names;
    for (const std::string& name : ListDir(dir_)) {
      if (std::find(kept.begin(), kept.end(), name) == kept.end()) names.push_back(name);
    }
    return names;
  };
  // Starts the program with S held and waits for a new whole capture.
  auto startCapturing = [&] {
    ino_t earlier = e2e::InodeOf(capture);
    ASSERT_NO_FATAL_FAILURE(StartProgram(wine, program));
    e2e::FocusWindow(display_, run_.window);
    ASSERT_TRUE(e2e::SendKey(display_, XK_s, true));
    std::string why;
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
          return e2e::InodeOf(capture) != earlier &&
                 e2e::IsWholeCapture(capture, program, want, &why);
        },
        e2e::kTimeout))
        << why << run_.Output();
  };
  // What a write cut short by a kill before this run left, the writer's mark first, whether or
  // not a kill below lands in the middle of one: the first capture removes it.
  Bytes leftBefore(5000, 't');
  std::copy(std::begin(pixelops::kTempMarkBytes), std::end(pixelops::kTempMarkBytes),
            leftBefore.begin());
  ASSERT_TRUE(WriteWholeFile(capture + ".tmp", leftBefore));
  std::mt19937 random(std::random_device{}());
  int left = 0;
  for (int kill = 0; kill < 10; ++kill) {
    ASSERT_NO_FATAL_FAILURE(startCapturing()) << "kill " << kill;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    run_.process.Kill();
    std::string why;
    ASSERT_TRUE(e2e::IsWholeCapture(capture, program, want, &why))
        << "kill " << kill << ": " << why;
    ASSERT_LE(others().size(), 1u)
        << "after kill " << kill << ": " << ::testing::PrintToString(others());
    left += !others().empty();
  }
  std::printf("%d of 10 kills left a temporary file\n", left);
  ASSERT_NO_FATAL_FAILURE(startCapturing());
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, false));
  EXPECT_TRUE(e2e::WaitUntil([&] { return others().empty(); }, e2e::kTimeout))
      << ::testing::PrintToString(others());
  EndWithEscapeAtOnce();
}

// Named "wine_PROGRAM", as every case of the Windows build is: the name puts the case among
// those that need the Wine prefix, made before them and ended only after them.
INSTANTIATE_TEST_SUITE_P(Odd, WineKillTest, ::testing::ValuesIn(e2e::CapturePrograms()),
                         [](const ::testing::TestParamInfo<const ProgramInfo*>& info) {
                           return "wine_" + e2e::ProgramName(info);
                         });

// ---------------------------------------------------------------------------------------------
// Standard error a pipe whose reader has gone: a program that cannot start still ends with 1
// and its line fails to be written, as on Windows, instead of the program dying of SIGPIPE.

TEST(BrokenPipe, StartFailureLineToAPipeWithNoReaderEndsWithOne) {
  for (const ProgramInfo* program : e2e::kPrograms) {
    SCOPED_TRACE(program->name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    std::string path = e2e::NativeBuild(program->name).program;
    pid_t child = fork();
    if (child == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      signal(SIGPIPE, SIG_DFL);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("SDL_VIDEODRIVER");
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  }
}

}  // namespace
