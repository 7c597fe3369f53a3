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
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "image_fixtures.h"
#include "program_builds.h"
#include "x11_harness.h"

namespace {

using e2e::Build;
using e2e::RgbImage;
using e2e::Seconds;

const Seconds kStartTimeout(30);
const Seconds kTimeout(20);
const int kCaptureWidth = 800;
const int kCaptureHeight = 600;
const int kImageX = 200;
const int kImageY = 200;

enum class Format { kBmp, kTga };

struct Program {
  const char* name;
  const char* title;
  Format format;
  bool captures;
};

const Program kViewer = {"bmp_viewer", "Bitmap Example 1: Displaying a bitmap", Format::kBmp,
                         false};
const Program kBmpCapture = {"bmp_capture", "Bitmap Example 3: Writing to a .BMP file",
                             Format::kBmp, true};
const Program kTgaCapture = {
    "tga_capture", "Bitmap Example 4: Displaying and writing to a .TGA file", Format::kTga, true};

const char* ImageName(Format format) { return format == Format::kBmp ? "test.bmp" : "test.tga"; }
const char* CaptureName(Format format) {
  return format == Format::kBmp ? "writeout.bmp" : "writeout.tga";
}
std::vector<uint8_t> CaptureHeader(Format format) {
  return format == Format::kBmp ? e2e::CaptureBmpHeader() : e2e::CaptureTgaHeader();
}

enum class Shows { kColour, kGrey, kNothing };

// An image file for a program, and what the window should show of it.
struct ImageCase {
  const char* name;
  const Program* program;
  bool present;
  int width;
  int height;
  e2e::BmpFixture bmp;
  e2e::TgaFixture tga;
  Shows shows;
};

std::vector<uint8_t> MakeImageFile(const ImageCase& c) {
  return c.program->format == Format::kBmp ? e2e::MakeBmpFile(c.width, c.height, c.bmp)
                                           : e2e::MakeTgaFile(c.width, c.height, c.tga);
}

// The picture of a width x height client area: black, the image from (200, 200) on as far as
// the area reaches.
RgbImage ExpectedPicture(const ImageCase& c, int width, int height) {
  RgbImage picture;
  picture.width = width;
  picture.height = height;
  picture.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  if (!c.present || c.shows == Shows::kNothing) return picture;
  for (int y = kImageY; y < kImageY + c.height && y < height; ++y) {
    for (int x = kImageX; x < kImageX + c.width && x < width; ++x) {
      uint8_t* p = &picture.rgb[(static_cast<size_t>(y) * width + x) * 3];
      if (c.shows == Shows::kGrey) {
        std::memset(p, e2e::FixtureGrey(x - kImageX, y - kImageY), 3);
      } else {
        e2e::Rgb colour = e2e::FixtureColour(x - kImageX, y - kImageY);
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
      }
    }
  }
  return picture;
}

// Compares the lower-left width x height pixels of two pictures; says how they differ, or
// nothing when they agree.
std::string Mismatch(const RgbImage& got, const RgbImage& want, int width, int height) {
  if (got.width < width || got.height < height || want.width < width || want.height < height) {
    return "a " + std::to_string(got.width) + "x" + std::to_string(got.height) +
           " picture, compared over " + std::to_string(width) + "x" + std::to_string(height);
  }
  long differ = 0;
  std::string first;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* g = got.At(x, y);
      const uint8_t* w = want.At(x, y);
      if (std::memcmp(g, w, 3) == 0) continue;
      if (differ++ == 0) {
        first = " first at (" + std::to_string(x) + ", " + std::to_string(y) + "): (" +
                std::to_string(g[0]) + ", " + std::to_string(g[1]) + ", " + std::to_string(g[2]) +
                ") instead of (" + std::to_string(w[0]) + ", " + std::to_string(w[1]) + ", " +
                std::to_string(w[2]) + ")";
      }
    }
  }
  return differ ? std::to_string(differ) + " pixels differ," + first : std::string();
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Starts one build of a program in a fresh working directory and drives it.
class ImageProgramFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    display_ = e2e::TestDisplay(&error);
    ASSERT_NE(display_, nullptr) << error;
    dir_ = e2e::MakeTempDir("e2e-image");
    ASSERT_FALSE(dir_.empty());
  }

  void TearDown() override {
    process_.Kill();
    if (readOnly_) umount2(dir_.c_str(), MNT_DETACH);
    if (HasFailure()) {
      std::printf("kept %s%s\n", dir_.c_str(), ProgramOutput().c_str());
    } else {
      std::filesystem::remove_all(dir_);
    }
  }

  void WriteImage(const ImageCase& c) {
    if (!c.present) return;
    ASSERT_TRUE(WriteBytes(dir_ + "/" + ImageName(c.program->format), MakeImageFile(c)));
  }

  void Start(const Build& build, const Program& program) {
    program_ = &program;
    std::vector<std::string> argv = build.launcher;
    argv.push_back(build.program);
    std::string error;
    ASSERT_TRUE(process_.Start(argv, dir_, build.env, &error)) << error;
    window_ = e2e::FindWindowByTitle(display_, program.title, kStartTimeout);
    ASSERT_NE(window_, None) << "no window titled \"" << program.title << "\"" << ProgramOutput();
  }

  std::string ProgramOutput() {
    return "\nstdout: " + e2e::ReadFileText(process_.StdoutPath()) +
           "\nstderr: " + e2e::ReadFileText(process_.StderrPath());
  }

  std::string CapturePath() const { return dir_ + "/" + CaptureName(program_->format); }

  // Waits until the window shows `want` exactly (before the first frame, and until a resize
  // has been taken in, it may show something else); *why says what it showed last.
  bool WaitForPicture(const RgbImage& want, std::string* why) {
    return e2e::WaitUntil(
        [&] {
          RgbImage got;
          if (!e2e::GrabWindow(display_, window_, &got)) {
            *why = std::string("window cannot be grabbed") +
                   (process_.IsRunning()
                        ? ""
                        : "; the program ended with " + std::to_string(process_.exitCode()));
            return false;
          }
          if (got.width != want.width || got.height != want.height) {
            *why = "window is " + std::to_string(got.width) + "x" + std::to_string(got.height);
            return false;
          }
          *why = Mismatch(got, want, want.width, want.height);
          return why->empty();
        },
        kTimeout);
  }

  // Grabs the window until it has shown `want` `count` times in a row.
  void ExpectPictureKept(const RgbImage& want, int count) {
    for (int i = 0; i < count; ++i) {
      RgbImage got;
      ASSERT_TRUE(e2e::GrabWindow(display_, window_, &got));
      ASSERT_EQ(Mismatch(got, want, want.width, want.height), "") << "grab " << i;
    }
  }

  // Removes any earlier capture, taps S and waits for the new capture file, decoded.
  void TapSForCapture(RgbImage* capture) {
    std::filesystem::remove(CapturePath());
    e2e::FocusWindow(display_, window_);
    ASSERT_TRUE(e2e::TapKey(display_, XK_s));
    std::string path = CapturePath();
    ASSERT_TRUE(e2e::WaitUntil([&] { return std::filesystem::exists(path); }, kTimeout))
        << "no " << path;
    std::string why;
    ASSERT_TRUE(
        e2e::DecodeCapture(e2e::ReadFileText(path), CaptureHeader(program_->format), capture, &why))
        << why;
  }

  void EndWithEscape() {
    ASSERT_TRUE(process_.IsRunning()) << "the program ended on its own";
    e2e::FocusWindow(display_, window_);
    ASSERT_TRUE(e2e::TapKey(display_, XK_Escape));
    ASSERT_TRUE(process_.WaitForExit(kTimeout)) << "Escape did not end the program";
    EXPECT_EQ(process_.exitCode(), 27);
  }

  // Makes the working directory read-only with a read-only bind mount of it onto itself, since
  // root writes into a directory whatever its mode. The mount is made where every process sees
  // it, not in a mount namespace of this test's own: a program's files may be opened for it by a
  // process that this test did not start (under Wine, by the shared wineserver). TearDown
  // removes it. False when this process may not mount.
  bool MakeDirReadOnly(std::string* why) {
    if (mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      *why = std::string("bind mount: ") + std::strerror(errno);
      return false;
    }
    readOnly_ = true;
    if (mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      *why = std::string("read-only remount: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  Display* display_ = nullptr;
  std::string dir_;
  e2e::Process process_;
  Window window_ = None;
  const Program* program_ = nullptr;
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
  EXPECT_EQ(Mismatch(capture, want, kCaptureWidth, kCaptureHeight), "") << "capture";
  EndWithEscape();
}

const ImageCase kCaptureCases[] = {
    {"Bmp1x1", &kBmpCapture, true, 1, 1, Bmp(), {}, Shows::kColour},
    {"Bmp1Wide", &kBmpCapture, true, 1, 4, Bmp(), {}, Shows::kColour},
    {"Bmp2Wide", &kBmpCapture, true, 2, 4, Bmp(), {}, Shows::kColour},
    {"Bmp3Wide", &kBmpCapture, true, 3, 4, Bmp(), {}, Shows::kColour},
    {"Bmp5Wide", &kBmpCapture, true, 5, 4, Bmp(), {}, Shows::kColour},
    {"Bmp100x50", &kBmpCapture, true, 100, 50, Bmp(), {}, Shows::kColour},
    {"Bmp700x500CutAtTheEdges", &kBmpCapture, true, 700, 500, Bmp(), {}, Shows::kColour},
    {"BmpTopDown", &kBmpCapture, true, 7, 5, TopDownBmp(), {}, Shows::kColour},
    {"BmpSizeImage0", &kBmpCapture, true, 7, 5, ZeroSizeImageBmp(), {}, Shows::kColour},
    {"Bmp32BitIsBlack", &kBmpCapture, true, 7, 5, Bmp32(), {}, Shows::kNothing},
    {"BmpTruncatedIsBlack", &kBmpCapture, true, 7, 5, TruncatedBmp(), {}, Shows::kNothing},
    {"BmpMissing", &kBmpCapture, false, 0, 0, {}, {}, Shows::kNothing},
    {"Tga1x1", &kTgaCapture, true, 1, 1, {}, Tga(), Shows::kColour},
    {"Tga3Wide", &kTgaCapture, true, 3, 4, {}, Tga(), Shows::kColour},
    {"Tga100x50", &kTgaCapture, true, 100, 50, {}, Tga(), Shows::kColour},
    {"Tga700x500CutAtTheEdges", &kTgaCapture, true, 700, 500, {}, Tga(), Shows::kColour},
    {"TgaWithImageId", &kTgaCapture, true, 7, 5, {}, TgaWithId(), Shows::kColour},
    {"TgaTopLeftOrigin", &kTgaCapture, true, 7, 5, {}, TopLeftTga(), Shows::kColour},
    {"Tga32Bit", &kTgaCapture, true, 7, 5, {}, TgaOf(2, 32), Shows::kColour},
    {"Tga8BitGrey", &kTgaCapture, true, 7, 5, {}, TgaOf(3, 8), Shows::kGrey},
    {"Tga16BitGreyWithAlpha", &kTgaCapture, true, 7, 5, {}, TgaOf(3, 16), Shows::kGrey},
    {"Tga16BitColourIsBlack", &kTgaCapture, true, 7, 5, {}, TgaOf(2, 16), Shows::kNothing},
    {"TgaMissing", &kTgaCapture, false, 0, 0, {}, {}, Shows::kNothing},
};

INSTANTIATE_TEST_SUITE_P(
    Images, CaptureTest,
    ::testing::ValuesIn(RunsOf({std::begin(kCaptureCases), std::end(kCaptureCases)})), RunName);

// ---------------------------------------------------------------------------------------------
// A resized window: the files stay 800 x 600 and the image stays at (200, 200). Of a smaller
// client area only the pixels inside it are defined.

class ResizedCaptureTest : public ImageProgramTest {};

TEST_P(ResizedCaptureTest, StaysLowerLeft800x600) {
  struct Size {
    int width;
    int height;
  };
  const Size kSizes[] = {{1024, 768}, {640, 480}};
  StartWithImage();
  std::string why;
  ASSERT_TRUE(WaitForPicture(Expected(), &why)) << "window: " << why;
  for (const Size& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    e2e::ResizeWindow(display_, window_, size.width, size.height);
    ASSERT_TRUE(WaitForPicture(Expected(size.width, size.height), &why)) << "window: " << why;
    RgbImage capture;
    TapSForCapture(&capture);
    EXPECT_EQ(Mismatch(capture, Expected(), std::min(size.width, kCaptureWidth),
                       std::min(size.height, kCaptureHeight)),
              "")
        << "capture";
  }
  EndWithEscape();
}

// Resized again and again while S is held, so that captures come just after the window has
// changed size under the GL surface: the program captures on and ends on Escape.
TEST_P(ResizedCaptureTest, HeldSThroughResizesCapturesOn) {
  StartWithImage();
  std::string why;
  ASSERT_TRUE(WaitForPicture(Expected(), &why)) << "window: " << why;
  e2e::FocusWindow(display_, window_);
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, true));
  std::string path = CapturePath();
  ASSERT_TRUE(e2e::WaitUntil([&] { return std::filesystem::exists(path); }, kTimeout))
      << "no " << path;
  // Paced, not waited on: a few frames between the resizes, larger and smaller by turns.
  for (int i = 0; i < 40 && process_.IsRunning(); ++i) {
    e2e::ResizeWindow(display_, window_, i % 2 ? 640 : 1024, i % 2 ? 480 : 768);
    std::this_thread::sleep_for(Seconds(0.025));
  }
  EXPECT_TRUE(process_.IsRunning()) << "ended with " << process_.exitCode();
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, false));
  std::vector<uint8_t> header = CaptureHeader(program_->format);
  RgbImage capture;
  EXPECT_TRUE(e2e::DecodeCapture(e2e::ReadFileText(path), header, &capture, &why)) << why;
  EndWithEscape();
}

const ImageCase kResizeCases[] = {
    {"Bmp700x500", &kBmpCapture, true, 700, 500, Bmp(), {}, Shows::kColour},
    {"Tga700x500", &kTgaCapture, true, 700, 500, {}, Tga(), Shows::kColour},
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
  e2e::FocusWindow(display_, window_);
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, true));
  ExpectPictureKept(want, 10);
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, false));
  // The key events are taken in order, one an iteration, so by the time Escape has ended the
  // program, iterations with S held have tried to capture.
  EndWithEscape();
  // stdout.txt and stderr.txt could not be created either; the image is all there is.
  EXPECT_EQ(e2e::ListDir(dir_),
            std::vector<std::string>{ImageName(GetParam().image.program->format)});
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
  std::vector<uint8_t> header = CaptureHeader(program_->format);
  e2e::FocusWindow(display_, window_);
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, true));
  ASSERT_TRUE(e2e::WaitUntil([&] { return std::filesystem::exists(path); }, kTimeout))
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
        bad = Mismatch(capture, want, kCaptureWidth, kCaptureHeight);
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
      kTimeout);
  stop = true;
  reader.join();
  ASSERT_EQ(firstBad, "");
  EXPECT_TRUE(enough) << reads << " reads saw " << versions << " files";
  EXPECT_TRUE(process_.IsRunning());

  process_.Kill();
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, false));
  RgbImage capture;
  ASSERT_TRUE(e2e::DecodeCapture(e2e::ReadFileText(path), header, &capture, &why))
      << "after the kill: " << why;
  EXPECT_EQ(Mismatch(capture, want, kCaptureWidth, kCaptureHeight), "") << "after the kill";
}

const ImageCase kHeldCases[] = {
    {"Bmp100x50", &kBmpCapture, true, 100, 50, Bmp(), {}, Shows::kColour},
    {"Tga100x50", &kTgaCapture, true, 100, 50, {}, Tga(), Shows::kColour},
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
  e2e::FocusWindow(display_, window_);
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, true));
  ExpectPictureKept(want, 5);
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, false));
  EndWithEscape();
  std::vector<std::string> files = {"stderr.txt", "stdout.txt"};
  if (GetParam().image.present) files.push_back("test.bmp");
  EXPECT_EQ(e2e::ListDir(dir_), files);
}

const ImageCase kViewerCases[] = {
    {"Bmp100x50", &kViewer, true, 100, 50, Bmp(), {}, Shows::kColour},
    {"Bmp700x500CutAtTheEdges", &kViewer, true, 700, 500, Bmp(), {}, Shows::kColour},
    {"BmpMissing", &kViewer, false, 0, 0, {}, {}, Shows::kNothing},
};

INSTANTIATE_TEST_SUITE_P(
    Images, ViewerTest,
    ::testing::ValuesIn(RunsOf({std::begin(kViewerCases), std::end(kViewerCases)})), RunName);

}  // namespace
