// BMP files: uncompressed 24-bit pixels behind a 14-byte file header and an info header.
//
// The reader takes the 40-byte info header, the larger ones that begin with it (108 and 124
// bytes), and the 12-byte core header of OS/2 files. Pixel rows are |width| * 3 bytes padded to a
// multiple of 4; the reader refuses a file that cannot supply those rows from bfOffBits, so every
// byte it hands out as a pixel came from the file.
#include "file_io.h"
#include "imagefiles.h"

#include <cstdlib>
#include <cstring>

namespace {

const size_t kFileHeaderBytes = 14;
const size_t kInfoHeaderBytes = 40;
const size_t kCoreHeaderBytes = 12;

uint16_t GetLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t GetLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLe16(unsigned char* p, uint32_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
}

void PutLe32(unsigned char* p, uint32_t value) {
  PutLe16(p, value);
  PutLe16(p + 2, value >> 16);
}

// Bytes in one stored row of `width` 24-bit pixels.
uint64_t GetRowStride(uint64_t width) { return (width * 3 + 3) & ~uint64_t{3}; }

// Rows of an image `height` high; a negative height marks top-down rows.
uint64_t GetRowCount(int32_t height) {
  int64_t rows = height;
  return static_cast<uint64_t>(rows < 0 ? -rows : rows);
}

// Reads the info header that follows the file header into `info`. 0 for an unknown or truncated
// header.
int ReadInfoHeader(FILE* stream, uint32_t headerSize, BITMAPINFOHEADER* info) {
  unsigned char bytes[kInfoHeaderBytes];
  BITMAPINFOHEADER record = {};
  if (headerSize == kCoreHeaderBytes) {
    if (fread(bytes, 1, kCoreHeaderBytes - 4, stream) != kCoreHeaderBytes - 4) return 0;
    record.biSize = headerSize;
    record.biWidth = GetLe16(bytes);
    record.biHeight = GetLe16(bytes + 2);
    record.biPlanes = GetLe16(bytes + 4);
    record.biBitCount = GetLe16(bytes + 6);
  } else if (headerSize >= kInfoHeaderBytes) {
    if (fread(bytes, 1, kInfoHeaderBytes - 4, stream) != kInfoHeaderBytes - 4) return 0;
    record.biSize = headerSize;
    record.biWidth = static_cast<int32_t>(GetLe32(bytes));
    record.biHeight = static_cast<int32_t>(GetLe32(bytes + 4));
    record.biPlanes = GetLe16(bytes + 8);
    record.biBitCount = GetLe16(bytes + 10);
    record.biCompression = GetLe32(bytes + 12);
    record.biSizeImage = GetLe32(bytes + 16);
    record.biXPelsPerMeter = static_cast<int32_t>(GetLe32(bytes + 20));
    record.biYPelsPerMeter = static_cast<int32_t>(GetLe32(bytes + 24));
    record.biClrUsed = GetLe32(bytes + 28);
    record.biClrImportant = GetLe32(bytes + 32);
  } else {
    return 0;
  }
  *info = record;
  return 1;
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
  FILE* stream = OpenRegularFile(path);
  if (stream == nullptr) return nullptr;
  FileVersion version;
  unsigned char header[kFileHeaderBytes + 4];
  unsigned char* block = nullptr;
  BITMAPINFOHEADER record;
  if (GetFileVersion(stream, &version) &&
      fread(header, 1, sizeof header, stream) == sizeof header && header[0] == 'B' &&
      header[1] == 'M' && ReadInfoHeader(stream, GetLe32(header + kFileHeaderBytes), &record)) {
    block = ReadPixelData(stream, version.length, GetLe32(header + 10), &record);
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
  if (width < 0) return 0;
  uint64_t rows = GetRowCount(height);
  uint64_t stride = GetRowStride(static_cast<uint64_t>(width));
  uint64_t size = stride * rows;
  if (size > UINT32_MAX - kFileHeaderBytes - kInfoHeaderBytes) return 0;

  unsigned char header[kFileHeaderBytes + kInfoHeaderBytes] = {};
  header[0] = 'B';
  header[1] = 'M';
  PutLe32(header + 2, static_cast<uint32_t>(sizeof header + size));
  PutLe32(header + 10, sizeof header);
  unsigned char* info = header + kFileHeaderBytes;
  PutLe32(info, kInfoHeaderBytes);
  PutLe32(info + 4, static_cast<uint32_t>(width));
  PutLe32(info + 8, static_cast<uint32_t>(height));
  PutLe16(info + 12, 1);
  PutLe16(info + 14, 24);
  PutLe32(info + 20, static_cast<uint32_t>(size));

  FileReplacement replacement;
  FILE* stream = BeginReplacement(path, &replacement);
  if (stream == nullptr) return 0;
  size_t rowBytes = static_cast<size_t>(width) * 3;
  int written = fwrite(header, 1, sizeof header, stream) == sizeof header;
  if (width > 0 && rows > 0) {
    if (written) {
      written = WritePixelRows(stream, pixels, rowBytes, static_cast<size_t>(rows),
                               static_cast<size_t>(stride - rowBytes));
    } else {
      SwapRedBlue(pixels, rowBytes * static_cast<size_t>(rows), 3);  // converted either way
    }
  }
  return EndReplacement(&replacement, written);
}
