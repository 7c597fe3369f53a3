// SPDX-License-Identifier: Zlib
// Row loops shared by the readers and writers.
//
// The reader reads the rows from the file straight into the block, past the stream's buffer, a
// slice of up to two megabytes per read (a whole 800 x 600 image in one), and exchanges red and
// blue in each slice while it is still in the cache from the read. The writers convert the caller's
// block in place a piece of a few megabytes at a time and hand each piece to the file system in one
// call, straight from the block: every write call costs the file system far more than the bytes
// it carries, and a piece still in the cache from its conversion is copied fastest. A piece that
// is slow to write leaves the rest of the file to pieces of half a megabyte (see kPieceBytes).
//
// A block of 8 MB or more asks for large pages (Linux), and the reader and the decoders fault
// them in one at a time just ahead of their writes (PageAhead), falling back to small pages for
// a stretch wherever a large one is slow to come.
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
#include <time.h>
#endif

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

// The reader's slice: read, then exchanged while it is still in the cache.
const size_t kSliceBytes = size_t{2} << 20;
// The decoders' slice, which the processor's own cache holds.
const size_t kDecodeSliceBytes = size_t{256} << 10;

// The most a writer hands to one write call. A write of 2 MB or more lets the page cache take
// 2 MB pages for the file, the fastest to fill where the memory lies at hand; but on a virtual
// machine whose host has taken back the free memory, such pages come a tenth as fast as the small
// ones a write of half a megabyte gets. A piece written slower than a byte a nanosecond (a fifth
// of the speed of memory at hand) leaves the rest of the file to small pieces.
const size_t kPieceBytes = kWritePieceBytes;
const size_t kSmallPieceBytes = kSmallWritePieceBytes;
int64_t g_slowPieceNsPerMiB = int64_t{1} << 20;
// The size of a writer's staging buffer for padded rows, which it fills and writes again and again.
const size_t kStagingBytes = kSmallPieceBytes;

// The thread's own processor time: what the kernel, or the host under it, spends on a fault
// counts, while time lost to other processes on a busy machine does not.
int64_t GetThreadNanoseconds() {
#ifdef __linux__
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
#else
  return 0;
#endif
}

// Rows with padding between them: each converted in place, then copied with its padding into a
// staging buffer of at most kStagingBytes, which is written whenever it is full.
int WritePaddedRows(FILE* stream, const unsigned char* header, size_t headerBytes,
                    unsigned char* pixels, size_t rowBytes, size_t rows, size_t padBytes) {
  static const unsigned char kPadding[4] = {0, 0, 0, 0};
  size_t stride = rowBytes + padBytes;
  size_t capacity =
      rows > (kStagingBytes - headerBytes) / stride ? kStagingBytes : headerBytes + rows * stride;
  unsigned char* staging = static_cast<unsigned char*>(AllocateMemory(capacity));
  int ok = staging != nullptr;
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
  for (size_t row = 0; row < rows;) {
    size_t count = std::min(pieceRows, rows - row);
    unsigned char* piece = pixels + row * rowBytes;
    SwapRedBlue(piece, count * rowBytes, 3);
    Span spans[2] = {{header, row == 0 ? headerBytes : 0}, {piece, count * rowBytes}};
    row += count;
    if (!ok) continue;  // keep converting so the caller's block ends up in one byte order
    bool slow = false;
    ok = WriteSpansTimed(stream, spans, 2, &slow);
    if (slow) pieceRows = std::max<size_t>(1, kSmallPieceBytes / rowBytes);
  }
  return ok;
}

#if defined(__linux__) && defined(MADV_HUGEPAGE)
#define IMAGEFILES_LARGE_PAGES 1
#endif

#ifdef IMAGEFILES_LARGE_PAGES
namespace {

const uintptr_t kLargePage = uintptr_t{2} << 20;
// From this size on a block asks for large pages.
const uint64_t kLargeBlockBytes = 4 * kLargePage;
// A large page that takes longer than this to fault in was not lying free: the kernel compacted
// memory to make it, or the host of a virtual machine had taken back the memory under it and
// gives it again a small page at a time. Small pages would have come faster either way.
const int64_t kSlowLargePageNs = 1000000;
int64_t g_slowLargePageNs = kSlowLargePageNs;
// Large pages left to small ones after a slow one: this many, four times as many after each
// slow one that follows such a stretch.
const size_t kFirstSmallStretch = 128;

uintptr_t RoundDownToLargePage(uintptr_t address) { return address & ~(kLargePage - 1); }

// Faults in the large page at `page`, the next one on the way `up` or down the block, and times
// it: one slow to come leaves the next stretch that way to small pages.
void FaultInLargePage(PageAhead* ahead, uintptr_t page, bool up) {
  if (ahead->smallPages > 0) {
    --ahead->smallPages;
#ifdef MADV_POPULATE_WRITE
    // Its small pages all in one call: a read's copy takes each fault as an exception inside the
    // kernel, which costs a fifth more here.
    madvise(reinterpret_cast<void*>(page), kLargePage, MADV_POPULATE_WRITE);
#endif
    return;
  }
  int64_t start = GetThreadNanoseconds();
  *reinterpret_cast<volatile unsigned char*>(page) = 0;  // the writes that follow fill it
  if (GetThreadNanoseconds() - start <= g_slowLargePageNs) {
    ahead->stretch = kFirstSmallStretch;
    return;
  }
  size_t room = (up ? ahead->end - page - kLargePage : page - ahead->begin) / kLargePage;
  size_t pages = std::min(ahead->stretch, room);
  if (pages == 0) return;
  uintptr_t from = up ? page + kLargePage : page - pages * kLargePage;
  madvise(reinterpret_cast<void*>(from), pages * kLargePage, MADV_NOHUGEPAGE);
  ahead->smallPages = pages;
  ahead->stretch *= 4;
}

}  // namespace
#endif

int pixelops::WriteSpansTimed(FILE* stream, const Span* spans, size_t count, bool* slow) {
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) length += spans[i].length;
  int64_t start = GetThreadNanoseconds();
  int ok = WriteSpans(stream, spans, count);
  int64_t spent = GetThreadNanoseconds() - start;
  // In floating point: a test's setting of INT64_MAX (never slow) times the length would
  // overflow, and whole mebibytes would make a piece below one slow whatever it took.
  double limit = static_cast<double>(length) * static_cast<double>(g_slowPieceNsPerMiB) / 1048576;
  *slow = length > kSmallPieceBytes && static_cast<double>(spent) > limit;
  return ok;
}

int pixelops::WriteBlockInPieces(FILE* stream, const Span& head, const unsigned char* data,
                                 size_t length, const Span& tail) {
  size_t piece = kPieceBytes;
  size_t done = 0;
  do {
    size_t count = std::min(piece, length - done);
    bool last = done + count == length;
    Span spans[3] = {{head.data, done == 0 ? head.length : 0},
                     {data + done, count},
                     {tail.data, last ? tail.length : 0}};
    bool slow = false;
    if (!WriteSpansTimed(stream, spans, 3, &slow)) return 0;
    if (slow) piece = kSmallPieceBytes;
    done += count;
  } while (done < length);
  return 1;
}

int64_t pixelops::SetSlowWritePiece(int64_t nanosecondsPerMiB) {
  int64_t before = g_slowPieceNsPerMiB;
  g_slowPieceNsPerMiB = nanosecondsPerMiB;
  return before;
}

int64_t pixelops::SetSlowLargePage(int64_t nanoseconds) {
#ifdef IMAGEFILES_LARGE_PAGES
  int64_t before = g_slowLargePageNs;
  g_slowLargePageNs = nanoseconds;
  return before;
#else
  return nanoseconds;
#endif
}

void pixelops::StartPageAhead(PageAhead* ahead, unsigned char* block, size_t length) {
  *ahead = PageAhead{0, 0, 0, 0, 0, 0};
#ifdef IMAGEFILES_LARGE_PAGES
  // Only a block AllocateBlock asked large pages for.
  if (length < kLargeBlockBytes) return;
  uintptr_t start = reinterpret_cast<uintptr_t>(block);
  ahead->begin = RoundDownToLargePage(start + kLargePage - 1);
  ahead->end = std::max(ahead->begin, RoundDownToLargePage(start + length));
  ahead->low = ahead->high = ahead->begin;
  ahead->stretch = kFirstSmallStretch;
#else
  (void)block;
  (void)length;
#endif
}

void pixelops::FaultInLargePages(PageAhead* ahead, const unsigned char* from,
                                 const unsigned char* to) {
#ifdef IMAGEFILES_LARGE_PAGES
  uintptr_t low = std::max(ahead->begin, RoundDownToLargePage(reinterpret_cast<uintptr_t>(from)));
  uintptr_t high =
      std::min(ahead->end, RoundDownToLargePage(reinterpret_cast<uintptr_t>(to) + kLargePage - 1));
  if (low >= high) return;
  // The pages done so far lie together: the first writes start them where they fall.
  if (ahead->low == ahead->high) ahead->low = ahead->high = low;
  for (; ahead->high < high; ahead->high += kLargePage) FaultInLargePage(ahead, ahead->high, true);
  while (ahead->low > low) {
    ahead->low -= kLargePage;
    FaultInLargePage(ahead, ahead->low, false);
  }
#else
  (void)ahead;
  (void)from;
  (void)to;
#endif
}

unsigned char* pixelops::AllocateBlock(uint64_t length) {
  if (length > SIZE_MAX) {
    errno = ENOMEM;
    return nullptr;
  }
  // Plain malloc: a block of a size read before comes from memory the heap has kept, already
  // faulted in. (posix_memalign gives every large block fresh pages: glibc maps each one anew.)
  unsigned char* block = static_cast<unsigned char*>(AllocateMemory(static_cast<size_t>(length)));
  if (block != nullptr) AskLargePages(block, length);
  return block;
}

void pixelops::AskLargePages(unsigned char* block, uint64_t length) {
#ifdef IMAGEFILES_LARGE_PAGES
  // A block this large is fresh memory from the kernel, and faulting it in 4 KB pages costs
  // more than reading the file; large pages make that a few dozen faults.
  if (length >= kLargeBlockBytes) {
    uintptr_t begin = RoundDownToLargePage(reinterpret_cast<uintptr_t>(block) + kLargePage - 1);
    uintptr_t end = RoundDownToLargePage(reinterpret_cast<uintptr_t>(block) + length);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#else
  (void)block;
  (void)length;
#endif
}

void pixelops::FaultInFreshBlock(unsigned char* block, size_t length) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  // A block of this size the C library maps afresh, and each of its pages faulted in as it is
  // first written costs a third more than all of them in one call. A block made of memory the
  // heap kept is there already: its last page tells.
  const size_t kFreshBytes = size_t{128} << 10;
  const uintptr_t kPage = 4096;
  if (length < kFreshBytes) return;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(block) + length) & ~(kPage - 1);
  unsigned char resident = 1;
  if (end <= begin || mincore(reinterpret_cast<void*>(end - kPage), kPage, &resident) != 0 ||
      (resident & 1)) {
    return;
  }
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)length;
#endif
}

namespace {

// Reads the rows a slice of about `sliceBytes` at a time, each exchanged while it is still in the
// cache.
int ReadRowsInSlices(OffsetFile file, int64_t offset, unsigned char* block, size_t rowStride,
                     size_t rowBytes, size_t rows, size_t pixelBytes, size_t sliceBytes) {
  if (rowStride == 0 || rows == 0) return 1;
  bool exchange = pixelBytes == 3 || pixelBytes == 4;
  size_t sliceRows = std::max<size_t>(1, sliceBytes / rowStride);
  PageAhead ahead;
  StartPageAhead(&ahead, block, rows * rowStride);
  for (size_t row = 0; row < rows; row += sliceRows) {
    size_t count = std::min(sliceRows, rows - row);
    unsigned char* slice = block + row * rowStride;
    FaultInAhead(&ahead, slice, slice + count * rowStride);
    if (!ReadFileAt(file, offset + static_cast<int64_t>(row * rowStride), slice,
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
  return 1;
}

}  // namespace

// The decoders' rows go in slices that stay in the processor's own cache between the read and
// the exchange: for a large picture that is a third faster than slices of kSliceBytes, which the
// shared cache holds. A picture the readers hand out is read in fewer, larger slices, a system
// call less for each (a 2% of ReadBmp's time at 800 x 600).
int pixelops::ReadPixelRows(FILE* stream, int64_t offset, unsigned char* block, size_t rowStride,
                            size_t rowBytes, size_t rows, size_t pixelBytes) {
  return ReadRowsInSlices(GetOffsetFile(stream), offset, block, rowStride, rowBytes, rows,
                          pixelBytes, kDecodeSliceBytes);
}

int pixelops::ReadPixelRowsAt(OffsetFile file, int64_t offset, unsigned char* block,
                              size_t rowStride, size_t rowBytes, size_t rows, size_t pixelBytes) {
  return ReadRowsInSlices(file, offset, block, rowStride, rowBytes, rows, pixelBytes, kSliceBytes);
}
