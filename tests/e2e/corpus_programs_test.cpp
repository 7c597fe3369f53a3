// SPDX-License-Identifier: Zlib
// Every file of the shared corpus through the image programs: each BMP file as bmp_capture's
// test.bmp, each Targa file as tga_capture's test.tga. Every file that Pillow decoded and that its
// suite does not class bad must show exactly as the reference decoder showed it (the pictures
// stored in tests/references, reference_decode.h: Pillow's, or for run-length BMP files, which
// then run as the copy the reference was made of, ImageMagick's or one derived from the file's
// twin), drawn at (200, 200); any other file outside the bad class that shows must show as
// stb_image decoded it, within 2 in each channel, where stb decoded it. Every program must run on,
// end on Escape with no sanitizer report, and peak no higher in memory than a run with no image by
// much more than the file's size. Each file is a case of its own, named after the file, so that
// the cases run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imagefiles.h"
#include "reference_decode.h"
#include "robustness_support.h"
#include "test_support.h"

namespace {

using e2e::ProgramInfo;
using e2e::RgbImage;

const char kCorpus[] = E2E_CORPUS_DIR;

// One corpus file through one program; no file when the program's part of the corpus is missing.
struct CorpusRun {
  const ProgramInfo* program;
  std::string file;
  std::string name;  // the case's name: the program, the bmpsuite group and the file's stem
};

void PrintTo(const CorpusRun& run, std::ostream* out) { *out << run.name; }

std::vector<std::string> CorpusFiles(const ProgramInfo& program) {
  std::vector<std::string> files;
  if (program.format == e2e::ImageFormat::kTga) {
    return ListFiles(std::string(kCorpus) + "/tga-common", ".tga");
  }
  for (const char* group : {"g", "q", "b", "x"}) {
    for (const std::string& path : ListFiles(std::string(kCorpus) + "/bmpsuite/" + group, ".bmp")) {
      files.push_back(path);
    }
  }
  return files;
}

// stb_image's stored picture of the file in the window; false when stb refused the file, or
// when nothing of stb's is stored for it, which fails the test.
bool StbPicture(const std::string& path, RgbImage* picture) {
  StoredPicture stb;
  std::string error;
  bool found = FindStoredPicture(CorpusKey(path), ReadWholeFile(path), "stb.rgba", &stb, &error);
  EXPECT_TRUE(found) << error;
  if (!found || !stb.Shown()) return false;
  int width = 0, height = 0, depth = 0;
  Bytes rgba;
  bool read = ReadStoredPam(stb.picture, &width, &height, &depth, &rgba) && depth == 4;
  EXPECT_TRUE(read) << path << ": no stored picture of stb's at '" << stb.picture << "'";
  if (!read) return false;
  Bytes rgb;
  for (size_t i = 0; i + 4 <= rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i] + 3);
  *picture = e2e::PictureWithImage(rgb.data(), width, height);
  return true;
}

// The library's picture of `path`, top row first, as the reference's checksum counts it.
bool LibraryPicture(const std::string& path, int* width, int* height, Bytes* rgb) {
  DecodedImage image;
  if (DecodeImage(path.c_str(), 0, &image) != kDecodeOk) return false;
  *width = image.width;
  *height = image.height;
  size_t rowBytes = size_t{3} * image.width;
  *rgb = FlipRows(Bytes(image.pixels, image.pixels + rowBytes * image.height), rowBytes);
  free(image.pixels);
  return true;
}

// Whether two pictures of the same size differ by at most 2 in every channel.
bool NearPicture(const RgbImage& a, const RgbImage& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return false;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    if (std::abs(int{a.rgb[i]} - int{b.rgb[i]}) > 2) return false;
  }
  return true;
}

#if defined(__SANITIZE_ADDRESS__)
#define CORPUS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORPUS_UNDER_ASAN 1
#endif
#endif

// Under AddressSanitizer freed blocks stay resident in its quarantine, up to 256 MB, and the GL
// driver allocates and frees some 130 kB with every frame: the peak grew with the frames drawn
// before it was read, which on a loaded machine came out tens of megabytes apart between the two
// runs compared. A quarantine of 16 MB, full after some 120 frames, keeps what it adds to
// both runs near the same; a use after free in the decoders and the first frames is still seen.
#ifdef CORPUS_UNDER_ASAN
const long kQuarantineKb = 16 * 1024;
std::string QuarantineOptions() {
  const char* given = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (given ? given : "") +
         ":quarantine_size_mb=" + std::to_string(kQuarantineKb / 1024);
}
const std::vector<std::string> kPeakEnv = {QuarantineOptions()};
#else
const long kQuarantineKb = 0;
const std::vector<std::string> kPeakEnv;
#endif

// What the driver keeps resident once it has drawn anything, on top of a run that draws nothing,
// and what the quarantine may hold in one run and not in the other.
const long kDriverAllowanceKb = 32 * 1024 + kQuarantineKb;

struct Peaks {
  long residentKb = 0;
};

class CorpusProgramTest : public ::testing::TestWithParam<CorpusRun> {
 protected:
  void SetUp() override {
    std::string error;
    display_ = e2e::TestDisplay(&error);
    ASSERT_NE(display_, nullptr) << error;
  }

  // Runs the program with `file` (empty for none) as its image, until the first capture; leaves
  // the picture captured in *picture and the program's peaks in *peaks, then ends it with Escape.
  void RunWith(const std::string& file, RgbImage* picture, Peaks* peaks) {
    const ProgramInfo& program = *GetParam().program;
    std::string dir = e2e::MakeTempDir("e2e-corpus");
    ASSERT_FALSE(dir.empty());
    if (!file.empty()) {
      std::filesystem::copy_file(file, dir + "/" + program.image);
    }
    e2e::Build build = e2e::NativeBuild(program.name);
    e2e::ProgramRun run;
    std::string error;
    ASSERT_TRUE(e2e::StartProgram(&run, e2e::CommandOf(build), dir, e2e::EnvOf(build, kPeakEnv),
                                  program.title, &error))
        << file << ": " << error;
    e2e::FocusWindow(display_, run.window);
    ASSERT_TRUE(e2e::SendKey(display_, XK_s, true));
    std::string capture = dir + "/" + program.capture;
    bool captured = e2e::WaitUntil([&] { return e2e::InodeOf(capture) != 0; }, e2e::kTimeout);
    e2e::SendKey(display_, XK_s, false);
    ASSERT_TRUE(captured) << "no capture with " << file << run.Output();
    ASSERT_TRUE(
        e2e::DecodeCapture(ReadFileText(capture), e2e::CaptureHeaderOf(program), picture, &error))
        << file << ": " << error;
    // The window shows what the capture holds: every frame is the same picture.
    RgbImage grab;
    EXPECT_TRUE(e2e::WaitUntil(
        [&] {
          return e2e::GrabWindow(display_, run.window, &grab) && e2e::SamePicture(grab, *picture);
        },
        e2e::kTimeout))
        << file << ": the window differs from its capture";
    peaks->residentKb = e2e::ProcStatusKb(run.process.pid(), "VmHWM");
    ASSERT_TRUE(e2e::EndWithEscape(&run, &error)) << file << ": " << error;
    std::filesystem::remove_all(dir);
  }

  Display* display_ = nullptr;
};

TEST_P(CorpusProgramTest, EveryFileShowsAsTheReferenceDecodesIt) {
  if (!std::filesystem::is_directory(kCorpus)) {
    GTEST_SKIP() << "shared corpus not found at " << kCorpus;
  }
  const CorpusRun& corpusRun = GetParam();
  ASSERT_FALSE(corpusRun.file.empty()) << "no " << corpusRun.program->image
                                       << " files: is the corpus at " << kCorpus << " complete?";

  RgbImage blank;
  Peaks base;
  ASSERT_NO_FATAL_FAILURE(RunWith("", &blank, &base));
  const RgbImage black = e2e::PictureWithImage(nullptr, 0, 0);
  ASSERT_TRUE(e2e::SamePicture(blank, black));

  std::string scratch = e2e::MakeTempDir("e2e-corpus-copies");
  ASSERT_FALSE(scratch.empty());
  const std::string& file = corpusRun.file;
  Bytes bytes = ReadWholeFile(file);
  ReferenceDecode reference;
  std::string error;
  ReferenceStatus status = FindReference(file, scratch, &reference, &error);
  ASSERT_NE(status, kReferenceMissing) << file << ": " << error;
  bool decoded = status == kReferenceShown;
  bool mustShow = decoded && !IsClassedBad(file);
  RgbImage picture;
  Peaks peaks;
  ASSERT_NO_FATAL_FAILURE(RunWith(decoded ? reference.file : file, &picture, &peaks));
  bool shown = !e2e::SamePicture(picture, black);
  if (mustShow) {
    // Only a checksum of the reference is stored: the library's picture must be the reference,
    // and the window must show the library's picture.
    int width = 0, height = 0;
    Bytes rgb;
    ASSERT_TRUE(LibraryPicture(reference.file, &width, &height, &rgb)) << file;
    ASSERT_TRUE(width == reference.width && height == reference.height &&
                Sha256Hex(rgb) == reference.sha256)
        << file << ": the library does not decode it as " << reference.decoder << " did";
    RgbImage want = e2e::PictureWithImage(rgb.data(), width, height);
    EXPECT_TRUE(e2e::SamePicture(picture, want))
        << file << ": not as " << reference.decoder
        << " showed it: " << e2e::Mismatch(picture, want, 800, 600);
  } else if (shown && !IsClassedBad(file)) {
    RgbImage stb;
    EXPECT_TRUE(!StbPicture(file, &stb) || NearPicture(picture, stb))
        << file << ": not as stb_image showed it";
  }
  // The image block and the driver's copies of what it draws are each about the file's size.
  // (The address space peak says nothing here: the driver's threads reserve arenas of 64 MB
  // at will.)
  long allowanceKb = static_cast<long>(8 * bytes.size() / 1024) + kDriverAllowanceKb;
  EXPECT_LE(peaks.residentKb, base.residentKb + allowanceKb) << file << ": resident peak";
  std::printf("%s: %s, resident peak %+ld kB against no image\n", file.c_str(),
              shown ? "shown" : "black", peaks.residentKb - base.residentKb);
  std::filesystem::remove_all(scratch);
}

// Every file of each capture program's format, named so that a case keeps its name from build
// to build: "bmp_capture_g_pal8", "tga_capture_200x32_rgb_bl_rle".
std::vector<CorpusRun> CorpusRuns() {
  std::vector<CorpusRun> runs;
  for (const ProgramInfo* program : e2e::CapturePrograms()) {
    std::vector<std::string> files = CorpusFiles(*program);
    for (const std::string& file : files) {
      std::filesystem::path path(file);
      std::string name = std::string(program->name) + "_";
      if (program->format == e2e::ImageFormat::kBmp) {
        name += path.parent_path().filename().string() + "_";
      }
      name += path.stem().string();
      for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      runs.push_back({program, file, name});
    }
    if (files.empty()) runs.push_back({program, "", std::string(program->name) + "_NoFiles"});
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusProgramTest, ::testing::ValuesIn(CorpusRuns()),
                         [](const ::testing::TestParamInfo<CorpusRun>& info) {
                           return info.param.name;
                         });

}  // namespace
