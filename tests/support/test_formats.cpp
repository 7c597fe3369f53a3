// SPDX-License-Identifier: Zlib
#include "test_formats.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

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

// The writers' files: no resolution, rows bottom up (top down for a negative BMP height) in the
// order the caller's block holds them, BMP rows padded with zeros.
Bytes EncodeAsWriteBmp(int width, int height, const Bytes& pixels) {
  int rows = height < 0 ? -height : height;
  std::vector<uint32_t> values;
  for (size_t i = 0; i + 3 <= pixels.size(); i += 3) {
    values.push_back(uint32_t{pixels[i]} << 16 | uint32_t{pixels[i + 1]} << 8 | pixels[i + 2]);
  }
  BmpLayout layout;
  layout.topDown = height < 0;
  layout.pixelsPerMetre = 0;
  return EncodeBmp(layout, width, rows, StoreBmpRows(values, width, rows, 24, false, 0));
}

Bytes EncodeAsWriteTga(int width, int height, const Bytes& pixels) {
  Bytes bgr;
  for (size_t i = 0; i + 3 <= pixels.size(); i += 3) {
    bgr.insert(bgr.end(), {pixels[i + 2], pixels[i + 1], pixels[i]});
  }
  return EncodeTga(TgaLayout(), width, height, bgr);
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
     EncodeAsWriteBmp,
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
     EncodeAsWriteTga,
     18,
     false,
     false,
     {{-1, 1}, {1, -1}}},
};
