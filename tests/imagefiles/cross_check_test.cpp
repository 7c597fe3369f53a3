// SPDX-License-Identifier: Zlib
// Our files against independent decoders and encoders: stb_image / stb_image_write in process,
// Pillow through a small Python script.
#include <gtest/gtest.h>

#include "imagefiles.h"
#include "stb_image.h"
#include "stb_image_write.h"
#include "test_support.h"

namespace {

const int kSizes[][2] = {{1, 1}, {13, 7}, {2, 5}, {3, 3}, {800, 600}};

// Decodes with stb_image into packed RGB, bottom row first (stb gives top row first).
bool DecodeWithStb(const std::string& path, int width, int height, Bytes* rgb) {
  int w = 0, h = 0, channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 3);
  if (data == nullptr || w != width || h != height) {
    stbi_image_free(data);
    return false;
  }
  *rgb = FlipRows(Bytes(data, data + size_t{3} * w * h), size_t{3} * w);
  stbi_image_free(data);
  return true;
}

class CrossCheckTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  // Writes `pixels` with our writer of the format.
  std::string WriteOurs(int width, int height, Bytes pixels) {
    std::string path = dir_.Path(std::string("ours") + GetParam().extension);
    EXPECT_EQ(GetParam().write(path.c_str(), width, height, pixels.data()), 1);
    return path;
  }
  // Reads a file with our reader into packed RGB rows, bottom row first: the block of 3-byte
  // pixels it reads, with any row padding dropped.
  bool ReadOurs(const std::string& path, int width, int height, Bytes* rgb) {
    ReadBack back;
    if (!GetParam().read(path, &back) || back.width != width || back.height != height) {
      return false;
    }
    size_t rowBytes = size_t{3} * width;
    size_t stride = GetParam().padsRows ? (rowBytes + 3) & ~size_t{3} : rowBytes;
    if (back.pixels.size() < stride * height) return false;
    rgb->clear();
    for (int y = 0; y < height; ++y) {
      rgb->insert(rgb->end(), back.pixels.begin() + y * stride,
                  back.pixels.begin() + y * stride + rowBytes);
    }
    return true;
  }
  // Writes top-first packed pixels with stb_image_write's writer of the format.
  int WriteWithStb(const std::string& path, int width, int height, const Bytes& topFirst) {
    return std::string(GetParam().name) == "tga"
               ? stbi_write_tga(path.c_str(), width, height, 3, topFirst.data())
               : stbi_write_bmp(path.c_str(), width, height, 3, topFirst.data());
  }
  ScratchDir dir_;
};

TEST_P(CrossCheckTest, OurFilesDecodeInStbToTheSamePixels) {
  for (const auto& size : kSizes) {
    Bytes picture = MakePicture(size[0], size[1]);
    std::string path = WriteOurs(size[0], size[1], picture);
    Bytes decoded;
    ASSERT_TRUE(DecodeWithStb(path, size[0], size[1], &decoded))
        << size[0] << " x " << size[1] << ": " << stbi_failure_reason();
    EXPECT_EQ(decoded, picture) << size[0] << " x " << size[1];
  }
}

TEST_P(CrossCheckTest, OurFilesOpenInPillowWithTheSamePixels) {
  std::string why;
  if (!PillowUsable(&why)) GTEST_SKIP() << why;
  for (const auto& size : kSizes) {
    Bytes picture = MakePicture(size[0], size[1]);
    std::string path = WriteOurs(size[0], size[1], picture);
    int width = 0, height = 0;
    Bytes decoded;
    std::string error;
    ASSERT_TRUE(DecodeWithPillow(path, &width, &height, &decoded, &error))
        << size[0] << " x " << size[1] << ": " << error;
    EXPECT_EQ(width, size[0]);
    EXPECT_EQ(height, size[1]);
    EXPECT_EQ(FlipRows(decoded, size_t{3} * width), picture) << size[0] << " x " << size[1];
  }
}

// stb_image_write pads BMP rows and leaves biSizeImage 0; its Targa files are uncompressed when
// asked. Both must read here as the pixels stb was given.
TEST_P(CrossCheckTest, StbFilesReadHereToTheSamePixels) {
  stbi_write_tga_with_rle = 0;
  for (const auto& size : kSizes) {
    Bytes picture = MakePicture(size[0], size[1]);
    Bytes topFirst = FlipRows(picture, size_t{3} * size[0]);
    std::string path = dir_.Path(std::string("stb") + GetParam().extension);
    ASSERT_NE(WriteWithStb(path, size[0], size[1], topFirst), 0);
    if (std::string(GetParam().name) == "bmp") {
      EXPECT_EQ(GetLe32(ReadWholeFile(path), 34), 0u) << "stb's biSizeImage";
    }
    Bytes ours;
    ASSERT_TRUE(ReadOurs(path, size[0], size[1], &ours)) << size[0] << " x " << size[1];
    EXPECT_EQ(ours, picture) << size[0] << " x " << size[1];
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CrossCheckTest, ::testing::ValuesIn(kFormats),
                         NameFormatCapitalised);

}  // namespace
