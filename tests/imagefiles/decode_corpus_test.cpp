// SPDX-License-Identifier: Zlib
// Every file of the shared corpus through DecodeBmp and DecodeTga, judged by the pictures stored
// in tests/references (reference_decode.h), which Pillow, ImageMagick and stb_image made once.
// Each file that Pillow decoded and that its suite does not class bad must decode to the
// reference picture (Pillow's, or for run-length BMP files ImageMagick's or one derived from the
// file's twin); the files that Pillow refused and stb_image decoded must come within 2 of stb's
// picture. Every file, of whatever class, decodes or is refused without a sanitizer report, alike
// by path and from memory, RGB and RGBA, with the format named or told from the bytes; the alpha
// of RGBA decodes is checked against Pillow's, or stb's where Pillow refused the file. The suite's
// RLE24 and 64-bit files show as its files of the same picture in other kinds. Prints, per format,
// how many files decode and how many Pillow decoded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "imagefiles.h"
#include "reference_decode.h"
#include "test_support.h"

namespace {

// The corpus's files of the format: the BMP suite's, or the common Targa files.
std::vector<std::string> CorpusFiles(const std::string& corpus, const FormatCase& format) {
  if (std::string(format.name) == "tga") return ListFiles(corpus + "/tga-common", format.extension);
  std::vector<std::string> files;
  for (const char* group : {"g", "q", "b", "x"}) {
    for (const std::string& path : ListFiles(corpus + "/bmpsuite/" + group, format.extension)) {
      files.push_back(path);
    }
  }
  return files;
}

// Our picture, top row first as the other decoders give theirs.
bool DecodeOurs(const std::string& path, const FormatCase& format, int* width, int* height,
                Bytes* rgb) {
  DecodedImage image;
  int status = format.decode(path.c_str(), &image);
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

// stb_image's stored RGBA picture of a corpus file, where Pillow refused it and stb decoded it.
// False, the test failing, when nothing of stb's is stored for the file; *shown false where stb
// refused it.
bool StbPicture(const std::string& path, const Bytes& file, bool* shown, int* width, int* height,
                Bytes* rgba) {
  StoredPicture stb;
  std::string error;
  bool found = FindStoredPicture(CorpusKey(path), file, "stb.rgba", &stb, &error);
  EXPECT_TRUE(found) << error;
  *shown = found && stb.Shown();
  if (!*shown) return found;
  int depth = 0;
  bool read = ReadStoredPam(stb.picture, width, height, &depth, rgba) && depth == 4;
  EXPECT_TRUE(read) << path << ": no stored picture of stb's at '" << stb.picture << "'";
  return read;
}

Bytes DropAlphaBytes(const Bytes& rgba) {
  Bytes rgb;
  for (size_t i = 0; i + 4 <= rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i] + 3);
  return rgb;
}

class DecodeCorpusTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecodeCorpusTest, ShowsWhatPillowShows) {
  std::string corpus = GetCorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "shared corpus not found at " IMAGEFILES_CORPUS_DIR;
  const FormatCase& format = GetParam();
  ScratchDir scratch;
  int files = 0, decoded = 0, pillowDecodes = 0, required = 0, asReference = 0, stbCompared = 0;
  for (const std::string& path : CorpusFiles(corpus, format)) {
    ++files;
    int width = 0, height = 0;
    Bytes ours;
    bool shown = DecodeOurs(path, format, &width, &height, &ours);
    decoded += shown;
    ReferenceDecode reference;
    std::string error;
    ReferenceStatus status = FindReference(path, scratch.path, &reference, &error);
    ASSERT_NE(status, kReferenceMissing) << path << ": " << error;
    bool byPillow = status == kReferenceShown;
    pillowDecodes += byPillow;
    if (byPillow && !IsClassedBad(path)) {
      ++required;
      int rw = 0, rh = 0;
      Bytes ofCopy;
      ASSERT_TRUE(DecodeOurs(reference.file, format, &rw, &rh, &ofCopy)) << path << " not shown";
      EXPECT_EQ(rw, reference.width) << path;
      EXPECT_EQ(rh, reference.height) << path;
      bool same = Sha256Hex(ofCopy) == reference.sha256;
      EXPECT_TRUE(same) << path << ": not as " << reference.decoder << " showed it";
      asReference += same;
      continue;
    }
    if (!shown || byPillow) continue;
    bool byStb = false;
    int sw = 0, sh = 0;
    Bytes stbRgba;
    if (!StbPicture(path, ReadWholeFile(path), &byStb, &sw, &sh, &stbRgba) || !byStb) continue;
    ++stbCompared;
    EXPECT_EQ(sw, width) << path;
    EXPECT_EQ(sh, height) << path;
    EXPECT_LE(LargestDifference(ours, DropAlphaBytes(stbRgba)), 2)
        << path << ": not as stb_image showed it";
  }
  std::printf(
      "%s: %d files; %d decoded here, %d by Pillow; %d of the %d Pillow decodes outside "
      "the bad class as the reference shows them; %d more compared with stb_image\n",
      format.title, files, decoded, pillowDecodes, asReference, required, stbCompared);
  EXPECT_GT(required, 10) << "is the corpus complete?";
  RecordProperty("files", files);
  RecordProperty("decoded", decoded);
  RecordProperty("pillow", pillowDecodes);
}

// A decode with `flags`, by path or from memory, top row first.
struct Picture {
  int status = -1;
  int width = 0;
  int height = 0;
  Bytes pixels;
};

Picture DecodeWithFlags(const std::string& path, const Bytes* memory, unsigned flags) {
  Picture picture;
  DecodedImage image;
  picture.status = memory ? DecodeImageMemory(memory->data(), memory->size(), flags, &image)
                          : DecodeImage(path.c_str(), flags, &image);
  if (picture.status != kDecodeOk) return picture;
  picture.width = image.width;
  picture.height = image.height;
  size_t rowBytes = size_t{flags & kDecodeRgba ? 4u : 3u} * image.width;
  picture.pixels = FlipRows(Bytes(image.pixels, image.pixels + rowBytes * image.height), rowBytes);
  free(image.pixels);
  return picture;
}

// The red, green, blue of RGBA pixels, and whether every alpha is 255.
Bytes DropAlpha(const Bytes& rgba, bool* opaque) {
  Bytes rgb;
  *opaque = true;
  for (size_t i = 0; i + 4 <= rgba.size(); i += 4) {
    rgb.insert(rgb.end(), &rgba[i], &rgba[i] + 3);
    *opaque = *opaque && rgba[i + 3] == 255;
  }
  return rgb;
}

bool EndsWith(const std::string& path, const char* end) {
  size_t length = strlen(end);
  return path.size() >= length && path.compare(path.size() - length, length, end) == 0;
}

TEST_P(DecodeCorpusTest, DecodesAlikeEveryWayWithTheAlphaItDeclares) {
  std::string corpus = GetCorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "shared corpus not found at " IMAGEFILES_CORPUS_DIR;
  const FormatCase& format = GetParam();
  unsigned own = format.onlyFlag;
  // Pillow reads this file's 16-bit pixels without their alpha mask; stb reads the mask.
  const char* kAlphaPillowDrops = "/q/rgba16-5551.bmp";
  int decoded = 0, pillowAlpha = 0, pillowOpaque = 0, stbAlpha = 0;
  for (const std::string& path : CorpusFiles(corpus, format)) {
    const Bytes file = ReadWholeFile(path);
    Picture rgb = DecodeWithFlags(path, nullptr, own);
    Picture rgba;
    for (unsigned flags : {own, 0u, own | kDecodeRgba, unsigned{kDecodeRgba}}) {
      for (const Bytes* memory : {static_cast<const Bytes*>(nullptr), &file}) {
        Picture other = DecodeWithFlags(path, memory, flags);
        std::string way =
            path + (memory ? " from memory" : " by path") + ", flags " + std::to_string(flags);
        // Told from the bytes, a file that is neither format says so.
        bool neither = rgb.status == kDecodeNotBmp || rgb.status == kDecodeNotTga;
        int expected = !(flags & own) && neither ? int{kDecodeUnknownFormat} : rgb.status;
        ASSERT_EQ(other.status, expected) << way << ": " << GetDecodeStatusText(other.status);
        if (rgb.status != kDecodeOk) continue;
        bool opaque = true;
        EXPECT_EQ(flags & kDecodeRgba ? DropAlpha(other.pixels, &opaque) : other.pixels, rgb.pixels)
            << way;
        if (flags & kDecodeRgba) rgba = other;
      }
    }
    if (rgb.status != kDecodeOk) continue;
    ++decoded;
    bool opaque = true;
    DropAlpha(rgba.pixels, &opaque);
    StoredPicture pillow;
    std::string error;
    ASSERT_TRUE(FindStoredPicture(CorpusKey(path), file, "pillow.rgba", &pillow, &error)) << error;
    if (pillow.Shown()) {
      if (IsClassedBad(path)) continue;
      if (pillow.alpha) {
        // Only alpha is compared: the colours of run-length files are ImageMagick's to judge.
        ++pillowAlpha;
        ASSERT_EQ(pillow.width, rgba.width) << path;
        ASSERT_EQ(pillow.height, rgba.height) << path;
        Bytes alphaBytes;
        for (size_t i = 3; i < rgba.pixels.size(); i += 4) alphaBytes.push_back(rgba.pixels[i]);
        EXPECT_EQ(Sha256Hex(alphaBytes), pillow.alphaSha256)
            << path << ": not the alpha " << pillow.decoder << " showed";
      } else if (EndsWith(path, kAlphaPillowDrops)) {
        EXPECT_FALSE(opaque) << path << ": its alpha mask is not read";
      } else {
        ++pillowOpaque;
        EXPECT_TRUE(opaque) << path << ": alpha where " << pillow.decoder << " saw none";
      }
      continue;
    }
    if (IsClassedBad(path)) continue;
    bool byStb = false;
    int sw = 0, sh = 0;
    Bytes stbRgba;
    if (!StbPicture(path, file, &byStb, &sw, &sh, &stbRgba) || !byStb) continue;
    ++stbAlpha;
    EXPECT_EQ(sw, rgba.width) << path;
    EXPECT_EQ(sh, rgba.height) << path;
    EXPECT_LE(LargestDifference(rgba.pixels, stbRgba), 2) << path << ": not as stb_image showed it";
  }
  std::printf(
      "%s: %d files decoded alike every way; alpha as Pillow's in %d with alpha and %d without, "
      "as stb's in %d that Pillow refused\n",
      format.title, decoded, pillowAlpha, pillowOpaque, stbAlpha);
  EXPECT_GT(pillowAlpha, 0) << "is the corpus complete?";
}

// The suite's RLE24 file holds the picture of its 8-bit palette file, and its 64-bit file the
// picture and alpha of its first 32-bit alpha file, up to the rounding of 8-bit sRGB levels.
TEST(DecodeCorpusTwinsTest, NewKindsShowAsTheirTwins) {
  std::string corpus = GetCorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "shared corpus not found at " IMAGEFILES_CORPUS_DIR;
  struct Twin {
    const char* file;
    const char* twin;
    bool rgba;
    int tolerance;
  };
  const Twin kTwins[] = {{"q/rgb24rle24.bmp", "g/pal8.bmp", false, 0},
                         {"q/rgba64.bmp", "q/rgba32-1.bmp", true, 1}};
  for (const Twin& t : kTwins) {
    std::string path = corpus + "/bmpsuite/" + t.file;
    unsigned rgba = t.rgba ? kDecodeRgba : 0;
    Picture ours = DecodeWithFlags(path, nullptr, kDecodeOnlyBmp | rgba);
    ASSERT_EQ(ours.status, kDecodeOk) << t.file << ": " << GetDecodeStatusText(ours.status);
    // Our decode of the twin, which must be Pillow's stored picture of it.
    std::string twinPath = corpus + "/bmpsuite/" + t.twin;
    Picture twin = DecodeWithFlags(twinPath, nullptr, kDecodeOnlyBmp | rgba);
    ASSERT_EQ(twin.status, kDecodeOk) << t.twin << ": " << GetDecodeStatusText(twin.status);
    StoredPicture pillow;
    std::string error;
    ASSERT_TRUE(FindStoredPicture(CorpusKey(twinPath), ReadWholeFile(twinPath),
                                  t.rgba ? "pillow.rgba" : "pillow.rgb", &pillow, &error))
        << error;
    ASSERT_TRUE(pillow.Shown()) << t.twin << ": refused by " << pillow.decoder;
    EXPECT_EQ(Sha256Hex(twin.pixels), pillow.sha256)
        << t.twin << ": not as " << pillow.decoder << " showed it";
    EXPECT_EQ(ours.width, pillow.width) << t.file;
    EXPECT_EQ(ours.height, pillow.height) << t.file;
    ASSERT_EQ(ours.pixels.size(), twin.pixels.size()) << t.file;
    EXPECT_LE(LargestDifference(ours.pixels, twin.pixels), t.tolerance)
        << t.file << " against " << pillow.decoder << "'s decode of " << t.twin;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeCorpusTest, ::testing::ValuesIn(kFormats),
                         NameFormatCapitalised);

}  // namespace
