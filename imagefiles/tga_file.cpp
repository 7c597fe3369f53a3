// SPDX-License-Identifier: Zlib
// Targa files: uncompressed true-colour (type 2) and black-and-white (type 3) images behind an
// 18-byte header, an optional image ID and an optional colour map, both of which the reader skips.
// Blocks come out bottom row first and left to right whatever origin the file declares. The
// header parsing here serves the decoder of every other kind too (tga_decode.cpp).
#include "byte_order.h"
#include "file_io.h"
#include "image_headers.h"
#include "imagefiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

// Turns rows stored top row first into bottom row first.
void FlipRows(unsigned char* block, size_t rowBytes, size_t rows) {
  for (size_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(block + top * rowBytes, block + (top + 1) * rowBytes,
                     block + bottom * rowBytes);
  }
}

// Turns rows stored right to left into left to right.
void MirrorRows(unsigned char* block, size_t pixelBytes, size_t width, size_t rows) {
  for (size_t row = 0; row < rows; ++row) {
    unsigned char* line = block + row * width * pixelBytes;
    for (size_t left = 0, right = width - 1; left < right; ++left, --right) {
      std::swap_ranges(line + left * pixelBytes, line + (left + 1) * pixelBytes,
                       line + right * pixelBytes);
    }
  }
}

}  // namespace

void pixelops::ParseTgaHeader(const unsigned char* bytes, TgaHeader* header) {
  header->idLength = bytes[0];
  header->colourMapType = bytes[1];
  header->imageType = bytes[2];
  header->mapFirst = GetLe16(bytes + 3);
  header->mapLength = GetLe16(bytes + 5);
  header->mapBits = bytes[7];
  header->width = GetLe16(bytes + 12);
  header->height = GetLe16(bytes + 14);
  header->bitsPerPixel = bytes[16];
  header->descriptor = bytes[17];
}

uint64_t pixelops::GetTgaPrefixBytes(const TgaHeader& header) {
  uint64_t bytes = header.idLength;
  if (header.colourMapType != 0) bytes += uint64_t{header.mapLength} * ((header.mapBits + 7u) / 8);
  return bytes;
}

int ReadTga(const char* path, TgaImage* image) {
  FILE* stream = OpenRegularFile(path, nullptr);
  if (stream == nullptr) return 0;
  FileVersion version;
  unsigned char bytes[kTgaHeaderBytes] = {};
  TgaHeader header;
  int ok = GetFileVersion(stream, &version) &&
           fread(bytes, 1, kTgaHeaderBytes, stream) == kTgaHeaderBytes;
  ParseTgaHeader(bytes, &header);
  ok = ok && (header.imageType == 2 || header.imageType == 3) && header.width < 32768 &&
       header.height < 32768;
  // 15-bit pixels are stored in 2 bytes, like 16-bit ones.
  size_t pixelBytes = header.bitsPerPixel == 15 ? 2 : header.bitsPerPixel >> 3;
  uint64_t rowBytes = uint64_t{header.width} * pixelBytes;
  uint64_t size = rowBytes * header.height;
  uint64_t skip = GetTgaPrefixBytes(header);
  ok = ok && size <= INT32_MAX &&
       kTgaHeaderBytes + skip + size <= static_cast<uint64_t>(version.length) &&
       SeekStream(stream, static_cast<int64_t>(kTgaHeaderBytes + skip));
  unsigned char* block = nullptr;
  if (ok) {
    block = AllocateBlock(size);
    ok = block != nullptr &&
         ReadPixelRows(stream, block, rowBytes, rowBytes, header.height, pixelBytes);
    // A file rewritten while it was read may have given parts of two pictures.
    ok = ok && IsSameFileVersion(stream, &version);
  }
  fclose(stream);
  if (!ok) {
    free(block);
    return 0;
  }
  if (size > 0 && (header.descriptor & kTgaTopOrigin)) FlipRows(block, rowBytes, header.height);
  if (size > 0 && (header.descriptor & kTgaRightOrigin)) {
    MirrorRows(block, pixelBytes, header.width, header.height);
  }
  image->imageType = header.imageType;
  image->width = static_cast<int16_t>(header.width);
  image->height = static_cast<int16_t>(header.height);
  image->bitsPerPixel = header.bitsPerPixel;
  image->pixels = block;
  return 1;
}

int WriteTga(const char* path, int16_t width, int16_t height, unsigned char* pixels) {
  if (width < 0 || height < 0) {
    errno = EINVAL;
    return 0;
  }
  unsigned char header[kTgaHeaderBytes] = {};
  header[2] = 2;
  PutLe16(header + 12, static_cast<uint32_t>(width));
  PutLe16(header + 14, static_cast<uint32_t>(height));
  header[16] = 24;
  return WriteImageFile(path, header, kTgaHeaderBytes, pixels, static_cast<size_t>(width) * 3,
                        static_cast<size_t>(height), 0);
}
