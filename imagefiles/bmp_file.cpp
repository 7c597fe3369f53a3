// SPDX-License-Identifier: Zlib
// BMP files: uncompressed 24-bit pixels behind a 14-byte file header and an info header.
//
// The reader takes the 40-byte info header, the larger ones that begin with it (108 and 124
// bytes), and the 12-byte core header of OS/2 files. Pixel rows are |width| * 3 bytes padded to a
// multiple of 4; the reader refuses a file that cannot supply those rows from bfOffBits, so every
// byte it hands out as a pixel came from the file. The header parsing here serves the decoder of
// every other kind too (bmp_decode.cpp).
#include "byte_order.h"
#include "file_io.h"
#include "image_headers.h"
#include "imagefiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
// The public header only names BITMAPINFOHEADER on Windows; its fields come from the platform.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

// Bytes in one stored row of `width` 24-bit pixels.
uint64_t GetRowStride(uint64_t width) { return (width * 3 + 3) & ~uint64_t{3}; }

// Rows of an image `height` high; a negative height marks top-down rows.
uint64_t GetRowCount(int32_t height) {
  int64_t rows = height;
  return static_cast<uint64_t>(rows < 0 ? -rows : rows);
}

// A 32-bit field at `offset` of an info header of which `fields` bytes are known; 0 past them.
uint32_t GetInfoField(const unsigned char* info, size_t fields, size_t offset) {
  return offset + 4 <= fields ? GetLe32(info + offset) : 0;
}

// The record ReadBmp hands out: the first eleven fields as the header gives them.
BITMAPINFOHEADER MakeInfoRecord(const BmpHeader& header) {
  BITMAPINFOHEADER record = {};
  record.biSize = header.infoSize;
  record.biWidth = header.width;
  record.biHeight = header.height;
  record.biPlanes = header.planes;
  record.biBitCount = header.bitCount;
  record.biCompression = header.compression;
  record.biSizeImage = header.sizeImage;
  record.biXPelsPerMeter = header.xPelsPerMeter;
  record.biYPelsPerMeter = header.yPelsPerMeter;
  record.biClrUsed = header.clrUsed;
  record.biClrImportant = header.clrImportant;
  return record;
}

// Reads the pixel data described by `info` from `offset` on, out of a file `fileLength` bytes
// long. Null when the file can't supply it.
unsigned char* ReadPixelData(FILE* stream, int64_t fileLength, uint32_t offset,
                             BITMAPINFOHEADER* info) {
  if (info->biWidth < 0 || fileLength < 0) return nullptr;
  uint64_t width = static_cast<uint64_t>(info->biWidth);
  uint64_t rows = GetRowCount(info->biHeight);
  uint64_t stride = GetRowStride(width);
  uint64_t needed = stride * rows;
  uint64_t available =
      static_cast<uint64_t>(fileLength) > offset ? static_cast<uint64_t>(fileLength) - offset : 0;
  if (needed > available) return nullptr;
  // The header may declare more pixel bytes than the rows need; keep those the file holds.
  uint64_t length = needed > info->biSizeImage ? needed : info->biSizeImage;
  if (length > available) length = available;
  if (length > UINT32_MAX || length > SIZE_MAX) return nullptr;
  if (!SeekStream(stream, offset)) return nullptr;
  unsigned char* block = AllocateBlock(length);
  if (block == nullptr) return nullptr;
  size_t extra = static_cast<size_t>(length - needed);
  if (!ReadPixelRows(stream, block, stride, width * 3, rows, 3) ||
      fread(block + needed, 1, extra, stream) != extra) {
    free(block);
    return nullptr;
  }
  info->biSizeImage = static_cast<uint32_t>(length);
  return block;
}

}  // namespace

unsigned char* ReadBmp(const char* path, BITMAPINFOHEADER* info) {
  FILE* stream = OpenRegularFile(path, nullptr);
  if (stream == nullptr) return nullptr;
  FileVersion version;
  unsigned char head[kBmpFileHeaderBytes + kBmpLongestHeaderBytes];
  unsigned char* block = nullptr;
  BmpHeader header;
  BITMAPINFOHEADER record;
  int status;
  if (GetFileVersion(stream, &version) &&
      ParseBmpHeader(head, fread(head, 1, sizeof head, stream), &header, &status) &&
      (header.infoSize == kBmpCoreHeaderBytes || header.infoSize >= kBmpInfoHeaderBytes)) {
    record = MakeInfoRecord(header);
    block = ReadPixelData(stream, version.length, header.pixelOffset, &record);
  }
  // A file rewritten while it was read may have given parts of two pictures.
  if (block != nullptr && !IsSameFileVersion(stream, &version)) {
    free(block);
    block = nullptr;
  }
  fclose(stream);
  // The caller's record changes only with a block to go with it.
  if (block != nullptr) *info = record;
  return block;
}

int WriteBmp(const char* path, int32_t width, int32_t height, unsigned char* pixels) {
  if (width < 0) {
    errno = EINVAL;
    return 0;
  }
  uint64_t rows = GetRowCount(height);
  uint64_t stride = GetRowStride(static_cast<uint64_t>(width));
  uint64_t size = stride * rows;
  // The file's sizes are 32-bit.
  if (size > UINT32_MAX - kBmpFileHeaderBytes - kBmpInfoHeaderBytes) {
    errno = EFBIG;
    return 0;
  }

  unsigned char header[kBmpFileHeaderBytes + kBmpInfoHeaderBytes] = {};
  header[0] = 'B';
  header[1] = 'M';
  PutLe32(header + 2, static_cast<uint32_t>(sizeof header + size));
  PutLe32(header + 10, sizeof header);
  unsigned char* info = header + kBmpFileHeaderBytes;
  PutLe32(info, kBmpInfoHeaderBytes);
  PutLe32(info + 4, static_cast<uint32_t>(width));
  PutLe32(info + 8, static_cast<uint32_t>(height));
  PutLe16(info + 12, 1);
  PutLe16(info + 14, 24);
  PutLe32(info + 20, static_cast<uint32_t>(size));

  size_t rowBytes = static_cast<size_t>(width) * 3;
  return WriteImageFile(path, header, sizeof header, pixels, rowBytes, static_cast<size_t>(rows),
                        static_cast<size_t>(stride - rowBytes));
}

int pixelops::ParseBmpHeader(const unsigned char* bytes, size_t length, BmpHeader* header,
                             int* status) {
  if (length < 2 || bytes[0] != 'B' || bytes[1] != 'M') {
    *status = kDecodeNotBmp;
    return 0;
  }
  if (length < kBmpFileHeaderBytes + 4) {
    *status = kDecodeTruncated;
    return 0;
  }
  BmpHeader h = {};
  h.pixelOffset = GetLe32(bytes + 10);
  h.infoSize = GetLe32(bytes + kBmpFileHeaderBytes);
  if (h.infoSize < kBmpCoreHeaderBytes || (h.infoSize > kBmpCoreHeaderBytes && h.infoSize < 16)) {
    *status = kDecodeBmpHeaderSize;
    return 0;
  }
  size_t fields = std::min(h.infoSize, kBmpLongestHeaderBytes);
  if (length < kBmpFileHeaderBytes + fields) {
    *status = kDecodeTruncated;
    return 0;
  }
  const unsigned char* info = bytes + kBmpFileHeaderBytes;
  if (h.infoSize == kBmpCoreHeaderBytes) {
    h.width = GetLe16(info + 4);
    h.height = GetLe16(info + 6);
    h.planes = GetLe16(info + 8);
    h.bitCount = GetLe16(info + 10);
  } else {
    h.width = static_cast<int32_t>(GetLe32(info + 4));
    h.height = static_cast<int32_t>(GetLe32(info + 8));
    h.planes = GetLe16(info + 12);
    h.bitCount = GetLe16(info + 14);
    h.compression = GetInfoField(info, fields, 16);
    h.sizeImage = GetInfoField(info, fields, 20);
    h.xPelsPerMeter = static_cast<int32_t>(GetInfoField(info, fields, 24));
    h.yPelsPerMeter = static_cast<int32_t>(GetInfoField(info, fields, 28));
    h.clrUsed = GetInfoField(info, fields, 32);
    h.clrImportant = GetInfoField(info, fields, 36);
    for (size_t i = 0; i < 4; ++i) h.masks[i] = GetInfoField(info, fields, 40 + 4 * i);
  }
  *header = h;
  return 1;
}
