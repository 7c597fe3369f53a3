// SPDX-License-Identifier: Zlib
// Internal to imagefiles: the two formats' headers, parsed once for the readers and the decoders.
#pragma once

#include <cstddef>
#include <cstdint>
namespace pixelops {

const size_t kBmpFileHeaderBytes = 14;
const uint32_t kBmpCoreHeaderBytes = 12;  // OS/2 1.x: 16-bit sizes, 3-byte palette entries
const uint32_t kBmpInfoHeaderBytes = 40;
const uint32_t kBmpLongestHeaderBytes = 124;  // the largest header whose fields are known
// The bytes of a file's start that hold every header, mask and palette a decoder looks at.
const size_t kBmpHeadChunkBytes = kBmpFileHeaderBytes + kBmpLongestHeaderBytes + 16 + 256 * 4;

// The file header and the info header of a BMP file. Fields a shorter info header lacks are 0.
struct BmpHeader {
  uint32_t pixelOffset;  // bfOffBits
  uint32_t infoSize;     // biSize
  int32_t width;
  int32_t height;  // negative: rows stored top row first
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;
  uint32_t clrImportant;
  uint32_t masks[4];  // red, green, blue, alpha: in headers of 52 (alpha: 56) bytes and more
};

// Parses the headers from the first `length` bytes of a file: a 12-byte core header, or an info
// header of 16 bytes or more, read as far as its first 124 bytes. Returns 1, or 0 with `status`
// set to kDecodeNotBmp, kDecodeTruncated or kDecodeBmpHeaderSize.
int ParseBmpHeader(const unsigned char* bytes, size_t length, BmpHeader* header, int* status);

const size_t kTgaHeaderBytes = 18;
const unsigned char kTgaTopOrigin = 0x20;
const unsigned char kTgaRightOrigin = 0x10;

struct TgaHeader {
  unsigned char idLength;
  unsigned char colourMapType;
  unsigned char imageType;
  uint16_t mapFirst;
  uint16_t mapLength;
  unsigned char mapBits;
  uint16_t width;
  uint16_t height;
  unsigned char bitsPerPixel;
  unsigned char descriptor;
};

void ParseTgaHeader(const unsigned char* bytes, TgaHeader* header);

// Bytes of the image ID and of any colour map (entries rounded up to whole bytes): what lies
// between the header and the pixels.
uint64_t GetTgaPrefixBytes(const TgaHeader& header);

}  // namespace pixelops
