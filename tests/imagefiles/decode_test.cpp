// SPDX-License-Identifier: Zlib
// DecodeBmp and DecodeTga: the fixture table of every kind against the picture each fixture was
// made from and against Pillow's decode of the same file; files cut short; and a table of files
// that cannot be shown, each with the reason a decode gives.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "decode_fixtures.h"
#include "imagefiles.h"
#include "test_support.h"

namespace {

// A decode of a file, freed at the end of scope.
struct Decoded {
  int status = -1;
  DecodedImage image = {-1, -1, nullptr};
  ~Decoded() { free(image.pixels); }
  Bytes Pixels() const {
    return Bytes(image.pixels, image.pixels + size_t{3} * image.width * image.height);
  }
};

void Decode(const std::string& path, bool targa, Decoded* decoded) {
  decoded->status =
      targa ? DecodeTga(path.c_str(), &decoded->image) : DecodeBmp(path.c_str(), &decoded->image);
}

// Where two pictures of the same size first differ, or empty when they do not.
std::string FirstDifference(const Bytes& got, const Bytes& want, int width) {
  if (got.size() != want.size()) {
    return std::to_string(got.size()) + " bytes, not " + std::to_string(want.size());
  }
  for (size_t i = 0; i < got.size(); i += 3) {
    if (std::memcmp(&got[i], &want[i], 3) != 0) {
      size_t pixel = i / 3;
      return "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) +
             ") from the bottom is " + std::to_string(got[i]) + " " + std::to_string(got[i + 1]) +
             " " + std::to_string(got[i + 2]) + ", not " + std::to_string(want[i]) + " " +
             std::to_string(want[i + 1]) + " " + std::to_string(want[i + 2]);
    }
  }
  return "";
}

class DecodeFixtureTest : public ::testing::TestWithParam<DecodeFixture> {
 protected:
  std::string Write(const Bytes& file) {
    std::string path = dir_.Path(GetParam().targa ? "in.tga" : "in.bmp");
    EXPECT_TRUE(WriteWholeFile(path, file));
    return path;
  }
  ScratchDir dir_;
};

// Our decode is the fixture's picture; Pillow's is too, wherever Pillow reads the kind as the
// format describes it.
TEST_P(DecodeFixtureTest, GivesThePictureAsPillowDoes) {
  const DecodeFixture& f = GetParam();
  std::string path = Write(f.file);
  Decoded ours;
  Decode(path, f.targa, &ours);
  ASSERT_EQ(ours.status, kDecodeOk) << GetDecodeStatusText(ours.status);
  ASSERT_EQ(ours.image.width, f.width);
  ASSERT_EQ(ours.image.height, f.height);
  EXPECT_EQ(FirstDifference(ours.Pixels(), f.picture, f.width), "");

  int width = 0, height = 0;
  Bytes pillow;
  std::string error;
  bool decoded = DecodeWithPillow(path, &width, &height, &pillow, &error);
  if (!decoded && error.find("not installed") != std::string::npos) GTEST_SKIP() << error;
  if (!f.pillowAgrees) {
    // Not required either way; said so that a Pillow that has changed shows.
    bool same = decoded && FlipRows(pillow, size_t{3} * width) == f.picture;
    if (same) std::printf("%s: Pillow now decodes it as the format says\n", f.name.c_str());
    return;
  }
  ASSERT_TRUE(decoded) << error;
  ASSERT_EQ(width, f.width);
  ASSERT_EQ(height, f.height);
  EXPECT_EQ(FirstDifference(FlipRows(pillow, size_t{3} * width), f.picture, f.width), "")
      << "Pillow's decode";
}

// Cut anywhere inside its headers or pixels, a file gives no picture; what comes after them may
// go.
TEST_P(DecodeFixtureTest, CutShortGivesNoPicture) {
  const DecodeFixture& f = GetParam();
  size_t needed = f.file.size() - f.unneededTail;
  for (size_t length : {size_t{0}, size_t{17}, size_t{30}, needed / 2, needed - 1}) {
    Decoded cut;
    Decode(Write(Bytes(f.file.begin(), f.file.begin() + length)), f.targa, &cut);
    EXPECT_NE(cut.status, kDecodeOk) << length << " bytes";
    EXPECT_EQ(cut.image.pixels, nullptr);
    EXPECT_EQ(cut.image.width, 0);
    EXPECT_EQ(cut.image.height, 0);
    if (length == needed - 1) {
      EXPECT_EQ(cut.status, kDecodeTruncated) << GetDecodeStatusText(cut.status);
    }
  }
  Decoded whole;
  Decode(Write(Bytes(f.file.begin(), f.file.begin() + needed)), f.targa, &whole);
  ASSERT_EQ(whole.status, kDecodeOk);
  EXPECT_EQ(whole.Pixels(), f.picture);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DecodeFixtureTest, ::testing::ValuesIn(MakeDecodeFixtures()),
                         [](const ::testing::TestParamInfo<DecodeFixture>& info) {
                           return info.param.name;
                         });

// A fixture's file with some of its bytes changed.
Bytes Patched(const std::string& fixture, std::initializer_list<std::pair<size_t, uint32_t>> le32,
              std::initializer_list<std::pair<size_t, uint32_t>> le16 = {},
              std::initializer_list<std::pair<size_t, uint8_t>> bytes = {}) {
  Bytes file = GetDecodeFixture(fixture).file;
  for (auto [at, value] : le32) PutLe32(&file, at, value);
  for (auto [at, value] : le16) PutLe16(&file, at, static_cast<uint16_t>(value));
  for (auto [at, value] : bytes) file[at] = value;
  return file;
}

// The first `length` bytes of a fixture's file.
Bytes Cut(const std::string& fixture, size_t length) {
  Bytes file = GetDecodeFixture(fixture).file;
  file.resize(length);
  return file;
}

struct Unshowable {
  const char* name;
  bool targa;
  Bytes file;
  int status;
};

void PrintTo(const Unshowable& c, std::ostream* out) { *out << c.name; }

// BMP offsets: biSize 14, biWidth 18, biHeight 22, biBitCount 28, biCompression 30.
// Targa offsets: colour-map type 1, image type 2, map entry size 7, width 12, height 16 = depth.
std::vector<Unshowable> UnshowableFiles() {
  const Bytes kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                      'R',  0,   0,   0,   1,    0,    0,    0,    1, 8, 2, 0,  0,   0,   0};
  const Bytes kHuge = Patched("Bmp24Bit", {{18, 0x7FFFFFFF}, {22, 0x7FFFFFFF}});
  return {
      {"EmptyBmp", false, {}, kDecodeNotBmp},
      {"TargaAsBmp", false, GetDecodeFixture("Tga24BitTopLeft").file, kDecodeNotBmp},
      {"PngAsBmp", false, kPng, kDecodeNotBmp},
      {"BmpHeaderCut", false, Cut("Bmp24Bit", 40), kDecodeTruncated},
      {"BmpEmbeddedJpeg", false, Patched("Bmp24Bit", {{30, 4}}, {{28, 0}}), kDecodeBmpJpeg},
      {"BmpEmbeddedPng", false, Patched("Bmp24Bit", {{30, 5}}, {{28, 0}}), kDecodeBmpPng},
      {"BmpUnknownCompression", false, Patched("Bmp24Bit", {{30, 7}}), kDecodeBmpCompression},
      {"BmpOs2Huffman", false, Patched("Bmp8BitOs2Header64", {{30, 3}}, {{28, 1}}),
       kDecodeBmpHuffman},
      {"BmpOs2Rle24", false, Patched("Bmp8BitOs2Header64", {{30, 4}}, {{28, 24}}), kDecodeBmpRle24},
      {"BmpZeroBits", false, Patched("Bmp24Bit", {}, {{28, 0}}), kDecodeBmpDepth},
      {"Bmp30000Bits", false, Patched("Bmp24Bit", {}, {{28, 30000}}), kDecodeBmpDepth},
      {"Bmp64Bits", false, Patched("Bmp24Bit", {}, {{28, 64}}), kDecodeBmpDepth},
      {"BmpBitfieldsOn8Bits", false, Patched("Bmp8Bit", {{30, 3}}), kDecodeBmpDepth},
      {"BmpRle8On4Bits", false, Patched("BmpRle4", {{30, 1}}), kDecodeBmpRleDepth},
      {"BmpHeaderSize11", false, Patched("Bmp24Bit", {{14, 11}}), kDecodeBmpHeaderSize},
      {"BmpHeaderSize200", false, Patched("Bmp24Bit", {{14, 200}}), kDecodeBmpHeaderSize},
      {"BmpMasksWithGaps", false, Patched("Bmp16Bit565", {{54, 0xF0F0}}), kDecodeBmpMasks},
      {"BmpMaskPastThePixel", false, Patched("Bmp16Bit565", {{54, 0x1F0000}}), kDecodeBmpMasks},
      {"BmpNegativeWidth", false, Patched("Bmp24Bit", {{18, 0xFFFFFFF3}}), kDecodeBadSize},
      {"BmpHeightMinimum", false, Patched("Bmp24Bit", {{22, 0x80000000}}), kDecodeBadSize},
      {"BmpZeroWidth", false, Patched("Bmp24Bit", {{18, 0}}), kDecodeEmpty},
      {"BmpZeroHeight", false, Patched("Bmp24Bit", {{22, 0}}), kDecodeEmpty},
      {"BmpHugeSizes", false, kHuge, kDecodeBadSize},
      {"BmpPixelsPastTheEnd", false, Patched("Bmp24Bit", {{10, 100000}}), kDecodeTruncated},
      {"BmpRleClaimsGigapixels", false, Patched("BmpRle8", {{18, 60000}, {22, 60000}}),
       kDecodeBadSize},
      {"BmpFourHeightsOfRows", false, Patched("Bmp24Bit", {{22, 4 * 7}}), kDecodeTruncated},
      {"EmptyTga", true, {}, kDecodeNotTga},
      {"BmpAsTarga", true, GetDecodeFixture("Bmp24Bit").file, kDecodeNotTga},
      {"PngAsTarga", true, kPng, kDecodeNotTga},
      {"TgaHeaderCut", true, Cut("Tga16Bit", 10), kDecodeTruncated},
      {"TgaUnknownType", true, Patched("Tga16Bit", {}, {}, {{2, 5}}), kDecodeNotTga},
      {"TgaColourMapType2", true, Patched("Tga16Bit", {}, {}, {{1, 2}}), kDecodeNotTga},
      {"TgaHuffman", true, Patched("Tga16Bit", {}, {}, {{2, 32}}), kDecodeTgaType},
      {"TgaNoImage", true, Patched("Tga16Bit", {}, {}, {{2, 0}}), kDecodeEmpty},
      {"TgaTrueColour8Bits", true, Patched("Tga16Bit", {}, {}, {{16, 8}}), kDecodeTgaDepth},
      {"TgaGrey24Bits", true, Patched("TgaGrey8", {}, {}, {{16, 24}}), kDecodeTgaDepth},
      {"TgaMapped24BitIndices", true, Patched("TgaMapped", {}, {}, {{16, 24}}), kDecodeTgaDepth},
      {"TgaMappedWithoutMap", true, Patched("Tga16Bit", {}, {}, {{2, 1}, {16, 8}}),
       kDecodeTgaColourMap},
      {"TgaMapEntries8Bits", true, Patched("TgaMapped", {}, {}, {{7, 8}}), kDecodeTgaColourMap},
      {"TgaZeroWidth", true, Patched("Tga16Bit", {}, {{12, 0}}), kDecodeEmpty},
      {"TgaRleClaimsGigapixels", true, Patched("TgaRle24", {}, {{12, 65535}, {14, 65535}}),
       kDecodeBadSize},
      {"TgaRunsEndEarly", true, Patched("TgaRle24", {}, {{14, 9}}), kDecodeTruncated},
  };
}

class UnshowableFileTest : public ::testing::TestWithParam<Unshowable> {};

TEST_P(UnshowableFileTest, GivesItsReasonAndNoPicture) {
  const Unshowable& c = GetParam();
  ScratchDir dir;
  std::string path = dir.Path("file");
  ASSERT_TRUE(WriteWholeFile(path, c.file));
  Decoded decoded;
  Decode(path, c.targa, &decoded);
  EXPECT_EQ(decoded.status, c.status) << GetDecodeStatusText(decoded.status);
  EXPECT_EQ(decoded.image.pixels, nullptr);
  EXPECT_EQ(decoded.image.width, 0);
  EXPECT_EQ(decoded.image.height, 0);
  EXPECT_STRNE(GetDecodeStatusText(decoded.status), GetDecodeStatusText(kDecodeOk));
}

INSTANTIATE_TEST_SUITE_P(Files, UnshowableFileTest, ::testing::ValuesIn(UnshowableFiles()),
                         [](const ::testing::TestParamInfo<Unshowable>& info) {
                           return info.param.name;
                         });

TEST(DecodeTest, NamesWhatIsNotAFile) {
  ScratchDir dir;
  for (bool targa : {false, true}) {
    Decoded missing, directory;
    Decode(dir.Path("missing"), targa, &missing);
    EXPECT_EQ(missing.status, kDecodeMissing);
    EXPECT_STREQ(GetDecodeStatusText(missing.status), "no such file");
    Decode(dir.Path("missing/below"), targa, &missing);
    EXPECT_EQ(missing.status, kDecodeMissing);
    Decode(dir.path, targa, &directory);
    EXPECT_EQ(directory.status, kDecodeNotRegular);
    EXPECT_EQ(directory.image.pixels, nullptr);
  }
}

// Every refusal reaches the user in words: each status up to the last one with a text of its own
// has one, different from every other and from the text for a value that is no status.
TEST(DecodeTest, EveryStatusHasATextOfItsOwn) {
  const std::string unknown = GetDecodeStatusText(-1);
  int last = 0;
  for (int status = 1; status < 256; ++status) {
    if (GetDecodeStatusText(status) != unknown) last = status;
  }
  EXPECT_GE(last, kDecodeTgaColourMap);
  std::set<std::string> texts = {unknown};
  for (int status = kDecodeOk; status <= last; ++status) {
    EXPECT_TRUE(texts.insert(GetDecodeStatusText(status)).second)
        << "status " << status << ": '" << GetDecodeStatusText(status) << "'";
  }
  EXPECT_STREQ(GetDecodeStatusText(kDecodeChanged), "rewritten while it was read");
}

TEST(DecodeTest, EmbeddedPngIsNamedSo) {
  EXPECT_STREQ(GetDecodeStatusText(kDecodeBmpPng), "BMP with embedded PNG");
  EXPECT_STREQ(GetDecodeStatusText(kDecodeTruncated), "truncated");
}

}  // namespace
