// SPDX-License-Identifier: Zlib
// Internal to imagefiles: what the two decoders share. Stored pixels of every kind become 3-byte
// red, green, blue pixels, or 4-byte red, green, blue, alpha ones (blue first when asked),
// through a PixelFormat, chosen once per image: a row converter and the tables it works from, so
// that the loops over the pixels never ask which kind they are doing. The bytes come from a
// ByteSource: an open file, read a slice at a time, or a whole file in memory, read where it lies.
// The formats are set up in pixel_formats.cpp (their converters in row_converters.h and
// x86_kernels.cpp), the bytes read in decode_rows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "file_io.h"
#include "imagefiles.h"
#include "scratch_memory.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define IMAGEFILES_LITTLE_ENDIAN 0
#else
#define IMAGEFILES_LITTLE_ENDIAN 1  // every target these programs build for
#endif
namespace pixelops {

struct CallbackBytes;

// The length of a source whose length is not known: every size check passes.
const uint64_t kUnknownLength = UINT64_MAX;

// Where a decoder's bytes come from: a regular file open on `stream`, `length` bytes at
// `memory`, or a read callback (`callback`, reader_source.cpp). `length` is the file's length for
// a file; for a callback, the size it declares, or kUnknownLength.
struct ByteSource {
  FILE* stream;  // null for bytes in memory and from a callback
  const unsigned char* memory;
  uint64_t length;
  CallbackBytes* callback = nullptr;
};

// Copies up to `count` bytes from `offset` on to `target`. Returns how many the source had. A
// callback's bytes read so are kept, for reads that go back: headers, palettes, colour maps.
size_t ReadSourceAt(const ByteSource& source, uint64_t offset, unsigned char* target, size_t count);

// The bytes of a PixelopsReader, read forward: those read through ReadSourceAt are kept, from the
// start of the data on; the pixels that follow are read once, as they are decoded.
struct CallbackBytes {
  const PixelopsReader* reader;
  Scratch<unsigned char> kept;  // the first `keptLength` bytes of the data
  size_t keptLength;
  uint64_t position;  // how many bytes the callback has given
  bool ended;         // it gave fewer than asked for: no more calls
  bool outOfMemory;   // the kept bytes could not grow: whatever the decode gave, memory ran out
};

// Reads through to `offset` + `count` keeping every byte, and copies those from `offset` on to
// `target`. Returns how many there were; fewer when the data ends, memory for the kept bytes runs
// out (outOfMemory), or the bytes were read past unkept.
size_t ReadKeptBytes(CallbackBytes* bytes, uint64_t offset, unsigned char* target, size_t count);

// Copies up to `count` bytes from `offset` on to `target`: kept ones from where they are kept,
// the rest from the callback, which skips forward to `offset` first. Returns how many there were;
// fewer when the data ends or `offset` lies behind what was read and not kept.
size_t ReadForwardBytes(CallbackBytes* bytes, uint64_t offset, unsigned char* target, size_t count);

// For tests: makes every read of a callback ask for at most `count` bytes (at least 1; SIZE_MAX:
// what the decoder wants at once), so that data arrives in pieces of that size. Returns the
// setting it replaces.
size_t SetCallbackReadLimit(size_t count);

struct PixelFormat;

// Converts `width` stored pixels at `source` into format.outBytes * width bytes at `target`.
using RowConverter = void (*)(const PixelFormat& format, const unsigned char* source,
                              unsigned char* target, size_t width);

// The offset of a byte kind's alpha when its pixels have none: they get 255.
const unsigned kNoAlpha = 255;

struct PixelFormat {
  RowConverter convert;
  unsigned outBytes;  // 3: red, green, blue; 4: and alpha after them
  // Set before the format is: blue, green, red (and alpha) out. The set-up exchanges red and blue
  // in the tables and offsets, so that the converters need not know of it.
  bool blueFirst = false;
  // Indexed kinds: red | green << 8 | blue << 16 | alpha << 24 for every index the pixels can
  // hold, black past the palette (opaque with alpha); and for pixels of 1, 2 or 4 bits, the
  // pixels of each byte value, outBytes bytes each.
  Scratch<uint32_t> palette;
  Scratch<unsigned char> bytePixels;
  // 8-bit indices on processors with byte permutes: the red, green, blue (and alpha, for 4-byte
  // pixels) of each index, 256 bytes each.
  Scratch<unsigned char> planes;
  // Byte kinds: the bytes a stored pixel has, the byte of it that holds red, green, blue and alpha
  // (kNoAlpha: none), in the output's order; and for 4-byte pixels where each byte of 4 packed
  // pixels goes, for a vector shuffle, with `fill` or-ed into the result (255 in alpha lanes of
  // pixels without alpha).
  bool byteKind;
  unsigned storedBytes;
  unsigned offsets[4];
  unsigned char order[16];
  unsigned char fill[16];
  // Byte kinds on processors with byte permutes: where each byte of outBytes 64-byte vectors of
  // pixels comes from in 64 stored pixels (x86_kernels.cpp).
  unsigned char bytePermutes[4][64];
  // Masked kinds: a channel is widen[c][(pixel >> shift[c]) & mask[c]]; an alpha channel that the
  // pixels lack has mask 0 and widens to 255.
  unsigned shift[4];
  uint32_t mask[4];
  unsigned char widen[4][256];
  // 64-bit pixels: the 8-bit sRGB level of each linear value from 0 to 1 in s2.13 fixed point.
  Scratch<unsigned char> levels;
};

// Whether a byte kind's pixels are blue, green, red bytes, to 3-byte pixels: ReadStoredRows reads
// packed rows of these from a file straight into the picture and exchanges red and blue there.
inline bool IsStoredBgr(const PixelFormat& format) {
  return format.byteKind && format.outBytes == 3 && format.offsets[0] == 2 &&
         format.offsets[1] == 1 && format.offsets[2] == 0;
}

// Whether a byte kind's stored pixels are the output's bytes as they are: 3 bytes in the
// picture's channel order, or 4 with alpha in the fourth, to 4-byte pixels. ReadStoredRows reads
// packed rows of these straight into the picture.
inline bool IsStoredAsOutput(const PixelFormat& format) {
  return format.byteKind && format.storedBytes == format.outBytes && format.offsets[0] == 0 &&
         format.offsets[1] == 1 && format.offsets[2] == 2 &&
         (format.outBytes == 3 || format.offsets[3] == 3);
}

// Pixels of `indexBits` bits (1, 2, 4, 8 or 16) that index `colours` (red | green << 8 | blue <<
// 16 | alpha << 24); indices past `count` are black. The alpha goes out only with `rgba`. Returns
// 0 when the memory for its tables can't be had.
int SetIndexedFormat(PixelFormat* format, unsigned indexBits, const uint32_t* colours, size_t count,
                     bool rgba);

// Pixels of `bytes` bytes (1 to 4) with red, green and blue each in a whole byte, and alpha in
// one or none (kNoAlpha), to 3-byte pixels or, with `rgba`, 4-byte ones.
void SetByteFormat(PixelFormat* format, unsigned bytes, unsigned red, unsigned green, unsigned blue,
                   unsigned alpha, bool rgba);

// Little-endian pixels of `bytes` bytes (2 to 4) with channels under bit masks: red, green, blue
// and alpha; a colour mask of 0 gives 0, an alpha mask of 0 gives 255. The alpha mask is looked at
// only with `rgba`. Returns 0 when a mask is not one run of contiguous bits or reaches past the
// pixel.
int SetMaskedFormat(PixelFormat* format, unsigned bytes, const uint32_t masks[4], bool rgba);

// Pixels of four little-endian 16-bit channels, blue, green, red, alpha, each a signed s2.13
// fixed-point value in linear light: clamped to 0 to 1, the colours through the sRGB transfer
// function, alpha as it is. Returns 0 when the memory for its table can't be had.
int SetFixed64Format(PixelFormat* format, bool rgba);

// A value of `bits` bits (1 to 8) widened to 8 bits: 0 stays 0, the largest value becomes 255.
unsigned char WidenChannel(uint32_t value, unsigned bits);

// Why a file cannot hold the `needed` bytes of pixel data its header gives: data that would need
// more than 16 times the file's length is taken for a header that lies rather than for a file cut
// short (kDecodeBadSize, else kDecodeTruncated); either way nothing is allocated for it.
inline int GetShortfallStatus(uint64_t needed, uint64_t fileLength) {
  return needed > 16 * fileLength ? kDecodeBadSize : kDecodeTruncated;
}

// The largest picture a decode allocates: 1 GiB, some 358 million pixels.
const uint64_t kMaxPictureBytes = uint64_t{1} << 30;

// Allocates the pixel block of a width x height picture of `pixelBytes`-byte pixels into
// `image`. Returns kDecodeOk, kDecodeTooLarge or kDecodeNoMemory.
int AllocatePicture(uint64_t width, uint64_t height, unsigned pixelBytes, DecodedImage* image);

// Releases a picture's block and returns `status`, for the failures after the allocation.
int DropPicture(DecodedImage* image, int status);

// The picture's rows as a decoder fills them, in the order the data stores them: stored row y is
// picture row y, or height - 1 - y when `reverse` (the file stores rows in the other order than
// the picture has them). Of a source of unknown length the block grows as rows arrive, each
// stored row at place y, and the rows are reversed once at the end when `reverse`: a header that
// claims more rows than the data holds costs no more than the rows that came.
struct PictureRows {
  DecodedImage* image;
  size_t rowBytes;
  size_t rows;
  bool reverse;
  bool grows;
  size_t room;  // rows the block holds
  PageAhead pages;
  size_t stride;  // from one row's start to the next: rowBytes, or the caller's block's
  bool borrowed;  // the caller's block, never allocated or freed here
};

// Allocates the picture as AllocatePicture does (for a growing one, the first part of it), or
// takes the request's block, and starts its rows. Returns kDecodeOk, kDecodeTooLarge,
// kDecodeNoMemory or kDecodeBlockTooSmall.
struct DecodeRequest;
int StartPicture(const ByteSource& source, const DecodeRequest& request, uint64_t width,
                 uint64_t height, unsigned pixelBytes, bool reverse, DecodedImage* image,
                 PictureRows* rows);

// Grows the block to hold stored row y. Returns 0 when memory runs out.
int GrowPicture(PictureRows* rows, size_t y);

// Where stored row y goes, rowBytes bytes, to be written now; null when the block can't grow to
// it (kDecodeNoMemory).
inline unsigned char* GetPictureRow(PictureRows* rows, size_t y) {
  if (y >= rows->room && !GrowPicture(rows, y)) return nullptr;
  size_t index = rows->reverse && !rows->grows ? rows->rows - 1 - y : y;
  unsigned char* row = rows->image->pixels + index * rows->stride;
  FaultInAhead(&rows->pages, row, row + rows->rowBytes);
  return row;
}

// Puts a grown picture's rows in order once they are all there. Returns `status`; on any other
// than kDecodeOk, drops the picture (DropRows).
int FinishPicture(PictureRows* rows, int status);

// Drops the picture of `rows` as DropPicture does, but a block of the caller's, which is only
// let go of. Returns `status`.
int DropRows(PictureRows* rows, int status);

// Where the stored rows go: reads `rows` rows of `stride` bytes from `offset` on, and converts
// the first `image->width` pixels of each into the picture, in `picture`'s order, right to left
// when `mirror`. Returns kDecodeOk, or kDecodeTruncated, kDecodeNoMemory.
int ReadStoredRows(const ByteSource& source, uint64_t offset, size_t stride,
                   const PixelFormat& format, bool mirror, PictureRows* picture);

// What a decoder is asked for: 4-byte pixels, the top row first, blue before red.
struct DecodeRequest {
  bool rgba;
  bool topFirst;
  bool blueFirst;
  const PixelopsBlock* block;  // the caller's block to decode into; null for a new one
};

// The decoders of the two formats, from the source's start.
int DecodeBmpSource(const ByteSource& source, DecodeRequest request, DecodedImage* image);
int DecodeTgaSource(const ByteSource& source, DecodeRequest request, DecodedImage* image);

// The headers of the two formats, as the decoders check them, without their pixels: fills `info`
// but its format. Returns kDecodeOk or the status the decoder gives for the headers.
int GetBmpSourceInfo(const ByteSource& source, bool rgba, PixelopsImageInfo* info);
int GetTgaSourceInfo(const ByteSource& source, bool rgba, PixelopsImageInfo* info);

// Whether the 18 bytes of a Targa header hold fields the Targa decoder takes: kDecodeOk, or the
// reason it refuses them (its size fields aside).
int CheckTgaHeader(const unsigned char* bytes);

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

// Fills `count` 4-byte pixels `rgba` at `target`.
inline void FillRun4(unsigned char* target, const unsigned char* rgba, size_t count) {
  uint32_t pixel;
  memcpy(&pixel, rgba, 4);
  for (size_t i = 0; i < count; ++i) memcpy(target + 4 * i, &pixel, 4);
}

// Reverses the order of the `pixelBytes`-byte pixels (3 or 4) of a row.
void MirrorRow(unsigned char* row, size_t width, size_t pixelBytes);

// The bytes of a file region, for the run-length decoders: from a file a buffer at a time, from
// memory all at once, where they lie.
struct ByteReader {
  FILE* stream;  // null for memory and callbacks
  CallbackBytes* callback;
  Scratch<unsigned char> storage;
  const unsigned char* buffer;
  size_t position;
  size_t end;
  uint64_t left;    // bytes of the region not yet in the buffer
  uint64_t offset;  // of a callback's data: where the next refill reads from
};

// Starts reading `length` bytes from `offset` on. Returns kDecodeOk, kDecodeTruncated when the
// source can't get there, or kDecodeNoMemory.
int StartByteReader(ByteReader* reader, const ByteSource& source, uint64_t offset, uint64_t length);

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
