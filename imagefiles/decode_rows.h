// Internal to imagefiles: what the two decoders share. Stored pixels of every kind become 3-byte
// red, green, blue pixels through a PixelFormat, chosen once per image: a row converter and the
// tables it works from, so that the loops over the pixels never ask which kind they are doing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "imagefiles.h"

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
  // Byte kinds: the byte of a stored pixel that holds red, green and blue.
  unsigned offsets[3];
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

// Allocates the pixel block of a width x height picture into `image`. Returns kDecodeOk,
// kDecodeTooLarge or kDecodeNoMemory; the block is zeroed (black) when `black` is set.
int AllocatePicture(uint64_t width, uint64_t height, bool black, DecodedImage* image);

// Releases a picture's block and returns `status`, for the failures after the allocation.
int DropPicture(DecodedImage* image, int status);

// Where the stored rows go: reads `rows` rows of `stride` bytes from `offset` on, and converts
// the first `image->width` pixels of each into the picture, bottom row first unless `topFirst`,
// right to left when `mirror`. Returns kDecodeOk, or kDecodeTruncated, kDecodeNoMemory.
int ReadStoredRows(FILE* stream, uint64_t offset, size_t stride, const PixelFormat& format,
                   bool topFirst, bool mirror, DecodedImage* image);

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
