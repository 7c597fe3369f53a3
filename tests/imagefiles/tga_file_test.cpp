// SPDX-License-Identifier: Zlib
// Targa files: the bytes the writer makes, and what the reader takes and refuses. What BMP and
// Targa share is tested for both in formats_test.cpp.
#include <gtest/gtest.h>

#include <cstring>

#include "imagefiles.h"
#include "test_support.h"

namespace {

// An uncompressed Targa file image: header, `id` bytes of image ID, `mapBytes` of colour map,
// then `pixels` as given.
Bytes MakeTgaFile(unsigned char type, uint16_t width, uint16_t height, unsigned char bits,
                  const Bytes& pixels, unsigned char descriptor = 0, unsigned char id = 0,
                  uint16_t mapEntries = 0, unsigned char mapBits = 0) {
  Bytes file(18, 0);
  file[0] = id;
  file[1] = mapEntries ? 1 : 0;
  file[2] = type;
  PutLe16(&file, 5, mapEntries);
  file[7] = mapBits;
  PutLe16(&file, 12, width);
  PutLe16(&file, 14, height);
  file[16] = bits;
  file[17] = descriptor;
  file.insert(file.end(), id, 0xD1);
  file.insert(file.end(), size_t{mapEntries} * ((mapBits + 7) / 8), 0xC0);
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

class TgaFileTest : public ::testing::Test {
 protected:
  // Writes `file` to disk and reads it back into image_, which starts out filled with 0x55.
  int Read(const Bytes& file) {
    std::string path = dir_.Path("in.tga");
    EXPECT_TRUE(WriteWholeFile(path, file));
    memset(&image_, 0x55, sizeof image_);
    int result = ReadTga(path.c_str(), &image_);
    if (result) block_.reset(image_.pixels);
    return result;
  }
  Bytes Pixels(size_t length) const { return Bytes(image_.pixels, image_.pixels + length); }
  bool ImageUntouched() const {
    TgaImage fresh;
    memset(&fresh, 0x55, sizeof fresh);
    return memcmp(&fresh, &image_, sizeof fresh) == 0;
  }
  ScratchDir dir_;
  TgaImage image_;
  Block block_;
};

TEST_F(TgaFileTest, Writes2x1FileByteForByteAndReadsItBack) {
  unsigned char pixels[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  std::string path = dir_.Path("two.tga");
  ASSERT_EQ(WriteTga(path.c_str(), 2, 1, pixels), 1);
  EXPECT_EQ(Bytes(pixels, pixels + 6), (Bytes{0x30, 0x20, 0x10, 0x60, 0x50, 0x40}));
  Bytes expected = {0, 0, 2, 0, 0,    0, 0,    0,    0,    0,    0,    0,
                    2, 0, 1, 0, 0x18, 0, 0x30, 0x20, 0x10, 0x60, 0x50, 0x40};
  EXPECT_EQ(ReadWholeFile(path), expected);

  TgaImage image;
  ASSERT_EQ(ReadTga(path.c_str(), &image), 1);
  Block owned(image.pixels);
  EXPECT_EQ(image.imageType, 2);
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 1);
  EXPECT_EQ(image.bitsPerPixel, 24);
  EXPECT_EQ(Bytes(image.pixels, image.pixels + 6), (Bytes{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}));
}

// Top-left origin comes out bottom row first; right-to-left rows come out left to right.
TEST_F(TgaFileTest, HonoursOriginBits) {
  // 2 x 2 pixels as stored, named by their bytes: a b / c d (file order).
  Bytes stored = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Case {
    unsigned char descriptor;
    Bytes expected;
  } cases[] = {
      {0x00, {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
      {0x20, {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}},
      {0x10, {6, 5, 4, 3, 2, 1, 12, 11, 10, 9, 8, 7}},
      {0x30, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Read(MakeTgaFile(2, 2, 2, 24, stored, c.descriptor)), 1);
    EXPECT_EQ(Pixels(12), c.expected) << "descriptor " << int{c.descriptor};
  }
  // A top-left file of odd height keeps its middle row.
  ASSERT_EQ(Read(MakeTgaFile(3, 1, 3, 8, {1, 2, 3}, 0x20)), 1);
  EXPECT_EQ(Pixels(3), (Bytes{3, 2, 1}));
}

TEST_F(TgaFileTest, SkipsImageIdAndColourMap) {
  Bytes stored = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(Read(MakeTgaFile(2, 2, 1, 24, stored, 0, 5)), 1);
  EXPECT_EQ(Pixels(6), (Bytes{3, 2, 1, 6, 5, 4}));
  ASSERT_EQ(Read(MakeTgaFile(2, 2, 1, 24, stored, 0, 3, 4, 15)), 1) << "4 entries of 2 bytes";
  EXPECT_EQ(Pixels(6), (Bytes{3, 2, 1, 6, 5, 4}));
}

// Only 3- and 4-byte pixels are exchanged; 1- and 2-byte pixels stay as stored.
TEST_F(TgaFileTest, ReadsEachPixelDepth) {
  struct Case {
    unsigned char type;
    unsigned char bits;
    Bytes stored;
    Bytes expected;
  } cases[] = {
      {3, 8, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {2, 16, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {2, 15, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},  // stored in 2 bytes
      {2,
       32,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Read(MakeTgaFile(c.type, 4, 1, c.bits, c.stored)), 1) << int{c.bits};
    EXPECT_EQ(image_.bitsPerPixel, c.bits);
    EXPECT_EQ(image_.imageType, c.type);
    EXPECT_EQ(Pixels(c.expected.size()), c.expected) << int{c.bits};
  }
  ASSERT_EQ(Read(MakeTgaFile(2, 4, 1, 4, {})), 1) << "depth below 8: no pixel bytes";
  EXPECT_NE(image_.pixels, nullptr);
}

TEST_F(TgaFileTest, RefusesUnsupportedTypesAndLeavesRecordUntouched) {
  for (unsigned char type : {0, 1, 9, 10, 11, 32, 33, 255}) {
    EXPECT_EQ(Read(MakeTgaFile(type, 1, 1, 24, {1, 2, 3})), 0) << int{type};
    EXPECT_TRUE(ImageUntouched());
  }
}

TEST_F(TgaFileTest, RefusesTruncatedFilesAndSizesTheRecordCannotHold) {
  Bytes good = MakeTgaFile(2, 2, 2, 24, Bytes(12, 7), 0, 5, 2, 24);
  for (size_t length :
       {size_t{0}, size_t{17}, size_t{18}, size_t{22}, size_t{23 + 5}, good.size() - 1}) {
    EXPECT_EQ(Read(Bytes(good.begin(), good.begin() + length)), 0) << length;
    EXPECT_TRUE(ImageUntouched());
  }
  ASSERT_EQ(Read(good), 1);
  for (auto [width, height] : {std::pair{32768, 1}, std::pair{1, 32768}, std::pair{65535, 65535},
                               std::pair{32767, 32767}}) {
    EXPECT_EQ(Read(MakeTgaFile(2, static_cast<uint16_t>(width), static_cast<uint16_t>(height), 32,
                               Bytes(64, 0))),
              0)
        << width << " x " << height;
  }
  TgaImage image;
  EXPECT_EQ(ReadTga(dir_.Path("missing.tga").c_str(), &image), 0);
}

}  // namespace
