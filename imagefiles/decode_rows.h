// SPDX-License-Identifier: Zlib
// Internal to imagefiles: what the two decoders share. Stored pixels of every kind become 3-byte
// red, green, blue pixels through a PixelFormat, chosen once per image: a row converter and the
// tables it works from, so that the loops over the pixels never ask which kind they are doing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imagefiles.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define IMAGEFILES_LITTLE_ENDIAN 0
#else
#define IMAGEFILES_LITTLE_ENDIAN 1  // every target these programs build for
#endif
namespace pixelops {

struct PixelFormat;

// Converts `width` stored pixels at `source` into 3 * width bytes at `target`.
using RowConverter = void (*)(const PixelFormat& format, const unsigned char* source,
                              unsigned char* target, size_t width);

struct PixelFormat {
  RowConverter convert;
  // Indexed kinds: red | green << 8 | blue << 16 for every index the pixels can hold, black past
  // the palette; and for pixels of 1, 2 or 4 bits, the pixels of each byte value, 3 bytes each.
  std::vector<uint32_t> palette;
  std::vector<unsigned char> bytePixels;
  // 8-bit indices on processors with byte permutes: the red, green and blue of each index.
  std::vector<unsigned char> planes;
  // Byte kinds: the byte of a stored pixel that holds red, green and blue; and for 4-byte pixels
  // where each byte of 4 packed pixels goes, for a vector shuffle.
  bool byteKind;
  unsigned offsets[3];
  unsigned char order[16];
  // Masked kinds: a channel is widen[c][(pixel >> shift[c]) & mask[c]].
  unsigned shift[3];
  uint32_t mask[3];
  unsigned char widen[3][256];
};

// Pixels of `indexBits` bits (1, 2, 4, 8 or 16) that index `colours` (red | green << 8 | blue <<
// 16); indices past `count` are black.
void SetIndexedFormat(PixelFormat* format, unsigned indexBits, const uint32_t* colours,
                      size_t count);

// Pixels of `bytes` bytes (1 to 4) with red, green and blue each in a whole byte.
void SetByteFormat(PixelFormat* format, unsigned bytes, unsigned red, unsigned green,
                   unsigned blue);

// Little-endian pixels of `bytes` bytes (2 to 4) with channels under bit masks; a mask of 0 gives
// 0. Returns 0 when a mask is not one run of contiguous bits or reaches past the pixel.
int SetMaskedFormat(PixelFormat* format, unsigned bytes, const uint32_t masks[3]);

// A value of `bits` bits (1 to 8) widened to 8 bits: 0 stays 0, the largest value becomes 255.
unsigned char WidenChannel(uint32_t value, unsigned bits);

// Opens `path` as a regular file and decodes it with `decodeStream`, which gets the stream at its
// start and the file's length; a picture from a file rewritten while it was read is dropped as
// kDecodeChanged. `image` gets 0 sizes and no block unless the result is kDecodeOk.
int DecodeImageFile(const char* path, int (*decodeStream)(FILE*, int64_t, DecodedImage*),
                    DecodedImage* image);

// Why a file cannot hold the `needed` bytes of pixel data its header gives: data that would need
// more than 16 times the file's length is taken for a header that lies rather than for a file cut
// short (kDecodeBadSize, else kDecodeTruncated); either way nothing is allocated for it.
inline int GetShortfallStatus(uint64_t needed, int64_t fileLength) {
  return needed > 16 * static_cast<uint64_t>(fileLength) ? kDecodeBadSize : kDecodeTruncated;
}

// Allocates the pixel block of a width x height picture into `image`. Returns kDecodeOk,
// kDecodeTooLarge or kDecodeNoMemory.
int AllocatePicture(uint64_t width, uint64_t height, DecodedImage* image);

// Releases a picture's block and returns `status`, for the failures after the allocation.
int DropPicture(DecodedImage* image, int status);

// Where the stored rows go: reads `rows` rows of `stride` bytes from `offset` on, and converts
// the first `image->width` pixels of each into the picture, bottom row first unless `topFirst`,
// right to left when `mirror`. Returns kDecodeOk, or kDecodeTruncated, kDecodeNoMemory.
int ReadStoredRows(FILE* stream, uint64_t offset, size_t stride, const PixelFormat& format,
                   bool topFirst, bool mirror, DecodedImage* image);

// What FillRun may write past a run's end: a row that runs are filled into needs this many bytes
// more than its pixels.
const size_t kRunSlack = 96;

// 48 bytes of a run's pixels: 16 pixels of one colour, or 8 pairs of two colours by turns.
struct RunPattern {
  unsigned char bytes[48];
};

// The pattern of 16 pixels `rgb`, or of 8 pairs of `rgb` and `second`.
inline void MakeRunPattern(const unsigned char* rgb, const unsigned char* second,
                           RunPattern* pattern) {
#if IMAGEFILES_LITTLE_ENDIAN
  if (second == rgb) {
    uint64_t p = uint64_t{rgb[0]} | uint64_t{rgb[1]} << 8 | uint64_t{rgb[2]} << 16;
    uint64_t words[3] = {p | p << 24 | p << 48, p >> 16 | p << 8 | p << 32 | p << 56,
                         p >> 8 | p << 16 | p << 40};
    memcpy(pattern->bytes, words, 24);
    memcpy(pattern->bytes + 24, words, 24);
    return;
  }
#endif
  for (size_t i = 0; i < 48; i += 6) {
    memcpy(pattern->bytes + i, rgb, 3);
    memcpy(pattern->bytes + i + 3, second, 3);
  }
}

// Fills `count` pixels at `target` from the pattern, and returns how many bytes it wrote: at
// least 3 * count, and up to kRunSlack more, going on with the pattern. A run of up to 32 pixels
// takes two 48-byte stores, a longer one another for every 16 pixels, so that the stores seldom
// depend on the length.
inline size_t FillRun(unsigned char* target, const RunPattern& pattern, size_t count) {
  memcpy(target, pattern.bytes, 48);
  memcpy(target + 48, pattern.bytes, 48);
  size_t written = 96;
  for (; written < 3 * count; written += 48) memcpy(target + written, pattern.bytes, 48);
  return written;
}

// The same for `count` pixels `rgb`, the pattern made in registers: a pattern just stored to
// memory in 8-byte words would be read back at once in 16-byte ones, which waits on the stores.
inline size_t FillRun(unsigned char* target, const unsigned char* rgb, size_t count) {
  unsigned char pattern[48];
#if IMAGEFILES_LITTLE_ENDIAN
  uint64_t p = uint64_t{rgb[0]} | uint64_t{rgb[1]} << 8 | uint64_t{rgb[2]} << 16;
  uint64_t words[3] = {p | p << 24 | p << 48, p >> 16 | p << 8 | p << 32 | p << 56,
                       p >> 8 | p << 16 | p << 40};
  memcpy(pattern, words, 24);
  memcpy(pattern + 24, words, 24);
#else
  for (size_t i = 0; i < 48; i += 3) memcpy(pattern + i, rgb, 3);
#endif
  memcpy(target, pattern, 48);
  memcpy(target + 48, pattern, 48);
  size_t written = 96;
  for (; written < 3 * count; written += 48) memcpy(target + written, pattern, 48);
  return written;
}

// Reverses the order of the 3-byte pixels of a row.
void MirrorRow(unsigned char* row, size_t width);

// The bytes of a file region, a buffer at a time, for the run-length decoders.
struct ByteReader {
  FILE* stream;
  std::vector<unsigned char> buffer;
  size_t position;
  size_t end;
  uint64_t left;  // bytes of the region not yet in the buffer
};

// Starts reading `length` bytes from `offset` on. Returns 0 when the stream can't get there.
int StartByteReader(ByteReader* reader, FILE* stream, uint64_t offset, uint64_t length);

// Refills the buffer; 0 at the end of the region or on a read error.
int RefillByteReader(ByteReader* reader);

// The next byte of the region, or -1 at its end.
inline int ReadByte(ByteReader* reader) {
  if (reader->position == reader->end && !RefillByteReader(reader)) return -1;
  return reader->buffer[reader->position++];
}

// Copies the next `count` bytes of the region to `target`. Returns how many there were.
size_t ReadBytes(ByteReader* reader, unsigned char* target, size_t count);

}  // namespace pixelops
