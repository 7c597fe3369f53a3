// SPDX-License-Identifier: Zlib
// Internal to imagefiles: what the readers and writers share. The one read of a file
// (file_read.cpp), the replacement of a file by a new one (file_replace.cpp), seeks and writes of
// spans (posix_file.cpp, win32_file.cpp), and the row loops that move pixels between a stream and
// a block with the red/blue exchange done on the way (pixel_rows.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

#include "scratch_memory.h"

namespace pixelops {

// A file being written under a temporary name beside its target.
struct FileReplacement {
  FILE* stream;
  // The file the temporary one replaces: `path`, or where its link leads; and the temporary
  // file. On POSIX systems both are names in `folder`, elsewhere paths.
  Scratch<char> target;
  Scratch<char> temp;
  int lock;    // POSIX: a second descriptor of the temporary file that holds its lock
  int folder;  // POSIX: the folder that holds both: a descriptor, or AT_FDCWD
  int mode;    // POSIX: the permission bits of the file replaced; -1 when there is none
};

// Writes `header`, then `rows` rows of `rowBytes` bytes from `pixels` each followed by `padBytes`
// zero bytes, to a replacement of `path` (see BeginReplacement), converting `pixels` from red,
// green, blue to blue, green, red whether or not the writes succeed. Returns 1 when the file was
// written whole and put in place; 0 with errno saying why otherwise.
int WriteImageFile(const char* path, const unsigned char* header, size_t headerBytes,
                   unsigned char* pixels, size_t rowBytes, size_t rows, size_t padBytes);

// Opens a stream that EndReplacement will put at `path`. Null, with nothing created and errno
// set, when `path` is a device, a pipe, a directory (EISDIR) or a file that the caller may not
// write, when no temporary file can be created beside it, when another writer is writing the
// same target (EBUSY), when a file that is not a writer's holds the temporary name (EEXIST), or
// when memory runs out (ENOMEM).
FILE* BeginReplacement(const char* path, FileReplacement* replacement);

// Closes the stream; when `written` is 1 and the close succeeds, puts the new file under the
// target name and returns 1. Otherwise removes the temporary file, leaves the target as it was
// and returns 0 with errno saying why: for a `written` of 0, errno as the caller left it.
int EndReplacement(FileReplacement* replacement, int written);

// A regular file read at offsets alone (ReadFileAt), as ReadBmp and ReadTga read theirs: a
// descriptor on POSIX systems, which needs no stream made; a stream on Windows.
#ifdef _WIN32
using OffsetFile = FILE*;
#else
using OffsetFile = int;
#endif

// The offset file under `stream`, for reads past its buffer.
OffsetFile GetOffsetFile(FILE* stream);

// Reads a file for the decoders: `read` gets the stream, at the file's start, and the file's
// length, and gives kDecodeOk or why it could not read the file.
using FileReader = int (*)(FILE* stream, int64_t length, void* context);

// Opens the file at `path` as a regular file (see OpenRegularFile), has `read` read it, and closes
// it. Returns what `read` gave; kDecodeMissing, kDecodeNotRegular or kDecodeCannotOpen when the
// file can't be opened as a regular file; or kDecodeChanged, whatever `read` gave, when the file
// was rewritten meanwhile, so that what it read may hold parts of two pictures (or a failure of
// `read` may come of the rewrite). On any status but kDecodeOk the caller drops whatever `read`
// produced.
int ReadRegularFile(const char* path, FileReader read, void* context);

// Reads a file for ReadBmp and ReadTga, which read at offsets alone: `read` gets the file and its
// length. Otherwise as ReadRegularFile.
using OffsetReader = int (*)(OffsetFile file, int64_t length, void* context);
int ReadRegularFileAt(const char* path, OffsetReader read, void* context);

// Reads `length` bytes of the file from `offset` on into `to`, in one system call when the file
// has them all. 1 when it supplied every byte.
int ReadFileAt(OffsetFile file, int64_t offset, unsigned char* to, size_t length);

// Reads the first `size` bytes of the file into `head`, or the whole file when it is shorter
// (`length` bytes, as ReadRegularFileAt gave it). Returns how many bytes it read, 0 when the read
// failed.
size_t ReadFileHead(OffsetFile file, int64_t length, unsigned char* head, size_t size);

// Moves the stream to `offset` bytes from the start. Returns 1 on success.
int SeekStream(FILE* stream, int64_t offset);

// A new block of `length` bytes (1 when `length` is 0, so that an empty image still has a block)
// from AllocateMemory, or null. On Linux a block of 8 MB or more asks for large pages, which its
// writers fault in through PageAhead.
unsigned char* AllocateBlock(uint64_t length);

// Faults in the whole pages of a block of `length` bytes that its caller is about to fill, all in
// one call, when they are fresh memory, not yet there (Linux; elsewhere it does nothing).
void FaultInFreshBlock(unsigned char* block, size_t length);

// Asks large pages for a block of 8 MB or more that AllocateBlock did not give, such as one that
// grew (on Linux; elsewhere it does nothing).
void AskLargePages(unsigned char* block, uint64_t length);

// A new block's large pages, faulted in one at a time just before the writes that fill them (on
// Linux; elsewhere it does nothing). Each is timed, and one that is slow to come (the kernel had
// to make it, or the host of a virtual machine to give back the memory) leaves a stretch of the
// block beyond it to small pages, which the writes then fault in as they go; the next one after
// that stretch is tried again.
struct PageAhead {
  uintptr_t begin, end;  // the block's whole large pages
  uintptr_t low, high;   // those done so far
  size_t smallPages;     // large pages still to be left to small ones
  size_t stretch;        // how many the next slow one leaves to small ones
};

// Sets how many nanoseconds a large page may take to fault in before it counts as slow (a
// millisecond), and returns the setting it replaces; for tests, which set -1 to find every one
// slow.
int64_t SetSlowLargePage(int64_t nanoseconds);

// Sets how many nanoseconds of the thread's time a writer's piece may take a megabyte (2^20
// bytes) before it counts as slow (about a million), and returns the setting it replaces; for
// tests, which set -1 to find every piece slow.
int64_t SetSlowWritePiece(int64_t nanosecondsPerMiB);

// Starts on `length` bytes of a block from AllocateBlock.
void StartPageAhead(PageAhead* ahead, unsigned char* block, size_t length);

// Faults in the large pages from `from` up to `to` and between them and those done before,
// nearest first, so that writes may go up or down the block.
void FaultInLargePages(PageAhead* ahead, const unsigned char* from, const unsigned char* to);

// To be called before writing the bytes from `from` up to `to`.
inline void FaultInAhead(PageAhead* ahead, const unsigned char* from, const unsigned char* to) {
  if (ahead->begin < ahead->end) FaultInLargePages(ahead, from, to);
}

// Reads `rows` rows of `rowStride` bytes from `offset` of the file on into `block`, exchanging
// the first and third byte of each `pixelBytes`-byte pixel among the first `rowBytes` bytes of
// every row (no exchange unless `pixelBytes` is 3 or 4), in a few large reads. Returns 1 when the
// file supplied every byte.
int ReadPixelRowsAt(OffsetFile file, int64_t offset, unsigned char* block, size_t rowStride,
                    size_t rowBytes, size_t rows, size_t pixelBytes);

// The same from the stream's file, past its buffer; where the stream stands afterwards is not
// said: a caller that reads on seeks first.
int ReadPixelRows(FILE* stream, int64_t offset, unsigned char* block, size_t rowStride,
                  size_t rowBytes, size_t rows, size_t pixelBytes);

// Bytes to be written, in order.
struct Span {
  const unsigned char* data;
  size_t length;
};

// Writes the `count` spans in order straight to the stream's file (past its buffer, which the
// caller has flushed), several to a system call where the system takes them so. Returns 1 when
// every byte was written, 0 with errno set otherwise.
int WriteSpans(FILE* stream, const Span* spans, size_t count);

// The most a writer hands to one write call: a few megabytes, which lets the page cache take
// 2 MB pages for the file, the fastest to fill where the memory lies at hand; but on a virtual
// machine whose host has taken back the free memory, those come a tenth as fast as the small
// ones that writes of half a megabyte get, and a writer goes on so after a slow call.
const size_t kWritePieceBytes = size_t{4} << 20;
const size_t kSmallWritePieceBytes = size_t{512} << 10;

// Writes the spans as WriteSpans does, and sets `slow` when they came to more than
// kSmallWritePieceBytes and took longer than a nanosecond a byte of the thread's time (see
// SetSlowWritePiece): the caller's writes that follow go in small pieces.
int WriteSpansTimed(FILE* stream, const Span* spans, size_t count, bool* slow);

// Writes `head`, the `length` bytes at `data` and `tail` straight to the stream's file, in
// pieces of kWritePieceBytes, and of kSmallWritePieceBytes after a slow one. 1 when every byte
// was written, 0 with errno set otherwise.
int WriteBlockInPieces(FILE* stream, const Span& head, const unsigned char* data, size_t length,
                       const Span& tail);

// Writes `headerBytes` of `header`, then `rows` packed rows of `rowBytes` bytes from `pixels`, each
// followed by `padBytes` zero bytes (at most 3), turning red, green, blue into blue, green, red in
// `pixels` as it goes. The bytes go to the stream's file directly, in pieces of a few megabytes,
// or of half a megabyte after one that was slow to write.
// The whole block is converted whether or not the writes succeed. Returns 1 when every write did,
// 0 with errno set otherwise.
int WritePixelRows(FILE* stream, const unsigned char* header, size_t headerBytes,
                   unsigned char* pixels, size_t rowBytes, size_t rows, size_t padBytes);

}  // namespace pixelops
