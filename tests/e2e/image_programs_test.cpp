// SPDX-License-Identifier: Zlib
// bmp_viewer, bmp_capture and tga_capture end to end: each program in a fresh working directory
// with an image file written here, its window grabbed from the screen and its capture files
// decoded here, both compared exactly with the picture the image must make: black, with the
// image's lower-left corner at window pixel (200, 200).
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "image_fixtures.h"
#include "program_fixture.h"

namespace {

using e2e::Build;
using e2e::ProgramInfo;
using e2e::RgbImage;
using e2e::Seconds;

const int kCaptureWidth = 800;
const int kCaptureHeight = 600;

enum class Shows { kColour, kGrey, kNothing };

// An image file for a program, and what the window should show of it.
struct ImageCase {
  const char* name;
  const ProgramInfo* program;
  bool present;
  int width;
  int height;
  e2e::BmpFixture bmp;
  e2e::TgaFixture tga;
  Shows shows;
};

std::vector<uint8_t> MakeImageFile(const ImageCase& c) {
  return c.program->format == e2e::ImageFormat::kBmp ? e2e::MakeBmpFile(c.width, c.height, c.bmp)
                                                     : e2e::MakeTgaFile(c.width, c.height, c.tga);
}

// The picture of a width x height client area showing the case's image.
RgbImage ExpectedPicture(const ImageCase& c, int width, int height) {
  if (!c.present || c.shows == Shows::kNothing) {
    return e2e::PictureWithImage(nullptr, 0, 0, width, height);
  }
  return e2e::FixturePicture(c.width, c.height, c.shows == Shows::kGrey, width, height);
}

// Starts one build of a program in a fresh working directory and drives it.
class ImageProgramFixture : public e2e::ProgramFixture {
 protected:
  void TearDown() override {
    run_.process.Kill();
    if (readOnly_) umount2(dir_.c_str(), MNT_DETACH);
    ProgramFixture::TearDown();
  }

  void WriteImage(const ImageCase& c) {
    if (!c.present) return;
    ASSERT_TRUE(WriteWholeFile(dir_ + "/" + c.program->image, MakeImageFile(c)));
  }

  void Start(const Build& build, const ProgramInfo& program) {
    program_ = &program;
    StartProgram(build, program);
  }

  std::string CapturePath() const { return dir_ + "/" + program_->capture; }

  bool WaitForPicture(const RgbImage& want, std::string* why) {
    return e2e::WaitForPicture(display_, run_, want, why);
  }

  // Grabs the window until it has shown `want` `count` times in a row.
  void ExpectPictureKept(const RgbImage& want, int count) {
    for (int i = 0; i < count; ++i) {
      RgbImage got;
      ASSERT_TRUE(e2e::GrabWindow(display_, run_.window, &got));
      ASSERT_EQ(e2e::Mismatch(got, want, want.width, want.height), "") << "grab " << i;
    }
  }

  // Removes any earlier capture, taps S and waits for the new capture file, decoded.
  void TapSForCapture(RgbImage* capture) {
    std::filesystem::remove(CapturePath());
    e2e::FocusWindow(display_, run_.window);
    ASSERT_TRUE(e2e::TapKey(display_, XK_s));
    std::string path = CapturePath();
    ASSERT_TRUE(e2e::WaitUntil([&] { return std::filesystem::exists(path); }, e2e::kTimeout))
        << "no " << path;
    std::string why;
    ASSERT_TRUE(
        e2e::DecodeCapture(ReadFileText(path), e2e::CaptureHeaderOf(*program_), capture, &why))
        << why;
  }

  // Makes the working directory read-only with a read-only bind mount of it onto itself, since
  // root writes into a directory whatever its mode. The mount is made where every process sees
  // it, not in a mount namespace of this test's own: a program's files may be opened for it by a
  // process that this test did not start (under Wine, by the shared wineserver). TearDown
  // removes it. False when this process may not mount.
  bool MakeDirReadOnly(std::string* why) {
    readOnly_ = BindMountReadOnly(dir_, why);
    return readOnly_;
  }

  const ProgramInfo* program_ = nullptr;
  bool readOnly_ = false;
};

// A build of a program with one image case.
struct Run {
  Build build;
  ImageCase image;
};

void PrintTo(const Run& run, std::ostream* out) { *out << run.build.name << "_" << run.image.name; }

std::vector<Run> RunsOf(const std::vector<ImageCase>& cases) {
  std::vector<Run> runs;
  for (const ImageCase& c : cases) {
    for (const Build& build : e2e::ProgramBuilds(c.program->name)) runs.push_back({build, c});
  }
  return runs;
}

std::string RunName(const ::testing::TestParamInfo<Run>& info) {
  return info.param.build.name + "_" + info.param.image.name;
}

class ImageProgramTest : public ImageProgramFixture, public ::testing::WithParamInterface<Run> {
 protected:
  void StartWithImage() {
    WriteImage(GetParam().image);
    Start(GetParam().build, *GetParam().image.program);
  }

  RgbImage Expected(int width = kCaptureWidth, int height = kCaptureHeight) const {
    return ExpectedPicture(GetParam().image, width, height);
  }
};

e2e::BmpFixture Bmp() { return e2e::BmpFixture(); }
e2e::TgaFixture Tga() { return e2e::TgaFixture(); }

e2e::BmpFixture TopDownBmp() {
  e2e::BmpFixture f;
  f.topDown = true;
  return f;
}
e2e::BmpFixture ZeroSizeImageBmp() {
  e2e::BmpFixture f;
  f.zeroSizeImage = true;
  return f;
}
e2e::BmpFixture Bmp32() {
  e2e::BmpFixture f;
  f.bitCount = 32;
  return f;
}
e2e::BmpFixture TruncatedBmp() {
  e2e::BmpFixture f;
  f.truncatedBy = 1;
  return f;
}
e2e::TgaFixture TgaWithId() {
  e2e::TgaFixture f;
  f.imageId = "fixture";
  return f;
}
e2e::TgaFixture TopLeftTga() {
  e2e::TgaFixture f;
  f.topLeft = true;
  return f;
}
e2e::TgaFixture TgaOf(uint8_t type, uint8_t bits) {
  e2e::TgaFixture f;
  f.imageType = type;
  f.bits = bits;
  return f;
}

// ---------------------------------------------------------------------------------------------
// A short press of S in a capture program: the file is exactly the window's lower-left 800 x 600
// pixels, black but for the image at (200, 200), and the program runs on until Escape.

class CaptureTest : public ImageProgramTest {};

TEST_P(CaptureTest, ShortPressWritesTheWindowExactly) {
  StartWithImage();
  RgbImage want = Expected();
  std::string why;
  ASSERT_TRUE(WaitForPicture(want, &why)) << "window: " << why;
  RgbImage capture;
  TapSForCapture(&capture);
  EXPECT_EQ(e2e::Mismatch(capture, want, kCaptureWidth, kCaptureHeight), "") << "capture";
  EndWithEscape();
}

const ImageCase kCaptureCases[] = {
    {"Bmp1x1", &e2e::kBmpCapture, true, 1, 1, Bmp(), {}, Shows::kColour},
    {"Bmp1Wide", &e2e::kBmpCapture, true, 1, 4, Bmp(), {}, Shows::kColour},
    {"Bmp2Wide", &e2e::kBmpCapture, true, 2, 4, Bmp(), {}, Shows::kColour},
    {"Bmp3Wide", &e2e::kBmpCapture, true, 3, 4, Bmp(), {}, Shows::kColour},
    {"Bmp5Wide", &e2e::kBmpCapture, true, 5, 4, Bmp(), {}, Shows::kColour},
    {"Bmp100x50", &e2e::kBmpCapture, true, 100, 50, Bmp(), {}, Shows::kColour},
    {"Bmp700x500CutAtTheEdges", &e2e::kBmpCapture, true, 700, 500, Bmp(), {}, Shows::kColour},
    {"BmpTopDown", &e2e::kBmpCapture, true, 7, 5, TopDownBmp(), {}, Shows::kColour},
    {"BmpSizeImage0", &e2e::kBmpCapture, true, 7, 5, ZeroSizeImageBmp(), {}, Shows::kColour},
    {"Bmp32Bit", &e2e::kBmpCapture, true, 7, 5, Bmp32(), {}, Shows::kColour},
    {"BmpTruncatedIsBlack", &e2e::kBmpCapture, true, 7, 5, TruncatedBmp(), {}, Shows::kNothing},
    {"BmpMissing", &e2e::kBmpCapture, false, 0, 0, {}, {}, Shows::kNothing},
    {"Tga1x1", &e2e::kTgaCapture, true, 1, 1, {}, Tga(), Shows::kColour},
    {"Tga3Wide", &e2e::kTgaCapture, true, 3, 4, {}, Tga(), Shows::kColour},
    {"Tga100x50", &e2e::kTgaCapture, true, 100, 50, {}, Tga(), Shows::kColour},
    {"Tga700x500CutAtTheEdges", &e2e::kTgaCapture, true, 700, 500, {}, Tga(), Shows::kColour},
    {"TgaWithImageId", &e2e::kTgaCapture, true, 7, 5, {}, TgaWithId(), Shows::kColour},
    {"TgaTopLeftOrigin", &e2e::kTgaCapture, true, 7, 5, {}, TopLeftTga(), Shows::kColour},
    {"Tga32Bit", &e2e::kTgaCapture, true, 7, 5, {}, TgaOf(2, 32), Shows::kColour},
    {"Tga8BitGrey", &e2e::kTgaCapture, true, 7, 5, {}, TgaOf(3, 8), Shows::kGrey},
    {"Tga16BitGreyWithAlpha", &e2e::kTgaCapture, true, 7, 5, {}, TgaOf(3, 16), Shows::kGrey},
    {"Tga8BitTrueColourIsBlack", &e2e::kTgaCapture, true, 7, 5, {}, TgaOf(2, 8), Shows::kNothing},
    {"TgaMissing", &e2e::kTgaCapture, false, 0, 0, {}, {}, Shows::kNothing},
};

INSTANTIATE_TEST_SUITE_P(
    Images, CaptureTest,
    ::testing::ValuesIn(RunsOf({std::begin(kCaptureCases), std::end(kCaptureCases)})), RunName);

// ---------------------------------------------------------------------------------------------
// A resized window: the files stay 800 x 600 and the image stays at (200, 200). Of a smaller
// client area the pixels outside it are black.

class ResizedCaptureTest : public ImageProgramTest {};

TEST_P(ResizedCaptureTest, StaysLowerLeft800x600) {
  struct Size {
    int width;
    int height;
  };
  const Size kSizes[] = {{1024, 768}, {640, 480}};
  if (!PrepareToResize(GetParam().build)) return;
  StartWithImage();
  std::string why;
  ASSERT_TRUE(WaitForPicture(Expected(), &why)) << "window: " << why;
  for (const Size& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    e2e::ResizeWindow(display_, run_.window, size.width, size.height);
    ASSERT_TRUE(WaitForPicture(Expected(size.width, size.height), &why)) << "window: " << why;
    RgbImage capture;
    TapSForCapture(&capture);
    EXPECT_EQ(e2e::Mismatch(capture, Expected(), std::min(size.width, kCaptureWidth),
                            std::min(size.height, kCaptureHeight)),
              "")
        << "capture";
    // What the read cannot reach is black, not what an earlier capture left there: the image
    // reaches past 640 x 480, and the capture at 1024 x 768 had it all.
    long outside = 0;
    for (int y = 0; y < capture.height; ++y) {
      for (int x = 0; x < capture.width; ++x) {
        const uint8_t* p = capture.At(x, y);
        outside += (x >= size.width || y >= size.height) && (p[0] | p[1] | p[2]) != 0;
      }
    }
    EXPECT_EQ(outside, 0) << "pixels outside the client area that are not black";
  }
  EndWithEscape();
}

// Resized again and again while S is held, so that captures come just after the window has
// changed size under the GL surface: the program captures on and ends on Escape.
TEST_P(ResizedCaptureTest, HeldSThroughResizesCapturesOn) {
  if (!PrepareToResize(GetParam().build)) return;
  StartWithImage();
  std::string why;
  ASSERT_TRUE(WaitForPicture(Expected(), &why)) << "window: " << why;
  e2e::FocusWindow(display_, run_.window);
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, true));
  std::string path = CapturePath();
  ASSERT_TRUE(e2e::WaitUntil([&] { return std::filesystem::exists(path); }, e2e::kTimeout))
      << "no " << path;
  // Paced, not waited on: a few frames between the resizes, larger and smaller by turns.
  for (int i = 0; i < 40 && run_.process.IsRunning(); ++i) {
    e2e::ResizeWindow(display_, run_.window, i % 2 ? 640 : 1024, i % 2 ? 480 : 768);
    std::this_thread::sleep_for(Seconds(0.025));
  }
  EXPECT_TRUE(run_.process.IsRunning()) << "ended with " << run_.process.exitCode();
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, false));
  std::vector<uint8_t> header = e2e::CaptureHeaderOf(*program_);
  RgbImage capture;
  EXPECT_TRUE(e2e::DecodeCapture(ReadFileText(path), header, &capture, &why)) << why;
  EndWithEscape();
}

const ImageCase kResizeCases[] = {
    {"Bmp700x500", &e2e::kBmpCapture, true, 700, 500, Bmp(), {}, Shows::kColour},
    {"Tga700x500", &e2e::kTgaCapture, true, 700, 500, {}, Tga(), Shows::kColour},
};

INSTANTIATE_TEST_SUITE_P(
    Images, ResizedCaptureTest,
    ::testing::ValuesIn(RunsOf({std::begin(kResizeCases), std::end(kResizeCases)})), RunName);

// ---------------------------------------------------------------------------------------------
// A read-only working directory: captures fail without a word and the program runs on.

class ReadOnlyDirTest : public ImageProgramTest {};

TEST_P(ReadOnlyDirTest, WritesNothingAndRunsOn) {
  WriteImage(GetParam().image);
  std::string why;
  if (!MakeDirReadOnly(&why)) {
    GTEST_SKIP() << "cannot make a read-only working directory here (" << why << ")";
  }
  Start(GetParam().build, *GetParam().image.program);
  RgbImage want = Expected();
  ASSERT_TRUE(WaitForPicture(want, &why)) << "window: " << why;
  e2e::FocusWindow(display_, run_.window);
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, true));
  ExpectPictureKept(want, 10);
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, false));
  // The key events are taken in order, one an iteration, so by the time Escape has ended the
  // program, iterations with S held have tried to capture.
  EndWithEscape();
  // stdout.txt and stderr.txt could not be created either; the image is all there is.
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{GetParam().image.program->image});
}

INSTANTIATE_TEST_SUITE_P(Images, ReadOnlyDirTest,
                         ::testing::ValuesIn(RunsOf({kResizeCases[0], kResizeCases[1]})), RunName);

// ---------------------------------------------------------------------------------------------
// S held: the file is rewritten in every iteration, and a reader that keeps reading it only ever
// finds a whole capture; killing the program while S is held leaves a whole capture too.

class HeldCaptureTest : public ImageProgramTest {};

struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
};

TEST_P(HeldCaptureTest, ReadersOnlySeeWholeFiles) {
  StartWithImage();
  RgbImage want = Expected();
  std::string why;
  ASSERT_TRUE(WaitForPicture(want, &why)) << "window: " << why;
  std::string path = CapturePath();
  std::vector<uint8_t> header = e2e::CaptureHeaderOf(*program_);
  e2e::FocusWindow(display_, run_.window);
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, true));
  ASSERT_TRUE(e2e::WaitUntil([&] { return std::filesystem::exists(path); }, e2e::kTimeout))
      << "no " << path;

  // Each read opens the file afresh; a new file under the name is a new inode.
  std::atomic<bool> stop{false}, failed{false};
  std::atomic<long> reads{0}, versions{0};
  std::string firstBad;  // set before `failed`, read after the join
  std::thread reader([&] {
    FileVersion last;
    while (!stop) {
      FILE* file = std::fopen(path.c_str(), "rb");
      if (!file) {
        firstBad = "the file was missing";
        failed = true;
        return;
      }
      struct stat st;
      fstat(fileno(file), &st);
      std::string contents;
      char buffer[1 << 16];
      size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, got);
      std::fclose(file);
      RgbImage capture;
      std::string bad;
      if (e2e::DecodeCapture(contents, header, &capture, &bad)) {
        bad = e2e::Mismatch(capture, want, kCaptureWidth, kCaptureHeight);
      }
      if (!bad.empty()) {
        firstBad = "read " + std::to_string(reads) + ": " + bad;
        failed = true;
        return;
      }
      ++reads;
      if (st.st_ino != last.inode || st.st_dev != last.device) ++versions;
      last = {st.st_dev, st.st_ino};
    }
  });
  auto start = std::chrono::steady_clock::now();
  const Seconds kHold(2);
  const long kMinVersions = 10;
  bool enough = e2e::WaitUntil(
      [&] {
        return failed ||
               (std::chrono::steady_clock::now() - start >= kHold && versions >= kMinVersions);
      },
      e2e::kTimeout);
  stop = true;
  reader.join();
  ASSERT_EQ(firstBad, "");
  EXPECT_TRUE(enough) << reads << " reads saw " << versions << " files";
  EXPECT_TRUE(run_.process.IsRunning());

  run_.process.Kill();
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, false));
  RgbImage capture;
  ASSERT_TRUE(e2e::DecodeCapture(ReadFileText(path), header, &capture, &why))
      << "after the kill: " << why;
  EXPECT_EQ(e2e::Mismatch(capture, want, kCaptureWidth, kCaptureHeight), "") << "after the kill";
}

const ImageCase kHeldCases[] = {
    {"Bmp100x50", &e2e::kBmpCapture, true, 100, 50, Bmp(), {}, Shows::kColour},
    {"Tga100x50", &e2e::kTgaCapture, true, 100, 50, {}, Tga(), Shows::kColour},
};

INSTANTIATE_TEST_SUITE_P(
    Images, HeldCaptureTest,
    ::testing::ValuesIn(RunsOf({std::begin(kHeldCases), std::end(kHeldCases)})), RunName);

// ---------------------------------------------------------------------------------------------
// bmp_viewer: the window itself shows the image at (200, 200), or stays black without one; S
// does nothing.

class ViewerTest : public ImageProgramTest {};

TEST_P(ViewerTest, ShowsTheImageAndIgnoresS) {
  StartWithImage();
  RgbImage want = Expected();
  std::string why;
  ASSERT_TRUE(WaitForPicture(want, &why)) << "window: " << why;
  e2e::FocusWindow(display_, run_.window);
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, true));
  ExpectPictureKept(want, 5);
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, false));
  EndWithEscape();
  std::vector<std::string> files = {"stderr.txt", "stdout.txt"};
  if (GetParam().image.present) files.push_back(GetParam().image.program->image);
  EXPECT_EQ(ListDir(dir_), files);
}

const ImageCase kViewerCases[] = {
    {"Bmp100x50", &e2e::kBmpViewer, true, 100, 50, Bmp(), {}, Shows::kColour},
    {"Bmp700x500CutAtTheEdges", &e2e::kBmpViewer, true, 700, 500, Bmp(), {}, Shows::kColour},
    {"BmpMissing", &e2e::kBmpViewer, false, 0, 0, {}, {}, Shows::kNothing},
};

INSTANTIATE_TEST_SUITE_P(
    Images, ViewerTest,
    ::testing::ValuesIn(RunsOf({std::begin(kViewerCases), std::end(kViewerCases)})), RunName);

}  // namespace
