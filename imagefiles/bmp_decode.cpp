// SPDX-License-Identifier: Zlib
// DecodeBmp: every common kind of BMP file to 3-byte red, green, blue rows, bottom row first.
//
// The headers come from ParseBmpHeader (bmp_file.cpp). Stored rows go through a PixelFormat
// chosen once from the header (decode_rows.cpp); RLE8 and RLE4 data are run here, straight into
// the picture, which starts out black.
#include "byte_order.h"
#include "decode_rows.h"
#include "image_headers.h"
#include "imagefiles.h"

#include <algorithm>
#include <cstring>

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

enum {
  kBiRgb = 0,
  kBiRle8 = 1,
  kBiRle4 = 2,
  kBiBitfields = 3,  // OS/2 2.x: Huffman 1D
  kBiJpeg = 4,       // OS/2 2.x: RLE24
  kBiPng = 5,
  kBiAlphaBitfields = 6,
};

// An encoded run sets at most 255 pixels with 2 bytes; a picture larger than that many pixels
// per byte of run-length data is refused before it is allocated.
const uint64_t kRlePixelsPerByte = 128;

// Headers of OS/2 2.x files: sizes from 16 to 64 bytes other than those of Windows versions.
bool IsOs2Header(uint32_t infoSize) {
  return infoSize >= 16 && infoSize <= 64 && infoSize != 40 && infoSize != 52 && infoSize != 56;
}

// The palette of an indexed file, as far as the file holds it before its pixels: 3-byte entries
// after a core header, 4-byte ones otherwise, biClrUsed of them (0: all 2^bits).
size_t ReadPalette(const BmpHeader& header, const unsigned char* head, size_t headLength,
                   uint32_t* colours) {
  size_t entryBytes = header.infoSize == kBmpCoreHeaderBytes ? 3 : 4;
  size_t start = kBmpFileHeaderBytes + header.infoSize;
  size_t count = size_t{1} << header.bitCount;
  if (header.clrUsed != 0 && header.clrUsed < count) count = header.clrUsed;
  // A palette does not run into the pixels (OS/2 files give its length only so).
  if (header.pixelOffset > start)
    count = std::min<size_t>(count, (header.pixelOffset - start) / entryBytes);
  count = headLength > start ? std::min(count, (headLength - start) / entryBytes) : 0;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* entry = head + start + i * entryBytes;
    colours[i] = uint32_t{entry[2]} | uint32_t{entry[1]} << 8 | uint32_t{entry[0]} << 16;
  }
  return count;
}

// The red, green and blue masks of a 16-, 24- or 32-bit file. Returns kDecodeOk or the reason
// they can't be had.
int GetMasks(const BmpHeader& header, const unsigned char* head, size_t headLength,
             uint32_t masks[3]) {
  if (header.compression == kBiRgb) {
    static const uint32_t kDefault16[3] = {0x7C00, 0x03E0, 0x001F};
    static const uint32_t kDefault32[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    memcpy(masks, header.bitCount == 16 ? kDefault16 : kDefault32, sizeof kDefault16);
    return kDecodeOk;
  }
  if (header.infoSize >= 52) {
    memcpy(masks, header.masks, 3 * sizeof masks[0]);
    return kDecodeOk;
  }
  // Behind a shorter header: three masks (four with alpha), as the header's tail would hold them.
  size_t start = kBmpFileHeaderBytes + header.infoSize;
  if (headLength < start + 12) return kDecodeTruncated;
  for (int c = 0; c < 3; ++c) masks[c] = GetLe32(head + start + 4 * c);
  return kDecodeOk;
}

// The indexed format of a file of 8 bits or fewer a pixel, stored rows or run-length data.
void SetPaletteFormat(const BmpHeader& header, const unsigned char* head, size_t headLength,
                      PixelFormat* format) {
  std::vector<uint32_t> colours(256);
  size_t count = ReadPalette(header, head, headLength, colours.data());
  SetIndexedFormat(format, header.bitCount, colours.data(), count);
}

// Chooses how the stored rows of an uncompressed or bit-field file become pixels.
int ChooseRowFormat(const BmpHeader& header, const unsigned char* head, size_t headLength,
                    PixelFormat* format) {
  unsigned bits = header.bitCount;
  if (bits <= 8) {
    SetPaletteFormat(header, head, headLength, format);
    return kDecodeOk;
  }
  if (bits == 24 && header.compression == kBiRgb) {
    SetByteFormat(format, 3, 2, 1, 0);
    return kDecodeOk;
  }
  uint32_t masks[3];
  int status = GetMasks(header, head, headLength, masks);
  if (status != kDecodeOk) return status;
  return SetMaskedFormat(format, bits / 8, masks) ? kDecodeOk : kDecodeBmpMasks;
}

// The stored row that run-length codes are filled into before it goes into the picture: what
// the codes set, black elsewhere. Runs may write past their end (FillRun); `dirty` is how far the
// row may hold such bytes, which are blackened where no later code sets them. Rows go into the
// picture in order, and those no code reaches are made black there.
struct RunLine {
  std::vector<unsigned char> bytes;
  size_t dirty;
  size_t next;  // the first stored row not yet in the picture
};

// Blackens the row from pixel x on, where no code has set it.
void ClearRunLine(RunLine* line, size_t x) {
  if (line->dirty > 3 * x) memset(&line->bytes[3 * x], 0, line->dirty - 3 * x);
  line->dirty = std::min(line->dirty, 3 * x);
}

// Blackens the picture's stored rows from `line->next` up to `y`, which no code reached.
void BlackenRows(RunLine* line, size_t y, bool topFirst, DecodedImage* image) {
  const size_t rowBytes = static_cast<size_t>(image->width) * 3;
  const size_t rows = static_cast<size_t>(image->height);
  for (; line->next < y; ++line->next) {
    memset(image->pixels + (topFirst ? rows - 1 - line->next : line->next) * rowBytes, 0, rowBytes);
  }
}

// Puts stored row y, whose codes end at pixel x, into the picture, blackening the rows before it
// that no code reached, and starts an empty row.
void PutRunLine(RunLine* line, size_t x, size_t y, bool topFirst, DecodedImage* image) {
  const size_t rowBytes = static_cast<size_t>(image->width) * 3;
  const size_t rows = static_cast<size_t>(image->height);
  BlackenRows(line, y, topFirst, image);
  ClearRunLine(line, x);
  memcpy(image->pixels + (topFirst ? rows - 1 - y : y) * rowBytes, line->bytes.data(), rowBytes);
  memset(line->bytes.data(), 0, std::min(line->bytes.size(), line->dirty + kRunSlack));
  line->dirty = 0;
  line->next = y + 1;
}

// Runs RLE8 (`nibbles` false) or RLE4 data into the picture, black where no code sets it, through
// the indexed `format` of the file's palette. Pixels past a row's end are dropped; the data may end
// without an end-of-bitmap code, but not inside a code.
int RunBmpRle(ByteReader* reader, bool nibbles, const PixelFormat& format, bool topFirst,
              DecodedImage* image) {
  const size_t width = static_cast<size_t>(image->width);
  const size_t rows = static_cast<size_t>(image->height);
  // The pattern of every value an encoded run may give: one index, or two nibbles by turns.
  const unsigned char* palette = reinterpret_cast<const unsigned char*>(format.palette.data());
  std::vector<RunPattern> patterns(256);
  for (unsigned v = 0; v < 256; ++v) {
    unsigned first = nibbles ? v >> 4 : v, second = nibbles ? v & 15 : v;
    MakeRunPattern(palette + 4 * first, palette + 4 * second, &patterns[v]);
  }
  RunLine line = {std::vector<unsigned char>(width * 3 + kRunSlack, 0), 0, 0};
  size_t x = 0, y = 0;    // y counts stored rows
  uint64_t consumed = 0;  // absolute runs are padded to 16 bits from the start of the data
  int status = kDecodeOk;
  while (y < rows) {
    int count, value;
    if (reader->end - reader->position >= 2) {
      count = reader->buffer[reader->position];
      value = reader->buffer[reader->position + 1];
      reader->position += 2;
    } else {
      count = ReadByte(reader);
      if (count < 0) break;
      value = ReadByte(reader);
      if (value < 0) {
        status = kDecodeTruncated;
        break;
      }
    }
    consumed += 2;
    size_t room = x < width ? width - x : 0;
    unsigned char* at = &line.bytes[3 * std::min(x, width)];
    if (count > 0) {
      // Encoded: `count` pixels of one index, or of two nibbles by turns.
      size_t n = std::min(room, static_cast<size_t>(count));
      if (n > 0) line.dirty = std::max(line.dirty, 3 * x + FillRun(at, patterns[value], n));
      x += static_cast<size_t>(count);
      continue;
    }
    if (value == 0) {  // end of line
      PutRunLine(&line, x, y, topFirst, image);
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta: right and up
      int right = ReadByte(reader);
      int up = ReadByte(reader);
      if (up < 0) {
        status = kDecodeTruncated;
        break;
      }
      consumed += 2;
      if (up > 0) {
        PutRunLine(&line, x, y, topFirst, image);
        y += static_cast<size_t>(up);
      } else {
        ClearRunLine(&line, std::min(x, width));
      }
      x += static_cast<size_t>(right);
    } else {  // absolute: `value` pixels stored one by one
      size_t bytes = nibbles ? (static_cast<size_t>(value) + 1) / 2 : static_cast<size_t>(value);
      unsigned char stored[256];
      if (ReadBytes(reader, stored, bytes) != bytes) {
        status = kDecodeTruncated;
        break;
      }
      consumed += bytes;
      size_t n = std::min(room, static_cast<size_t>(value));
      format.convert(format, stored, at, n);
      if (n > 0) line.dirty = std::max(line.dirty, 3 * (x + n));
      x += static_cast<size_t>(value);
      if ((consumed & 1) && ReadByte(reader) >= 0) ++consumed;
    }
  }
  if (y < rows) PutRunLine(&line, x, y, topFirst, image);
  BlackenRows(&line, rows, topFirst, image);
  return status;
}

int DecodeBmpStream(FILE* stream, int64_t fileLength, DecodedImage* image) {
  std::vector<unsigned char> head(kBmpHeadChunkBytes);
  size_t headLength = fread(head.data(), 1, head.size(), stream);
  BmpHeader header;
  int status;
  if (!ParseBmpHeader(head.data(), headLength, &header, &status)) return status;
  if (header.infoSize > kBmpLongestHeaderBytes) return kDecodeBmpHeaderSize;

  uint32_t compression = header.compression;
  if (IsOs2Header(header.infoSize) && compression == kBiBitfields) return kDecodeBmpHuffman;
  if (IsOs2Header(header.infoSize) && compression == kBiJpeg) return kDecodeBmpRle24;
  if (compression == kBiJpeg) return kDecodeBmpJpeg;
  if (compression == kBiPng) return kDecodeBmpPng;
  if (compression > kBiAlphaBitfields) return kDecodeBmpCompression;
  bool runLength = compression == kBiRle8 || compression == kBiRle4;
  unsigned bits = header.bitCount;
  bool bitFields = compression == kBiBitfields || compression == kBiAlphaBitfields;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return kDecodeBmpDepth;
  }
  if ((compression == kBiRle8 && bits != 8) || (compression == kBiRle4 && bits != 4)) {
    return kDecodeBmpRleDepth;
  }
  if (bitFields && bits < 16) return kDecodeBmpDepth;

  if (header.width < 0 || header.height == INT32_MIN) return kDecodeBadSize;
  if (header.width == 0 || header.height == 0) return kDecodeEmpty;
  uint64_t width = static_cast<uint64_t>(header.width);
  bool topFirst = header.height < 0;
  uint64_t rows = static_cast<uint64_t>(topFirst ? -int64_t{header.height} : header.height);
  uint64_t available = static_cast<uint64_t>(fileLength) > header.pixelOffset
                           ? static_cast<uint64_t>(fileLength) - header.pixelOffset
                           : 0;

  if (runLength) {
    if (width * rows > kRlePixelsPerByte * available) {
      return available == 0 ? kDecodeTruncated : kDecodeBadSize;
    }
    PixelFormat format;
    SetPaletteFormat(header, head.data(), headLength, &format);
    status = AllocatePicture(width, rows, image);
    if (status != kDecodeOk) return status;
    ByteReader reader;
    if (!StartByteReader(&reader, stream, header.pixelOffset, available)) {
      return DropPicture(image, kDecodeTruncated);
    }
    status = RunBmpRle(&reader, compression == kBiRle4, format, topFirst, image);
    return status == kDecodeOk ? kDecodeOk : DropPicture(image, status);
  }

  // Stored rows are padded to 32 bits.
  uint64_t stride = (width * bits + 31) / 32 * 4;
  if (stride * rows > available) return GetShortfallStatus(stride * rows, fileLength);
  PixelFormat format;
  status = ChooseRowFormat(header, head.data(), headLength, &format);
  if (status != kDecodeOk) return status;
  status = AllocatePicture(width, rows, image);
  if (status != kDecodeOk) return status;
  status = ReadStoredRows(stream, header.pixelOffset, static_cast<size_t>(stride), format, topFirst,
                          false, image);
  return status == kDecodeOk ? kDecodeOk : DropPicture(image, status);
}

}  // namespace

int DecodeBmp(const char* path, DecodedImage* image) {
  return DecodeImageFile(path, DecodeBmpStream, image);
}
