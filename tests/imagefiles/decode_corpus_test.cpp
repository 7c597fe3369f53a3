// SPDX-License-Identifier: Zlib
// Every file of the shared corpus through DecodeBmp and DecodeTga. Each file that Pillow decodes
// and that its suite does not class bad must decode to the reference picture (reference_decode.h:
// Pillow's, or ImageMagick's for run-length BMP files); the files that Pillow refuses and stb_image
// decodes must come within 2 of stb's picture. Every file, of whatever class, decodes or is refused
// without a sanitizer report. Prints, per format, how many files decode and how many Pillow
// decodes.
#include <gtest/gtest.h>

#include <cstdio>

#include "imagefiles.h"
#include "reference_decode.h"
#include "stb_image.h"
#include "test_support.h"

namespace {

std::vector<std::string> CorpusFiles(const std::string& corpus, bool targa) {
  if (targa) return ListFiles(corpus + "/tga-common", ".tga");
  std::vector<std::string> files;
  for (const char* group : {"g", "q", "b", "x"}) {
    for (const std::string& path : ListFiles(corpus + "/bmpsuite/" + group, ".bmp")) {
      files.push_back(path);
    }
  }
  return files;
}

// Our picture, top row first as the other decoders give theirs.
bool DecodeOurs(const std::string& path, bool targa, int* width, int* height, Bytes* rgb) {
  DecodedImage image;
  int status = targa ? DecodeTga(path.c_str(), &image) : DecodeBmp(path.c_str(), &image);
  if (status != kDecodeOk) return false;
  *width = image.width;
  *height = image.height;
  size_t rowBytes = size_t{3} * image.width;
  *rgb = FlipRows(Bytes(image.pixels, image.pixels + rowBytes * image.height), rowBytes);
  free(image.pixels);
  return true;
}

int LargestDifference(const Bytes& a, const Bytes& b) {
  int largest = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    largest = std::max(largest, std::abs(int{a[i]} - int{b[i]}));
  }
  return largest;
}

class DecodeCorpusTest : public ::testing::TestWithParam<bool> {};

TEST_P(DecodeCorpusTest, ShowsWhatPillowShows) {
  std::string corpus = GetCorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "shared corpus not found at " IMAGEFILES_CORPUS_DIR;
  bool targa = GetParam();
  ScratchDir scratch;
  int files = 0, decoded = 0, pillowDecodes = 0, required = 0, asReference = 0, stbCompared = 0;
  for (const std::string& path : CorpusFiles(corpus, targa)) {
    ++files;
    int width = 0, height = 0;
    Bytes ours;
    bool shown = DecodeOurs(path, targa, &width, &height, &ours);
    decoded += shown;
    int pw, ph;
    Bytes pillow;
    std::string error;
    bool byPillow = DecodeWithPillow(path, &pw, &ph, &pillow, &error);
    if (!byPillow && error.find("not installed") != std::string::npos) GTEST_SKIP() << error;
    pillowDecodes += byPillow;
    if (byPillow && !IsClassedBad(path)) {
      ++required;
      ReferenceDecode reference;
      ASSERT_TRUE(DecodeReference(path, scratch.path, &reference, &error)) << path << ": " << error;
      int rw = 0, rh = 0;
      Bytes ofCopy;
      ASSERT_TRUE(DecodeOurs(reference.file, targa, &rw, &rh, &ofCopy)) << path << " not shown";
      EXPECT_EQ(rw, reference.width) << path;
      EXPECT_EQ(rh, reference.height) << path;
      bool same = ofCopy == reference.rgb;
      EXPECT_TRUE(same) << path << ": not as " << reference.decoder << " shows it, by up to "
                        << LargestDifference(ofCopy, reference.rgb);
      asReference += same;
      continue;
    }
    if (!shown || byPillow) continue;
    int sw = 0, sh = 0, channels = 0;
    unsigned char* stb = stbi_load(path.c_str(), &sw, &sh, &channels, 3);
    if (stb == nullptr) continue;
    ++stbCompared;
    Bytes stbRgb(stb, stb + size_t{3} * sw * sh);
    stbi_image_free(stb);
    EXPECT_EQ(sw, width) << path;
    EXPECT_EQ(sh, height) << path;
    EXPECT_LE(LargestDifference(ours, stbRgb), 2) << path << ": not as stb_image shows it";
  }
  std::printf(
      "%s: %d files; %d decoded here, %d by Pillow; %d of the %d Pillow decodes outside "
      "the bad class as the reference shows them; %d more compared with stb_image\n",
      targa ? "Targa" : "BMP", files, decoded, pillowDecodes, asReference, required, stbCompared);
  EXPECT_GT(required, 10) << "is the corpus complete?";
  RecordProperty("files", files);
  RecordProperty("decoded", decoded);
  RecordProperty("pillow", pillowDecodes);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeCorpusTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tga" : "Bmp"; });

}  // namespace
