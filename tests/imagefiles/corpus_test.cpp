// SPDX-License-Identifier: Zlib
// Every file of the shared corpus (BMP suite, Targa files from elsewhere) is read without reading
// or writing outside a block. Where stb_image decoded a file of the kind we read, our pixels must
// match its pixels, as stored in tests/references (reference_decode.h).
#include <gtest/gtest.h>

#include <algorithm>

#include "imagefiles.h"
#include "reference_decode.h"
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
      StoredPicture stb;
      std::string error;
      ASSERT_TRUE(FindStoredPicture(CorpusKey(path), ReadWholeFile(path), "stb.rgb", &stb, &error))
          << error;
      if (!stb.Shown()) continue;
      ++compared;
      EXPECT_EQ(stb.width, info.biWidth) << path;
      int h = stb.height;
      EXPECT_EQ(h, info.biHeight < 0 ? -info.biHeight : info.biHeight) << path;
      size_t rowBytes = size_t{3} * info.biWidth, stride = (rowBytes + 3) & ~size_t{3};
      Bytes topFirst;
      for (int y = 0; y < h && stb.width == info.biWidth; ++y) {
        // stb gives the top row first; a positive height stores the bottom row first.
        int fileRow = info.biHeight > 0 ? h - 1 - y : y;
        topFirst.insert(topFirst.end(), block.get() + fileRow * stride,
                        block.get() + fileRow * stride + rowBytes);
      }
      EXPECT_EQ(Sha256Hex(topFirst), stb.sha256)
          << path << ": not as " << stb.decoder << " showed it";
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
    StoredPicture stb;
    std::string error;
    const char* view = pixelBytes == 1 ? "stb.grey" : pixelBytes == 3 ? "stb.rgb" : "stb.rgba";
    ASSERT_TRUE(FindStoredPicture(CorpusKey(png), ReadWholeFile(png), view, &stb, &error)) << error;
    ASSERT_TRUE(stb.Shown()) << png;
    ++compared;
    ASSERT_EQ(stb.width, image.width) << path;
    ASSERT_EQ(stb.height, image.height) << path;
    Bytes ours(image.pixels, image.pixels + length);
    EXPECT_EQ(Sha256Hex(FlipRows(ours, size_t(stb.width) * pixelBytes)), stb.sha256)
        << path << ": not as " << stb.decoder << " showed " << png;
  }
  EXPECT_GT(files, 10);
  EXPECT_GT(compared, 3);
}

}  // namespace
