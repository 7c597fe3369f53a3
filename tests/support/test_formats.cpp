// SPDX-License-Identifier: Zlib
#include "test_formats.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool ReadBackBmp(const std::string& path, ReadBack* back) {
  BITMAPINFOHEADER info;
  unsigned char* block = ReadBmp(path.c_str(), &info);
  if (block == nullptr) return false;
  back->width = info.biWidth;
  back->height = info.biHeight;
  back->block = true;
  back->pixels.assign(block, block + info.biSizeImage);
  free(block);
  return true;
}

bool ReadBackTga(const std::string& path, ReadBack* back) {
  TgaImage image;
  if (!ReadTga(path.c_str(), &image)) return false;
  back->width = image.width;
  back->height = image.height;
  back->block = image.pixels != nullptr;
  size_t length = size_t{static_cast<uint16_t>(image.width)} * static_cast<uint16_t>(image.height) *
                  ((image.bitsPerPixel + 7) / 8);
  if (image.pixels) back->pixels.assign(image.pixels, image.pixels + length);
  free(image.pixels);
  return true;
}

}  // namespace

const FormatCase kFormats[2] = {
    {"bmp",
     "BMP",
     ".bmp",
     [](const char* p, int w, int h, unsigned char* px) { return WriteBmp(p, w, h, px); },
     ReadBackBmp,
     DecodeBmp,
     kDecodeOnlyBmp,
     kDecodeBmpFile,
     54,
     true,
     true,
     {{-2, 2}}},
    {"tga",
     "Targa",
     ".tga",
     [](const char* p, int w, int h, unsigned char* px) {
       return WriteTga(p, static_cast<int16_t>(w), static_cast<int16_t>(h), px);
     },
     ReadBackTga,
     DecodeTga,
     kDecodeOnlyTga,
     kDecodeNotBmp,
     18,
     false,
     false,
     {{-1, 1}, {1, -1}}},
};
