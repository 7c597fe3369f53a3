// SPDX-License-Identifier: Zlib
// What the BMP and Targa writers and readers share, run for both formats: a whole window's
// capture, a round trip of many sizes, empty images, and writes that must fail. And the tests'
// own encoder (image_encoder.h) byte for byte: against the writers, and against files of other
// kinds laid out here by hand, which Pillow reads as their pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagefiles.h"
#include "test_support.h"

namespace {

class FormatTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  const FormatCase& format() const { return GetParam(); }
  std::string PathOf(const std::string& stem) const {
    return dir_.Path(stem + "." + format().name);
  }
  ScratchDir dir_;
};

// The caller's block is left blue, green, red, and is what the file holds after the headers;
// reading the file back gives the picture as it was.
TEST_P(FormatTest, Writes800x600AndLeavesTheBlockAsTheFileHoldsIt) {
  Bytes pixels = MakePicture(800, 600);
  pixels[0] = 10, pixels[1] = 20, pixels[2] = 30;
  Bytes original = pixels;
  std::string path = PathOf("writeout");
  ASSERT_EQ(format().write(path.c_str(), 800, 600, pixels.data()), 1);
  Bytes file = ReadWholeFile(path);
  ASSERT_EQ(file.size(), format().headerBytes + 1440000u);
  EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 3), (Bytes{30, 20, 10}));
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), file.begin() + format().headerBytes));
  SwapRedBlue(pixels.data(), pixels.size(), 3);
  EXPECT_EQ(pixels, original);

  ReadBack back;
  ASSERT_TRUE(format().read(path, &back));
  EXPECT_EQ(back.width, 800);
  EXPECT_EQ(back.height, 600);
  EXPECT_EQ(back.pixels, original);
}

// Rows needing 0, 1, 2 and 3 bytes of padding in a BMP file, rows of one pixel, columns of one
// pixel, and a negative (top-down) height where the format has one.
TEST_P(FormatTest, RoundTripsATableOfSizes) {
  std::vector<std::pair<int, int>> sizes = {{1, 1},   {2, 3},   {3, 5},   {4, 4},     {5, 2},
                                            {31, 17}, {640, 1}, {1, 480}, {255, 255}, {3, 1},
                                            {1, 3},   {13, 7},  {255, 2}, {2, 300},   {1023, 5}};
  if (format().negativeHeightIsTopDown) sizes.push_back({7, -3});
  for (auto [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    int rows = std::abs(height);
    Bytes pixels = MakePicture(width, rows);
    Bytes original = pixels;
    std::string path = PathOf("round");
    ASSERT_EQ(format().write(path.c_str(), width, height, pixels.data()), 1);
    EXPECT_EQ(ReadWholeFile(path).size(), FileBytes(format(), width, height));
    ReadBack back;
    ASSERT_TRUE(format().read(path, &back));
    EXPECT_EQ(back.width, width);
    EXPECT_EQ(back.height, height);
    EXPECT_EQ(back.pixels, BlockOf(format(), original, width, rows));
  }
}

// The readers take the pixels straight from the file into the block, a few megabytes a read:
// pixels that end at the file's last byte read whole, in one read or in several, and a file one
// byte shorter is refused.
TEST_P(FormatTest, PixelsEndingAtTheFileEndReadWholeAndOneByteLessIsRefused) {
  for (auto [width, height] : {std::pair{3, 2}, std::pair{1001, 1000}, std::pair{2048, 1100}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    Bytes pixels = MakePicture(width, height);
    Bytes original = pixels;
    std::string path = PathOf("exact");
    ASSERT_EQ(format().write(path.c_str(), width, height, pixels.data()), 1);
    Bytes file = ReadWholeFile(path);
    ASSERT_EQ(file.size(), FileBytes(format(), width, height));
    ReadBack back;
    ASSERT_TRUE(format().read(path, &back));
    EXPECT_EQ(back.pixels, BlockOf(format(), original, width, height));
    file.pop_back();
    ASSERT_TRUE(WriteWholeFile(path, file));
    EXPECT_FALSE(format().read(path, &back));
  }
}

TEST_P(FormatTest, ZeroWidthOrHeightWritesHeadersOnlyAndTouchesNoPixel) {
  for (auto [width, height] :
       {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}, std::pair{0, 4}, std::pair{4, 0}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    unsigned char pixels[3] = {10, 20, 30};
    std::string path = PathOf("empty");
    ASSERT_EQ(format().write(path.c_str(), width, height, pixels), 1);
    EXPECT_EQ(Bytes(pixels, pixels + 3), (Bytes{10, 20, 30}));
    EXPECT_EQ(ReadWholeFile(path).size(), format().headerBytes);
    ReadBack back;
    ASSERT_TRUE(format().read(path, &back));
    EXPECT_TRUE(back.block) << "an empty image still gets a block";
    EXPECT_EQ(back.width, width);
    EXPECT_EQ(back.height, height);
    EXPECT_TRUE(back.pixels.empty());
  }
}

TEST_P(FormatTest, UnwritablePathOrRefusedSizeGivesZeroAndLeavesBlockAsItWas) {
  const Bytes kPixels = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  Bytes pixels = kPixels;
  std::string path = dir_.Path("no/such/dir/out") + "." + format().name;
  EXPECT_EQ(format().write(path.c_str(), 2, 2, pixels.data()), 0);
  EXPECT_EQ(pixels, kPixels);
  EXPECT_FALSE(FileExists(path));
  for (auto [width, height] : format().refusedSizes) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    std::string refused = PathOf("refused");
    EXPECT_EQ(format().write(refused.c_str(), width, height, pixels.data()), 0);
    EXPECT_EQ(pixels, kPixels);
    EXPECT_FALSE(FileExists(refused));
  }
}

// The tests' encoder, which makes the files of the decoder, end-to-end and fuzz tests and of the
// benchmark, makes of a picture the very file the writer makes (whose headers the header tests
// check field by field): rows needing every padding, empty pictures, a negative height where the
// format has one, and a whole window's capture.
TEST_P(FormatTest, TestEncoderMakesTheFileTheWriterMakes) {
  std::vector<std::pair<int, int>> sizes = {{1, 1},  {2, 3}, {3, 5}, {4, 4},
                                            {13, 7}, {0, 4}, {5, 0}, {800, 600}};
  if (format().negativeHeightIsTopDown) sizes.push_back({7, -3});
  for (auto [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    Bytes pixels = MakePicture(width, std::abs(height));
    Bytes encoded = format().encode(width, height, pixels);
    pixels.resize(pixels.size() + 3);  // a block to hand over for an empty picture too
    std::string path = PathOf("written");
    ASSERT_EQ(format().write(path.c_str(), width, height, pixels.data()), 1);
    Bytes written = ReadWholeFile(path);
    ASSERT_EQ(encoded.size(), written.size());
    EXPECT_TRUE(encoded == written)
        << "first difference at byte "
        << std::mismatch(encoded.begin(), encoded.end(), written.begin()).first - encoded.begin();
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// A file from the tests' encoder, the bytes the format lays out for it, and what Pillow shows of
// it: width x height packed red, green, blue rows, top row first (empty where Pillow refuses the
// kind).
struct EncodedFile {
  const char* name;
  const FormatCase* format;
  Bytes encoded;
  Bytes expected;
  int width;
  int height;
  Bytes shown;
};

std::vector<EncodedFile> EncodedFiles() {
  std::vector<EncodedFile> files;
  // Palette colours as 0xRRGGBB, and as Pillow shows them.
  const uint32_t kDark = 0x112233, kLight = 0xAABBCC;
  const Bytes kDarkRgb = {0x11, 0x22, 0x33}, kLightRgb = {0xAA, 0xBB, 0xCC};
  auto rows = [](std::initializer_list<Bytes> pixels) {
    Bytes rgb;
    for (const Bytes& p : pixels) rgb.insert(rgb.end(), p.begin(), p.end());
    return rgb;
  };

  // OS/2 core header: 16-bit sizes, 3-byte palette entries; 1-bit rows, first pixel in the top
  // bit, padded to 4 bytes.
  BmpLayout core;
  core.infoSize = 12;
  core.bits = 1;
  core.palette = {kDark, kLight};
  files.push_back(
      {"BmpCoreHeader1Bit",
       &kBmpFormat,
       EncodeBmpPicture(core, 3, 2, {1, 0, 1, 0, 1, 1}),
       {'B',  'M',  40,   0,    0,    0,    0,    0,   0, 0, 32, 0, 0, 0,  // size, offset
        12,   0,    0,    0,    3,    0,    2,    0,   1, 0, 1,  0,  // size, width, height, bits
        0x33, 0x22, 0x11, 0xCC, 0xBB, 0xAA,                          // blue, green, red
        0xA0, 0x5A, 0x5A, 0x5A, 0x60, 0x5A, 0x5A, 0x5A},
       3,
       2,
       rows({kDarkRgb, kLightRgb, kLightRgb, kLightRgb, kDarkRgb, kLightRgb})});

  // A 108-byte header holding its 5-6-5 masks, top down: a negative height, the top row first.
  BmpLayout v4;
  v4.infoSize = 108;
  v4.bits = 16;
  v4.compression = 3;
  v4.masks = {0xF800, 0x07E0, 0x001F};
  v4.topDown = true;
  Bytes v4Bytes = {
      'B',  'M',  130, 0, 0,    0,    0, 0, 0,    0,    122,  0,    0, 0,  // size, offset
      108,  0,    0,   0, 2,    0,    0, 0, 0xFE, 0xFF, 0xFF, 0xFF,        // size, width, height
      1,    0,    16,  0, 3,    0,    0, 0, 8,    0,    0,    0,   // planes, bits, BI_BITFIELDS
      0x13, 0x0B, 0,   0, 0x13, 0x0B, 0, 0,                        // 2835 pixels a metre
      0,    0,    0,   0, 0,    0,    0, 0,                        // colours used, important
      0,    0xF8, 0,   0, 0xE0, 0x07, 0, 0, 0x1F, 0,    0,    0};  // red, green, blue masks
  v4Bytes.insert(v4Bytes.end(), 56, 0);  // no alpha mask, colour space, end points or gamma
  v4Bytes.insert(v4Bytes.end(), {0x1F, 0x00, 0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07});
  files.push_back({"BmpV4Header565TopDown", &kBmpFormat,
                   EncodeBmpPicture(v4, 2, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF}), v4Bytes, 2, 2,
                   rows({{0, 0, 255}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}})});

  // A 40-byte header with no resolution and no biSizeImage, a palette entry with its fourth
  // byte set, and rows padded with a byte of the caller's.
  BmpLayout info;
  info.bits = 8;
  info.palette = {0x102030, 0xFF405060};
  info.clrUsed = 2;
  info.sizeImage = 0;
  info.pixelsPerMetre = 0;
  files.push_back(
      {"BmpInfoHeader8BitPalette",
       &kBmpFormat,
       EncodeBmp(info, 2, 1, StoreBmpRows({1, 0}, 2, 1, 8, false, 0xA5)),
       {'B',  'M',  66,   0,   0,    0,    0,    0,    0, 0, 62, 0, 0, 0,  // size, offset
        40,   0,    0,    0,   2,    0,    0,    0,    1, 0, 0,  0,        // size, width, height
        1,    0,    8,    0,   0,    0,    0,    0,    0, 0, 0,  0,  // planes, bits, BI_RGB, size
        0,    0,    0,    0,   0,    0,    0,    0,    2, 0, 0,  0, 0, 0,
        0,    0,                                        // resolution, colours used
        0x30, 0x20, 0x10, 0,   0x60, 0x50, 0x40, 0xFF,  // blue, green, red, reserved
        1,    0,    0xA5, 0xA5},
       2,
       1,
       rows({{0x40, 0x50, 0x60}, {0x10, 0x20, 0x30}})});

  // BI_BITFIELDS behind a 40-byte header: the masks follow it; bits no mask covers hold junk.
  BmpLayout bitfields;
  bitfields.bits = 32;
  bitfields.compression = 3;
  bitfields.masks = {0xFF0000, 0x00FF00, 0x0000FF};
  files.push_back(
      {"BmpMasksAfterInfoHeader",
       &kBmpFormat,
       EncodeBmpPicture(bitfields, 1, 1, {0x77ABCDEF}),
       {'B',  'M',  70,   0,   0,    0,    0, 0, 0,    0, 66, 0, 0, 0,  // size, offset
        40,   0,    0,    0,   1,    0,    0, 0, 1,    0, 0,  0,        // size, width, height
        1,    0,    32,   0,   3,    0,    0, 0, 4,    0, 0,  0,  // planes, bits, BI_BITFIELDS
        0x13, 0x0B, 0,    0,   0x13, 0x0B, 0, 0,                  // 2835 pixels a metre
        0,    0,    0,    0,   0,    0,    0, 0,                  // colours used, important
        0,    0,    0xFF, 0,   0,    0xFF, 0, 0, 0xFF, 0, 0,  0,  // red, green, blue masks
        0xEF, 0xCD, 0xAB, 0x77},
       1,
       1,
       {0xAB, 0xCD, 0xEF}});

  // Colour-mapped, run-length encoded, top left: an image ID, a map from entry 1, and each row's
  // packets of its own, runs as run packets and single pixels as raw ones.
  TgaLayout mapped;
  mapped.type = 9;
  mapped.bits = 8;
  mapped.id = "ab";
  mapped.map = true;
  mapped.mapFirst = 1;
  mapped.mapBits = 24;
  mapped.mapEntries = {0x33, 0x22, 0x11, 0xCC, 0xBB, 0xAA};
  mapped.descriptor = kTgaTopLeft;
  files.push_back(
      {"TgaMappedRleTopLeft",
       &kTgaFormat,
       EncodeTga(mapped, 3, 2, {1, 1, 2, 2, 2, 2}),
       {2,    1,    9,    1,    0,    2,    0,    24,  // ID length, map, type, first, length, bits
        0,    0,    0,    0,    3,    0,    2,    0,
        8,    0x20,                                      // origin, width, height, depth, top left
        'a',  'b',  0x33, 0x22, 0x11, 0xCC, 0xBB, 0xAA,  // ID, map
        0x82, 2,    0x81, 1,    0x00, 2},                // top row, bottom row
       3,
       2,
       rows({kLightRgb, kLightRgb, kLightRgb, kDarkRgb, kDarkRgb, kLightRgb})});

  // Grey with alpha, right to left: each row stored from its right end.
  TgaLayout grey;
  grey.type = 3;
  grey.bits = 16;
  grey.descriptor = 8 | kTgaRightToLeft;
  files.push_back({"TgaGrey16RightToLeft",
                   &kTgaFormat,
                   EncodeTga(grey, 2, 1, {0x10, 0x80, 0x20, 0xFF}),
                   {0,    0,    3,    0,   0, 0, 0, 0,            // no ID, no map, grey
                    0,    0,    0,    0,   2, 0, 1, 0, 16, 0x18,  // 8 alpha bits, right to left
                    0x20, 0xFF, 0x10, 0x80},
                   2,
                   1,
                   rows({{0x10, 0x10, 0x10}, {0x20, 0x20, 0x20}})});

  // A run longer than a packet holds: 128 pixels, then the other 2.
  TgaLayout runs;
  runs.type = 11;
  runs.bits = 8;
  files.push_back({"TgaRunPast128Pixels",
                   &kTgaFormat,
                   EncodeTga(runs, 130, 1, Bytes(130, 0x42)),
                   {0,    0,    11,   0,   0,   0, 0, 0,        // grey, run-length encoded
                    0,    0,    0,    0,   130, 0, 1, 0, 8, 0,  // origin, width, height, depth
                    0xFF, 0x42, 0x81, 0x42},
                   130,
                   1,
                   Bytes(130 * 3, 0x42)});

  // Packets that run on from one row into the next, and bytes after the pixels.
  TgaLayout across;
  across.type = 10;
  across.packetsAcrossRows = true;
  across.trailer = {'e', 'n', 'd'};
  files.push_back({"TgaRleAcrossRowsWithTrailer",
                   &kTgaFormat,
                   EncodeTga(across, 2, 2, {1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5, 6}),
                   {0,    0, 10, 0, 0,    0, 0, 0,          // true colour, run-length encoded
                    0,    0, 0,  0, 2,    0, 2, 0, 24,  0,  // origin, width, height, depth
                    0x82, 1, 2,  3, 0x00, 4, 5, 6, 'e', 'n', 'd'},
                   2,
                   2,
                   {}});  // Pillow 9.4 refuses packets across row ends
  return files;
}

void PrintTo(const EncodedFile& f, std::ostream* out) { *out << f.name; }

class EncodedFileTest : public ::testing::TestWithParam<EncodedFile> {};

// The tests' encoder lays out each kind of file byte for byte as the format does, for kinds the
// writers do not make, and Pillow shows its files as the picture they were made of.
TEST_P(EncodedFileTest, HoldsTheBytesTheFormatLaysOut) {
  const EncodedFile& f = GetParam();
  ASSERT_EQ(f.encoded.size(), f.expected.size());
  auto differ = std::mismatch(f.encoded.begin(), f.encoded.end(), f.expected.begin());
  EXPECT_TRUE(differ.first == f.encoded.end())
      << "byte " << differ.first - f.encoded.begin() << " is " << int{*differ.first} << ", not "
      << int{*differ.second};
  if (f.shown.empty()) return;
  ScratchDir dir;
  std::string path = dir.Path(std::string("encoded") + f.format->extension);
  ASSERT_TRUE(WriteWholeFile(path, f.encoded));
  int width = 0, height = 0;
  Bytes rgb;
  std::string error;
  if (!DecodeWithPillow(path, &width, &height, &rgb, &error)) {
    if (error.find("not installed") != std::string::npos) GTEST_SKIP() << error;
    FAIL() << error;
  }
  EXPECT_EQ(width, f.width);
  EXPECT_EQ(height, f.height);
  EXPECT_EQ(rgb, f.shown) << "Pillow's decode";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EncodedFileTest, ::testing::ValuesIn(EncodedFiles()),
                         [](const ::testing::TestParamInfo<EncodedFile>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
