// SPDX-License-Identifier: Zlib
// Every input kept under fuzz/regressions (and the fuzz seed corpus) read again through its
// reader and its decoder, by path and from memory, RGB and RGBA: no crash, and under the sanitizer
// build no report. A block handed out must be as long as the reader or the decoder says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagefiles.h"
#include "test_support.h"

namespace {

// The files of a directory, leaving out hidden ones.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> paths;
  for (const std::string& name : ListDir(dir)) {
    if (name[0] != '.') paths.push_back(dir + "/" + name);
  }
  return paths;
}

// Reads every byte of a block, so that AddressSanitizer sees a block shorter than its length.
unsigned TouchAll(const unsigned char* block, size_t length) {
  volatile unsigned sum = 0;
  for (size_t i = 0; i < length; ++i) sum = sum + block[i];
  return sum;
}

// Decodes the file from memory, a buffer of exactly its length, with `only` and the format told
// from the bytes, RGB and RGBA.
void DecodeFromMemory(const std::string& path, unsigned only) {
  const Bytes file = ReadWholeFile(path);
  for (unsigned flags : {only, only | kDecodeRgba, unsigned{kDecodeRgba}}) {
    DecodedImage image;
    if (DecodeImageMemory(file.data(), file.size(), flags, &image) != kDecodeOk) continue;
    Block picture(image.pixels);
    TouchAll(picture.get(), size_t{flags & kDecodeRgba ? 4u : 3u} * image.width * image.height);
  }
}

TEST(FuzzRegressionTest, KeptInputsReadSafely) {
  int files = 0;
  for (const char* set : {"regressions", "corpus"}) {
    std::string root = std::string(IMAGEFILES_FUZZ_DIR) + "/" + set;
    for (const std::string& path : FilesIn(root + "/bmp")) {
      ++files;
      BITMAPINFOHEADER info = {};
      Block block(ReadBmp(path.c_str(), &info));
      if (block) TouchAll(block.get(), info.biSizeImage);
      DecodeFromMemory(path, kDecodeOnlyBmp);
      DecodedImage image;
      if (DecodeBmp(path.c_str(), &image) != kDecodeOk) continue;
      Block picture(image.pixels);
      TouchAll(picture.get(), size_t{3} * image.width * image.height);
    }
    for (const std::string& path : FilesIn(root + "/tga")) {
      ++files;
      DecodeFromMemory(path, kDecodeOnlyTga);
      DecodedImage decoded;
      if (DecodeTga(path.c_str(), &decoded) == kDecodeOk) {
        Block picture(decoded.pixels);
        TouchAll(picture.get(), size_t{3} * decoded.width * decoded.height);
      }
      TgaImage image = {};
      if (!ReadTga(path.c_str(), &image)) continue;
      Block block(image.pixels);
      TouchAll(block.get(), size_t(image.width) * image.height * (image.bitsPerPixel >> 3));
    }
  }
  EXPECT_GT(files, 0) << "no inputs under " << IMAGEFILES_FUZZ_DIR;
  RecordProperty("files", files);
}

}  // namespace
