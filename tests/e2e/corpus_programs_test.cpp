// Every file of the shared corpus through the image programs: each BMP file as bmp_capture's
// test.bmp, each Targa file as tga_capture's test.tga. The window and the capture must show the
// file as stb_image or Pillow decodes it, drawn at (200, 200), or stay black; the program must
// run on, end on Escape with no sanitizer report, and peak no higher in memory than a run with
// no image by much more than the file's size. Files of the kinds the programs show (uncompressed
// 24-bit BMP files of the suite's good set; uncompressed Targa true-colour and grey files) must
// show. One program runs per file, so the files are spread over shards that run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "robustness_support.h"
#include "stb_image.h"
#include "test_support.h"

namespace {

using e2e::ProgramInfo;
using e2e::RgbImage;

const char kCorpus[] = E2E_CORPUS_DIR;
const int kBmpShards = 12;
const int kTgaShards = 4;

struct Shard {
  const ProgramInfo* program;
  int index;
  int count;
};

void PrintTo(const Shard& shard, std::ostream* out) {
  *out << shard.program->name << "_" << shard.index;
}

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

// Whether the file is of a kind the program shows, judged from its header here.
bool MustShow(const std::string& path, const Bytes& bytes, bool targa) {
  if (targa) {
    uint32_t type = GetLe(bytes, 2, 1), bits = GetLe(bytes, 16, 1);
    return (type == 2 && (bits == 24 || bits == 32)) || (type == 3 && (bits == 8 || bits == 16));
  }
  return path.find("/bmpsuite/g/") != std::string::npos && GetLe32(bytes, 14) >= 40 &&
         GetLe16(bytes, 28) == 24 && GetLe32(bytes, 30) == 0;
}

// The window pictures an independent decoder makes of the file: stb_image's, then Pillow's
// where it differs.
std::vector<RgbImage> DecodedPictures(const std::string& path) {
  std::vector<RgbImage> pictures;
  int w = 0, h = 0, n = 0;
  if (unsigned char* rgb = stbi_load(path.c_str(), &w, &h, &n, 3)) {
    pictures.push_back(e2e::PictureWithImage(rgb, w, h));
    stbi_image_free(rgb);
  }
  Bytes pillow;
  std::string error;
  if (DecodeWithPillow(path, &w, &h, &pillow, &error)) {
    RgbImage picture = e2e::PictureWithImage(pillow.data(), w, h);
    if (pictures.empty() || !e2e::SamePicture(pictures[0], picture)) pictures.push_back(picture);
  }
  return pictures;
}

struct Peaks {
  long residentKb = 0;
};

class CorpusProgramTest : public ::testing::TestWithParam<Shard> {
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
    ASSERT_TRUE(
        e2e::StartProgram(&run, e2e::CommandOf(build), dir, build.env, program.title, &error))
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

#if defined(__SANITIZE_ADDRESS__)
#define CORPUS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORPUS_UNDER_ASAN 1
#endif
#endif

// What the driver keeps resident once it has drawn anything, on top of a run that draws nothing.
// Under AddressSanitizer freed blocks stay resident in its quarantine, and the driver allocates and
// frees with every draw: there a one-pixel image peaks some 30 MB above the blank run.
#ifdef CORPUS_UNDER_ASAN
const long kDriverAllowanceKb = 64 * 1024;
#else
const long kDriverAllowanceKb = 32 * 1024;
#endif

TEST_P(CorpusProgramTest, EveryFileShowsAsDecodedOrBlack) {
  if (!std::filesystem::is_directory(kCorpus)) {
    GTEST_SKIP() << "shared corpus not found at " << kCorpus;
  }
  const Shard& shard = GetParam();
  std::vector<std::string> files = CorpusFiles(*shard.program);
  ASSERT_GT(files.size(), 10u) << "is the corpus at " << kCorpus << " complete?";

  RgbImage blank;
  Peaks base;
  ASSERT_NO_FATAL_FAILURE(RunWith("", &blank, &base));
  const RgbImage black = e2e::PictureWithImage(nullptr, 0, 0);
  ASSERT_TRUE(e2e::SamePicture(blank, black));

  for (size_t i = shard.index; i < files.size(); i += shard.count) {
    const std::string& file = files[i];
    Bytes bytes = ReadWholeFile(file);
    RgbImage picture;
    Peaks peaks;
    ASSERT_NO_FATAL_FAILURE(RunWith(file, &picture, &peaks));
    bool shown = !e2e::SamePicture(picture, black);
    std::vector<RgbImage> decoded = DecodedPictures(file);
    bool asDecoded = std::any_of(decoded.begin(), decoded.end(),
                                 [&](const RgbImage& d) { return e2e::SamePicture(picture, d); });
    EXPECT_TRUE(!shown || asDecoded) << file << ": shows a picture that no decoder makes of it";
    if (MustShow(file, bytes, shard.program->format == e2e::ImageFormat::kTga)) {
      EXPECT_TRUE(shown) << file << ": a file of a kind the program shows left the window black";
    }
    // The image block and the driver's copies of what it draws are each about the file's size.
    // (The address space peak says nothing here: the driver's threads reserve arenas of 64 MB
    // at will.)
    long allowanceKb = static_cast<long>(8 * bytes.size() / 1024) + kDriverAllowanceKb;
    EXPECT_LE(peaks.residentKb, base.residentKb + allowanceKb) << file << ": resident peak";
    std::printf("%s: %s, resident peak %+ld kB against no image\n", file.c_str(),
                shown ? "shown" : "black", peaks.residentKb - base.residentKb);
  }
}

// The files of each capture program's format, over shards: the BMP files are many more.
std::vector<Shard> Shards() {
  std::vector<Shard> shards;
  for (const ProgramInfo* program : e2e::CapturePrograms()) {
    int count = program->format == e2e::ImageFormat::kTga ? kTgaShards : kBmpShards;
    for (int i = 0; i < count; ++i) shards.push_back({program, i, count});
  }
  return shards;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusProgramTest, ::testing::ValuesIn(Shards()),
                         [](const ::testing::TestParamInfo<Shard>& info) {
                           return std::string(info.param.program->name) + "_" +
                                  std::to_string(info.param.index);
                         });

}  // namespace
