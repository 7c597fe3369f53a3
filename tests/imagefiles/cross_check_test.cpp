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

class CrossCheckTest : public ::testing::TestWithParam<bool> {
 protected:
  // Writes `pixels` with our BMP (param false) or Targa (param true) writer.
  std::string WriteOurs(int width, int height, Bytes pixels) {
    std::string path = dir_.Path(GetParam() ? "ours.tga" : "ours.bmp");
    int ok = GetParam() ? WriteTga(path.c_str(), static_cast<int16_t>(width),
                                   static_cast<int16_t>(height), pixels.data())
                        : WriteBmp(path.c_str(), width, height, pixels.data());
    EXPECT_EQ(ok, 1);
    return path;
  }
  // Reads a file with our reader into packed RGB rows, bottom row first.
  bool ReadOurs(const std::string& path, int width, int height, Bytes* rgb) {
    size_t rowBytes = size_t{3} * width;
    if (GetParam()) {
      TgaImage image;
      if (!ReadTga(path.c_str(), &image)) return false;
      Block owned(image.pixels);
      if (image.width != width || image.height != height || image.bitsPerPixel != 24) return false;
      rgb->assign(image.pixels, image.pixels + rowBytes * height);
      return true;
    }
    BITMAPINFOHEADER info;
    Block block(ReadBmp(path.c_str(), &info));
    if (!block || info.biWidth != width || info.biHeight != height) return false;
    size_t stride = (rowBytes + 3) & ~size_t{3};
    if (info.biSizeImage < stride * height) return false;
    rgb->clear();
    for (int y = 0; y < height; ++y) {
      rgb->insert(rgb->end(), block.get() + y * stride, block.get() + y * stride + rowBytes);
    }
    return true;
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
  for (const auto& size : kSizes) {
    Bytes picture = MakePicture(size[0], size[1]);
    std::string path = WriteOurs(size[0], size[1], picture);
    int width = 0, height = 0;
    Bytes decoded;
    std::string error;
    if (!DecodeWithPillow(path, &width, &height, &decoded, &error)) {
      if (error.find("not installed") != std::string::npos) GTEST_SKIP() << error;
      FAIL() << size[0] << " x " << size[1] << ": " << error;
    }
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
    std::string path = dir_.Path(GetParam() ? "stb.tga" : "stb.bmp");
    int ok = GetParam() ? stbi_write_tga(path.c_str(), size[0], size[1], 3, topFirst.data())
                        : stbi_write_bmp(path.c_str(), size[0], size[1], 3, topFirst.data());
    ASSERT_NE(ok, 0);
    if (!GetParam()) {
      EXPECT_EQ(GetLe32(ReadWholeFile(path), 34), 0u) << "stb's biSizeImage";
    }
    Bytes ours;
    ASSERT_TRUE(ReadOurs(path, size[0], size[1], &ours)) << size[0] << " x " << size[1];
    EXPECT_EQ(ours, picture) << size[0] << " x " << size[1];
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CrossCheckTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tga" : "Bmp"; });

}  // namespace
