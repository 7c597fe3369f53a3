// Targa files: uncompressed true-colour (type 2) and black-and-white (type 3) images behind an
// 18-byte header, an optional image ID and an optional colour map, both of which the reader skips.
// Blocks come out bottom row first and left to right whatever origin the file declares.
#include "file_io.h"
#include "imagefiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

const size_t kHeaderBytes = 18;
const unsigned char kTopOrigin = 0x20;
const unsigned char kRightOrigin = 0x10;

uint16_t GetLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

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

int ReadTga(const char* path, TgaImage* image) {
  FILE* stream = OpenRegularFile(path);
  if (stream == nullptr) return 0;
  FileVersion version;
  unsigned char header[kHeaderBytes] = {};
  int ok = GetFileVersion(stream, &version) &&
           fread(header, 1, kHeaderBytes, stream) == kHeaderBytes &&
           (header[2] == 2 || header[2] == 3);
  uint16_t width = GetLe16(header + 12);
  uint16_t height = GetLe16(header + 14);
  ok = ok && width < 32768 && height < 32768;
  // 15-bit pixels are stored in 2 bytes, like 16-bit ones.
  size_t pixelBytes = header[16] == 15 ? 2 : header[16] >> 3;
  uint64_t rowBytes = uint64_t{width} * pixelBytes;
  uint64_t size = rowBytes * height;
  // The image ID, then the colour map (entries rounded up to whole bytes), precede the pixels.
  uint64_t skip = header[0];
  if (header[1] != 0) skip += uint64_t{GetLe16(header + 5)} * ((header[7] + 7u) / 8);
  ok = ok && size <= INT32_MAX &&
       kHeaderBytes + skip + size <= static_cast<uint64_t>(version.length) &&
       SeekStream(stream, static_cast<int64_t>(kHeaderBytes + skip));
  unsigned char* block = nullptr;
  if (ok) {
    block = AllocateBlock(size);
    ok = block != nullptr && ReadPixelRows(stream, block, rowBytes, rowBytes, height, pixelBytes);
    // A file rewritten while it was read may have given parts of two pictures.
    ok = ok && IsSameFileVersion(stream, &version);
  }
  fclose(stream);
  if (!ok) {
    free(block);
    return 0;
  }
  if (size > 0 && (header[17] & kTopOrigin)) FlipRows(block, rowBytes, height);
  if (size > 0 && (header[17] & kRightOrigin)) MirrorRows(block, pixelBytes, width, height);
  image->imageType = header[2];
  image->width = static_cast<int16_t>(width);
  image->height = static_cast<int16_t>(height);
  image->bitsPerPixel = header[16];
  image->pixels = block;
  return 1;
}

int WriteTga(const char* path, int16_t width, int16_t height, unsigned char* pixels) {
  if (width < 0 || height < 0) return 0;
  unsigned char header[kHeaderBytes] = {};
  header[2] = 2;
  header[12] = static_cast<unsigned char>(width);
  header[13] = static_cast<unsigned char>(width >> 8);
  header[14] = static_cast<unsigned char>(height);
  header[15] = static_cast<unsigned char>(height >> 8);
  header[16] = 24;

  FileReplacement replacement;
  FILE* stream = BeginReplacement(path, &replacement);
  if (stream == nullptr) return 0;
  size_t rowBytes = static_cast<size_t>(width) * 3;
  int written = fwrite(header, 1, kHeaderBytes, stream) == kHeaderBytes;
  if (rowBytes > 0 && height > 0) {
    if (written) {
      written = WritePixelRows(stream, pixels, rowBytes, static_cast<size_t>(height), 0);
    } else {
      SwapRedBlue(pixels, rowBytes * static_cast<size_t>(height), 3);  // converted either way
    }
  }
  return EndReplacement(&replacement, written);
}
