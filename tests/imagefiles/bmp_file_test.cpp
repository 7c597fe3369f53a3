// SPDX-License-Identifier: Zlib
// BMP files: the headers the writer makes, and what the reader takes and refuses. What BMP and
// Targa share is tested for both in formats_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "imagefiles.h"
#include "test_support.h"

namespace {

// A 24-bit BMP file image: headers with the given info header size, then `pixelData`.
Bytes MakeBmpFile(int32_t width, int32_t height, const Bytes& pixelData, uint32_t sizeImage,
                  uint32_t infoSize = 40, uint32_t gap = 0) {
  Bytes file(14 + infoSize + gap, 0);
  file[0] = 'B';
  file[1] = 'M';
  PutLe32(&file, 10, 14 + infoSize + gap);
  PutLe32(&file, 14, infoSize);
  if (infoSize == 12) {
    PutLe16(&file, 18, static_cast<uint16_t>(width));
    PutLe16(&file, 20, static_cast<uint16_t>(height));
    PutLe16(&file, 22, 1);
    PutLe16(&file, 24, 24);
  } else {
    PutLe32(&file, 18, static_cast<uint32_t>(width));
    PutLe32(&file, 22, static_cast<uint32_t>(height));
    PutLe16(&file, 26, 1);
    PutLe16(&file, 28, 24);
    PutLe32(&file, 34, sizeImage);
  }
  file.insert(file.end(), pixelData.begin(), pixelData.end());
  PutLe32(&file, 2, static_cast<uint32_t>(file.size()));
  return file;
}

// Pixel data of a 3 x 2 image in file order (blue, green, red, rows padded from 9 to 12 bytes),
// and the block the reader must return for it.
const Bytes kPadded3x2File = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0xA1, 0xA2, 0xA3,
                              11, 12, 13, 14, 15, 16, 17, 18, 19, 0xB1, 0xB2, 0xB3};
const Bytes kPadded3x2Block = {3,  2,  1,  6,  5,  4,  9,  8,  7,  0xA1, 0xA2, 0xA3,
                               13, 12, 11, 16, 15, 14, 19, 18, 17, 0xB1, 0xB2, 0xB3};

class BmpFileTest : public ::testing::Test {
 protected:
  // Writes `file` to disk and reads it back; `info` starts out filled with 0x55 bytes.
  Block Read(const Bytes& file) {
    std::string path = dir_.Path("in.bmp");
    EXPECT_TRUE(WriteWholeFile(path, file));
    memset(&info_, 0x55, sizeof info_);
    return Block(ReadBmp(path.c_str(), &info_));
  }
  bool InfoUntouched() const {
    BITMAPINFOHEADER fresh;
    memset(&fresh, 0x55, sizeof fresh);
    return memcmp(&fresh, &info_, sizeof fresh) == 0;
  }
  ScratchDir dir_;
  BITMAPINFOHEADER info_;
};

// The pixels of this file, the block left to the caller and the block read back are checked for
// both formats in formats_test.cpp.
TEST_F(BmpFileTest, Writes800x600FileWithTheDocumentedHeaders) {
  Bytes pixels = MakePicture(800, 600);
  std::string path = dir_.Path("writeout.bmp");
  ASSERT_EQ(WriteBmp(path.c_str(), 800, 600, pixels.data()), 1);
  Bytes file = ReadWholeFile(path);
  ASSERT_EQ(file.size(), 1440054u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(GetLe32(file, 2), 1440054u);   // bfSize
  EXPECT_EQ(GetLe32(file, 6), 0u);         // reserved
  EXPECT_EQ(GetLe32(file, 10), 54u);       // bfOffBits
  EXPECT_EQ(GetLe32(file, 14), 40u);       // biSize
  EXPECT_EQ(GetLe32(file, 18), 800u);      // biWidth
  EXPECT_EQ(GetLe32(file, 22), 600u);      // biHeight
  EXPECT_EQ(GetLe16(file, 26), 1u);        // biPlanes
  EXPECT_EQ(GetLe16(file, 28), 24u);       // biBitCount
  EXPECT_EQ(GetLe32(file, 30), 0u);        // biCompression
  EXPECT_EQ(GetLe32(file, 34), 1440000u);  // biSizeImage
  for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(GetLe32(file, at), 0u);
}

// 13 x 7 rows need a byte of padding each: the file counts and zeroes it, the block keeps it.
TEST_F(BmpFileTest, PadsRowsToFourBytes) {
  Bytes pixels = MakePicture(13, 7);
  Bytes original = pixels;
  std::string path = dir_.Path("padded.bmp");
  ASSERT_EQ(WriteBmp(path.c_str(), 13, 7, pixels.data()), 1);
  Bytes file = ReadWholeFile(path);
  ASSERT_EQ(file.size(), 54u + 40 * 7);
  EXPECT_EQ(GetLe32(file, 2), file.size());
  EXPECT_EQ(GetLe32(file, 34), 40u * 7);
  for (int row = 0; row < 7; ++row) EXPECT_EQ(file[54 + row * 40 + 39], 0) << row;
  Block block(ReadBmp(path.c_str(), &info_));
  ASSERT_TRUE(block);
  EXPECT_EQ(info_.biSizeImage, 280u);
  EXPECT_EQ(Bytes(block.get(), block.get() + 280), PadRows(original, 13, 7));
}

// An empty image's headers say so: the file and pixel sizes count the headers alone.
TEST_F(BmpFileTest, ZeroWidthOrHeightHeadersCountNoPixels) {
  for (auto [width, height] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    unsigned char pixels[3] = {10, 20, 30};
    std::string path = dir_.Path("empty.bmp");
    ASSERT_EQ(WriteBmp(path.c_str(), width, height, pixels), 1);
    Bytes file = ReadWholeFile(path);
    ASSERT_EQ(file.size(), 54u);
    EXPECT_EQ(GetLe32(file, 2), 54u);
    EXPECT_EQ(GetLe32(file, 34), 0u);
  }
}

TEST_F(BmpFileTest, ExchangesRedAndBlueWithinRowsAndLeavesPadding) {
  Block block = Read(MakeBmpFile(3, 2, kPadded3x2File, 24));
  ASSERT_TRUE(block);
  EXPECT_EQ(Bytes(block.get(), block.get() + 24), kPadded3x2Block);
}

// biSizeImage 0 (allowed for uncompressed files) or too small: the length comes from the rows.
// Larger than the rows: the extra bytes the file holds are kept, as far as the file holds them.
TEST_F(BmpFileTest, TakesPixelLengthFromRowsWhenHeaderIsShortAndClipsToTheFile) {
  struct Case {
    uint32_t sizeImage;
    size_t trailing;
    uint32_t expected;
  } cases[] = {{0, 0, 24}, {7, 0, 24}, {24, 0, 24}, {30, 6, 30}, {1000, 5, 29}};
  for (const Case& c : cases) {
    Bytes data = kPadded3x2File;
    data.insert(data.end(), c.trailing, 0xEE);
    Block block = Read(MakeBmpFile(3, 2, data, c.sizeImage));
    ASSERT_TRUE(block) << c.sizeImage;
    EXPECT_EQ(info_.biSizeImage, c.expected) << c.sizeImage;
    EXPECT_EQ(Bytes(block.get(), block.get() + 24), kPadded3x2Block);
    EXPECT_EQ(Bytes(block.get() + 24, block.get() + c.expected), Bytes(c.expected - 24, 0xEE));
  }
}

// Pixels from bfOffBits past a palette gap; 108- and 124-byte headers read as their first 40
// bytes; a 12-byte OS/2 header field by field.
TEST_F(BmpFileTest, ReadsLongerAndOs2HeadersAndSkipsToPixelOffset) {
  struct Case {
    uint32_t infoSize;
    uint32_t gap;
  } cases[] = {{40, 0}, {40, 1024}, {108, 0}, {124, 68}, {12, 0}, {12, 9}};
  for (const Case& c : cases) {
    Block block = Read(MakeBmpFile(3, 2, kPadded3x2File, 24, c.infoSize, c.gap));
    ASSERT_TRUE(block) << c.infoSize << " + " << c.gap;
    EXPECT_EQ(Bytes(block.get(), block.get() + 24), kPadded3x2Block);
    EXPECT_EQ(info_.biSize, c.infoSize);
    EXPECT_EQ(info_.biWidth, 3);
    EXPECT_EQ(info_.biHeight, 2);
    EXPECT_EQ(info_.biPlanes, 1);
    EXPECT_EQ(info_.biBitCount, 24);
    EXPECT_EQ(info_.biCompression, 0u);
    EXPECT_EQ(info_.biSizeImage, 24u);
  }
}

TEST_F(BmpFileTest, HandsOnNegativeHeightWithRowsInFileOrder) {
  Block block = Read(MakeBmpFile(3, -2, kPadded3x2File, 24));
  ASSERT_TRUE(block);
  EXPECT_EQ(info_.biHeight, -2);
  EXPECT_EQ(Bytes(block.get(), block.get() + 24), kPadded3x2Block);
}

TEST_F(BmpFileTest, RefusesFilesWithoutTheSignatureAndLeavesInfoUntouched) {
  Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 1, 2, 3};
  Bytes text(100, 'x');
  for (const Bytes& file : {Bytes{}, Bytes{'B'}, tga, text}) {
    EXPECT_FALSE(Read(file));
    EXPECT_TRUE(InfoUntouched());
  }
  BITMAPINFOHEADER info;
  EXPECT_EQ(ReadBmp(dir_.Path("missing.bmp").c_str(), &info), nullptr);
  EXPECT_EQ(ReadBmp(dir_.path.c_str(), &info), nullptr) << "a directory";
}

TEST_F(BmpFileTest, RefusesTruncatedHeadersAndUnknownHeaderSizes) {
  Bytes good = MakeBmpFile(3, 2, kPadded3x2File, 24);
  for (size_t length : {2, 13, 14, 17, 18, 30, 53}) {
    EXPECT_FALSE(Read(Bytes(good.begin(), good.begin() + length))) << length;
    EXPECT_TRUE(InfoUntouched()) << length;
  }
  for (uint32_t infoSize : {0u, 11u, 16u, 39u}) {
    Bytes file = good;
    PutLe32(&file, 14, infoSize);
    EXPECT_FALSE(Read(file)) << infoSize;
  }
}

TEST_F(BmpFileTest, RefusesPixelDataTheFileCannotSupplyAndLeavesInfoUntouched) {
  Bytes good = MakeBmpFile(3, 2, kPadded3x2File, 24);
  Bytes far = good;
  PutLe32(&far, 10, 4000);
  const Bytes kRefused[] = {
      Bytes(good.begin(), good.end() - 1),     // the last row lacks a byte of its padding
      far,                                     // pixel offset past the end of the file
      MakeBmpFile(-3, 2, kPadded3x2File, 24),  // negative width
  };
  for (const Bytes& file : kRefused) {
    EXPECT_FALSE(Read(file));
    EXPECT_TRUE(InfoUntouched());
  }
}

// A 60-byte file that claims gigabytes of pixels is refused without allocating them; were it
// not, the reader would take long to fill the block, or fail to allocate it.
TEST_F(BmpFileTest, RefusesAbsurdSizesQuickly) {
  const int32_t kClaims[][2] = {{0x7FFFFFFF, 0x7FFFFFFF}, {0x7FFFFFFF, 1}, {1, 0x7FFFFFFF},
                                {1, INT32_MIN},           {65536, 65536},  {30000, -30000},
                                {INT32_MIN, 1},           {0x55555556, 1}};
  for (const auto& claim : kClaims) {
    Bytes file = MakeBmpFile(claim[0], claim[1], Bytes(6, 0), 0xFFFFFFFFu);
    EXPECT_FALSE(Read(file)) << claim[0] << " x " << claim[1];
  }
  Bytes zeroWidthTall = MakeBmpFile(0, 0x7FFFFFFF, Bytes(6, 0), 0xFFFFFFFFu);
  Block block = Read(zeroWidthTall);
  ASSERT_TRUE(block) << "a zero-width image needs no pixel bytes";
  EXPECT_EQ(info_.biSizeImage, 6u) << "the bytes the file holds";
}

}  // namespace
