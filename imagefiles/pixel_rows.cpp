// SPDX-License-Identifier: Zlib
// Row loops shared by the readers and writers.
//
// The reader reads the rows from the file straight into the block, past the stream's buffer, a
// slice of up to two megabytes per read (a whole 800 x 600 image in one), and exchanges red and
// blue in each slice while it is still in the cache from the read. The writers convert the caller's
// block in place a piece of a few megabytes at a time and hand each piece to the file system in one
// call, straight from the block: every write call costs the file system far more than the bytes
// it carries, and a piece still in the cache from its conversion is copied fastest.
#include "file_io.h"
#include "imagefiles.h"
#include "platform_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

// The reader's slice: read, then exchanged while it is still in the cache.
const size_t kSliceBytes = size_t{2} << 20;

// The most a writer hands to one write call, and the size of its staging buffer for padded rows.
const size_t kPieceBytes = size_t{4} << 20;

// How many rows of `rowStride` bytes make one slice (at least one).
size_t GetSliceRows(size_t rowStride) { return std::max<size_t>(1, kSliceBytes / rowStride); }

// Rows with padding between them: each converted in place, then copied with its padding into a
// staging buffer of at most kPieceBytes, which is written whenever it is full.
int WritePaddedRows(FILE* stream, const unsigned char* header, size_t headerBytes,
                    unsigned char* pixels, size_t rowBytes, size_t rows, size_t padBytes) {
  static const unsigned char kPadding[4] = {0, 0, 0, 0};
  size_t stride = rowBytes + padBytes;
  size_t capacity =
      rows > (kPieceBytes - headerBytes) / stride ? kPieceBytes : headerBytes + rows * stride;
  unsigned char* staging = static_cast<unsigned char*>(malloc(capacity));
  int ok = staging != nullptr;
  if (!ok) errno = ENOMEM;
  size_t used = 0;
  if (ok) {
    memcpy(staging, header, headerBytes);
    used = headerBytes;
  }
  for (size_t row = 0; row < rows; ++row) {
    unsigned char* line = pixels + row * rowBytes;
    SwapRedBlue(line, rowBytes, 3);
    if (!ok) continue;  // keep converting so the caller's block ends up in one byte order
    if (capacity - used < stride) {
      Span full = {staging, used};
      ok = WriteSpans(stream, &full, 1);
      used = 0;
    }
    if (stride > capacity) {
      // A row longer than the whole buffer goes out from the block itself.
      Span pieces[2] = {{line, rowBytes}, {kPadding, padBytes}};
      ok = ok && WriteSpans(stream, pieces, 2);
      continue;
    }
    memcpy(staging + used, line, rowBytes);
    memset(staging + used + rowBytes, 0, padBytes);
    used += stride;
  }
  if (ok && used > 0) {
    Span last = {staging, used};
    ok = WriteSpans(stream, &last, 1);
  }
  int error = errno;
  free(staging);
  errno = error;
  return ok;
}

}  // namespace

int pixelops::WritePixelRows(FILE* stream, const unsigned char* header, size_t headerBytes,
                             unsigned char* pixels, size_t rowBytes, size_t rows, size_t padBytes) {
  // What the stream may hold goes first; from here on the bytes go to the file directly.
  int ok = fflush(stream) == 0;
  if (rowBytes == 0 || rows == 0) {
    Span only = {header, headerBytes};
    return ok && WriteSpans(stream, &only, 1);
  }
  if (padBytes > 0) {
    if (!ok) {
      SwapRedBlue(pixels, rowBytes * rows, 3);  // converted either way
      return 0;
    }
    return WritePaddedRows(stream, header, headerBytes, pixels, rowBytes, rows, padBytes);
  }
  // Packed rows: each piece is converted in place and written from the block itself, the first
  // together with the header.
  size_t pieceRows = std::max<size_t>(1, kPieceBytes / rowBytes);
  for (size_t row = 0; row < rows; row += pieceRows) {
    size_t count = std::min(pieceRows, rows - row);
    unsigned char* piece = pixels + row * rowBytes;
    SwapRedBlue(piece, count * rowBytes, 3);
    if (!ok) continue;  // keep converting so the caller's block ends up in one byte order
    Span spans[2] = {{header, row == 0 ? headerBytes : 0}, {piece, count * rowBytes}};
    ok = WriteSpans(stream, spans, 2);
  }
  return ok;
}

unsigned char* pixelops::AllocateBlock(uint64_t length) {
  if (length > SIZE_MAX) return nullptr;
  unsigned char* block = nullptr;
#ifdef __linux__
  // A large block starts on a page: the kernel copies a file's pixels into it at full speed only
  // when the copy's destination does not lie just past its source within a page.
  const size_t kPageBytes = 4096;
  if (length >= 16 * kPageBytes) {
    void* aligned = nullptr;
    if (posix_memalign(&aligned, kPageBytes, static_cast<size_t>(length)) == 0) {
      block = static_cast<unsigned char*>(aligned);
    }
  } else {
    block = static_cast<unsigned char*>(malloc(length > 0 ? static_cast<size_t>(length) : 1));
  }
#else
  block = static_cast<unsigned char*>(malloc(length > 0 ? static_cast<size_t>(length) : 1));
#endif
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // A block this large is fresh memory from the kernel, and faulting it in 4 KB pages costs
  // more than reading the file; large pages make that a few dozen faults.
  const uintptr_t kLargePage = uintptr_t{2} << 20;
  if (block != nullptr && length >= 4 * kLargePage) {
    uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + length) & ~(kLargePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#endif
  return block;
}

int pixelops::ReadPixelRows(FILE* stream, unsigned char* block, size_t rowStride, size_t rowBytes,
                            size_t rows, size_t pixelBytes) {
  if (rowStride == 0 || rows == 0) return 1;
  int64_t offset = GetStreamPosition(stream);
  if (offset < 0) return 0;
  bool exchange = pixelBytes == 3 || pixelBytes == 4;
  size_t sliceRows = GetSliceRows(rowStride);
  for (size_t row = 0; row < rows; row += sliceRows) {
    size_t count = std::min(sliceRows, rows - row);
    unsigned char* slice = block + row * rowStride;
    if (!ReadFileAt(stream, offset + static_cast<int64_t>(row * rowStride), slice,
                    count * rowStride)) {
      return 0;
    }
    if (!exchange) continue;
    if (rowBytes == rowStride) {
      SwapRedBlue(slice, count * rowStride, pixelBytes);
    } else {
      for (size_t i = 0; i < count; ++i) SwapRedBlue(slice + i * rowStride, rowBytes, pixelBytes);
    }
  }
  // Whatever the caller reads next follows the rows.
  return SeekStream(stream, offset + static_cast<int64_t>(rows * rowStride));
}
