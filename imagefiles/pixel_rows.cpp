// Row loops shared by the readers and writers. They work through the block in slices of a few
// hundred kilobytes so that the red/blue exchange touches bytes still in the cache from the read,
// or about to be written, instead of making a second pass over a block larger than the cache.
#include "file_io.h"
#include "imagefiles.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

const size_t kSliceBytes = 256 * 1024;

// How many rows of `rowStride` bytes make one slice (at least one).
size_t GetSliceRows(size_t rowStride) { return std::max<size_t>(1, kSliceBytes / rowStride); }

}  // namespace

int ReadPixelRows(FILE* stream, unsigned char* block, size_t rowStride, size_t rowBytes,
                  size_t rows, size_t pixelBytes) {
  if (rowStride == 0 || rows == 0) return 1;
  bool exchange = pixelBytes == 3 || pixelBytes == 4;
  size_t sliceRows = GetSliceRows(rowStride);
  for (size_t row = 0; row < rows; row += sliceRows) {
    size_t count = std::min(sliceRows, rows - row);
    unsigned char* slice = block + row * rowStride;
    if (fread(slice, 1, count * rowStride, stream) != count * rowStride) return 0;
    if (!exchange) continue;
    if (rowBytes == rowStride) {
      SwapRedBlue(slice, count * rowStride, pixelBytes);
    } else {
      for (size_t i = 0; i < count; ++i) SwapRedBlue(slice + i * rowStride, rowBytes, pixelBytes);
    }
  }
  return 1;
}

int WritePixelRows(FILE* stream, unsigned char* pixels, size_t rowBytes, size_t rows,
                   size_t padBytes) {
  if (rowBytes == 0 || rows == 0) return 1;
  static const unsigned char kPadding[4] = {0, 0, 0, 0};
  size_t sliceRows = GetSliceRows(rowBytes);
  int ok = 1;
  for (size_t row = 0; row < rows; row += sliceRows) {
    size_t count = std::min(sliceRows, rows - row);
    unsigned char* slice = pixels + row * rowBytes;
    SwapRedBlue(slice, count * rowBytes, 3);
    if (!ok) continue;  // keep converting so the caller's block ends up in one byte order
    if (padBytes == 0) {
      ok = fwrite(slice, 1, count * rowBytes, stream) == count * rowBytes;
      continue;
    }
    for (size_t i = 0; i < count && ok; ++i) {
      ok = fwrite(slice + i * rowBytes, 1, rowBytes, stream) == rowBytes &&
           fwrite(kPadding, 1, padBytes, stream) == padBytes;
    }
  }
  return ok;
}

unsigned char* AllocateBlock(uint64_t length) {
  if (length > SIZE_MAX) return nullptr;
  unsigned char* block = static_cast<unsigned char*>(malloc(length > 0 ? length : 1));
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
