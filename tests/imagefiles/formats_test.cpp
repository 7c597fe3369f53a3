// SPDX-License-Identifier: Zlib
// What the BMP and Targa writers and readers share, run for both formats: a whole window's
// capture, a round trip of many sizes, empty images, and writes that must fail. And the tests'
// own encoder (image_encoder.h) byte for byte: against the writers, and against files of other
// kinds laid out by hand (encoded_files.h), which Pillow read as their pictures (as stored in
// tests/references).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoded_files.h"
#include "imagefiles.h"
#include "reference_decode.h"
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

class EncodedFileTest : public ::testing::TestWithParam<EncodedFile> {};

// The tests' encoder lays out each kind of file byte for byte as the format does, for kinds the
// writers do not make, and Pillow showed its files as the picture they were made of.
TEST_P(EncodedFileTest, HoldsTheBytesTheFormatLaysOut) {
  const EncodedFile& f = GetParam();
  ASSERT_EQ(f.encoded.size(), f.expected.size());
  auto differ = std::mismatch(f.encoded.begin(), f.encoded.end(), f.expected.begin());
  EXPECT_TRUE(differ.first == f.encoded.end())
      << "byte " << differ.first - f.encoded.begin() << " is " << int{*differ.first} << ", not "
      << int{*differ.second};
  if (f.shown.empty()) return;
  StoredPicture pillow;
  std::string error;
  ASSERT_TRUE(FindStoredPicture(std::string("encoded/") + f.name + f.format->extension, f.encoded,
                                "pillow.rgb", &pillow, &error))
      << error;
  ASSERT_TRUE(pillow.Shown()) << pillow.decoder << " refused it";
  EXPECT_EQ(pillow.width, f.width);
  EXPECT_EQ(pillow.height, f.height);
  EXPECT_EQ(pillow.sha256, Sha256Hex(f.shown))
      << "not the picture " << pillow.decoder << " decoded";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EncodedFileTest, ::testing::ValuesIn(EncodedFiles()),
                         [](const ::testing::TestParamInfo<EncodedFile>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
