// SPDX-License-Identifier: Zlib
// Every file of the shared corpus (BMP suite, Targa files from elsewhere) is read without reading
// or writing outside a block. Where stb_image decodes a file of the kind we read, our pixels must
// match its pixels.
#include <gtest/gtest.h>

#include <algorithm>

#include "imagefiles.h"
#include "stb_image.h"
#include "test_support.h"

namespace {

// Touches every byte a draw of width x |height| 24-bit rows (padded to 4) would read, so that
// AddressSanitizer builds see any shortfall, and checks the length the reader reported covers it.
bool DrawBytesInsideBlock(const BITMAPINFOHEADER& info, const unsigned char* block) {
  uint64_t rows = info.biHeight < 0 ? -int64_t{info.biHeight} : info.biHeight;
  uint64_t needed = ((uint64_t(info.biWidth) * 3 + 3) & ~uint64_t{3}) * rows;
  if (info.biWidth < 0 || needed > info.biSizeImage) return false;
  volatile unsigned sum = 0;
  for (uint64_t i = 0; i < info.biSizeImage; ++i) sum = sum + block[i];
  return true;
}

TEST(CorpusTest, BmpSuiteReadsSafelyAndAgreesWithStb) {
  std::string corpus = GetCorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "shared corpus not found at " IMAGEFILES_CORPUS_DIR;
  int files = 0, read = 0, compared = 0;
  for (const char* group : {"g", "q", "b", "x"}) {
    for (const std::string& path : ListFiles(corpus + "/bmpsuite/" + group, ".bmp")) {
      ++files;
      BITMAPINFOHEADER info = {};
      Block block(ReadBmp(path.c_str(), &info));
      if (!block) continue;
      ++read;
      ASSERT_TRUE(DrawBytesInsideBlock(info, block.get())) << path;
      // Uncompressed 24-bit files with a plain header: our block must be stb's pixels.
      if (info.biBitCount != 24 || info.biCompression != 0 || info.biSize < 40) continue;
      int w = 0, h = 0, n = 0;
      unsigned char* stb = stbi_load(path.c_str(), &w, &h, &n, 3);
      if (stb == nullptr) continue;
      ++compared;
      EXPECT_EQ(w, info.biWidth) << path;
      size_t rowBytes = size_t{3} * w, stride = (rowBytes + 3) & ~size_t{3};
      for (int y = 0; y < h && w == info.biWidth; ++y) {
        // stb gives the top row first; a positive height stores the bottom row first.
        int fileRow = info.biHeight > 0 ? h - 1 - y : y;
        ASSERT_TRUE(std::equal(stb + y * rowBytes, stb + (y + 1) * rowBytes,
                               block.get() + fileRow * stride))
            << path << " row " << y;
      }
      stbi_image_free(stb);
    }
  }
  EXPECT_GT(files, 50);
  EXPECT_GT(compared, 3) << "too few 24-bit files compared; is the corpus complete?";
  RecordProperty("files", files);
  RecordProperty("read", read);
  RecordProperty("compared", compared);
}

TEST(CorpusTest, TargaFilesReadSafelyAndMatchTheirPictures) {
  std::string corpus = GetCorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "shared corpus not found at " IMAGEFILES_CORPUS_DIR;
  int files = 0, compared = 0;
  for (const std::string& path : ListFiles(corpus + "/tga-common", ".tga")) {
    ++files;
    TgaImage image;
    if (!ReadTga(path.c_str(), &image)) {
      EXPECT_EQ(path.find("_raw.tga") != std::string::npos &&
                    path.find("_p_") == std::string::npos &&
                    path.find("200x32_rgb_tl_raw") == std::string::npos,
                false)
          << "refused an uncompressed true-colour or grey file: " << path;
      continue;
    }
    Block owned(image.pixels);
    size_t pixelBytes = image.bitsPerPixel >> 3;
    size_t length = size_t(image.width) * image.height * pixelBytes;
    volatile unsigned sum = 0;
    for (size_t i = 0; i < length; ++i) sum = sum + image.pixels[i];
    // The PNG beside each file shows the picture; for 1-, 3- and 4-byte pixels ours must match.
    std::string name = path.substr(path.rfind('/') + 1);
    std::string png =
        corpus + "/tga-common/" + name.substr(0, name.find("_", name.find("_") + 1)) + ".png";
    if (pixelBytes != 1 && pixelBytes != 3 && pixelBytes != 4) continue;
    int w = 0, h = 0, n = 0;
    unsigned char* stb = stbi_load(png.c_str(), &w, &h, &n, static_cast<int>(pixelBytes));
    ASSERT_NE(stb, nullptr) << png;
    ++compared;
    ASSERT_EQ(w, image.width) << path;
    ASSERT_EQ(h, image.height) << path;
    Bytes expected = FlipRows(Bytes(stb, stb + length), size_t(w) * pixelBytes);
    stbi_image_free(stb);
    EXPECT_EQ(Bytes(image.pixels, image.pixels + length), expected) << path;
  }
  EXPECT_GT(files, 10);
  EXPECT_GT(compared, 3);
}

}  // namespace
