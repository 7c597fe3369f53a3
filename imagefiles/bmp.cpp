// SPDX-License-Identifier: Zlib
// BMP files: ReadBmp and WriteBmp, for uncompressed 24-bit pixels behind a 14-byte file header
// and an info header; the header parse; and the decoder of every common kind (further down).
//
// The reader takes the 40-byte info header, the larger ones that begin with it (108 and 124
// bytes), and the 12-byte core header of OS/2 files. Pixel rows are |width| * 3 bytes padded to a
// multiple of 4; the reader refuses a file that cannot supply those rows from bfOffBits, so every
// byte it hands out as a pixel came from the file. The header parsing here serves the decoder of
// every other kind too (below).
//
// The BMP decoder: every common kind of BMP file to 3-byte red, green, blue rows, or 4-byte rows
// with alpha, bottom row first.
//
// The headers come from ParseBmpHeader (above). Stored rows go through a PixelFormat
// chosen once from the header (pixel_formats.cpp); RLE8, RLE4 and OS/2 RLE24 data are run here into
// 3-byte rows, which go into the picture as they are done; the picture starts out black.
#include "byte_order.h"
#include "decode_rows.h"
#include "file_io.h"
#include "image_headers.h"
#include "imagefiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
// The public header only names BITMAPINFOHEADER on Windows; its fields come from the platform.
#include "win32_windows.h"
#endif

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

// Bytes in one stored row of `width` 24-bit pixels.
uint64_t GetRowStride(uint64_t width) { return (width * 3 + 3) & ~uint64_t{3}; }

// Rows of an image `height` high; a negative height marks top-down rows.
uint64_t GetRowCount(int32_t height) {
  int64_t rows = height;
  return static_cast<uint64_t>(rows < 0 ? -rows : rows);
}

// A 32-bit field at `offset` of an info header of which `fields` bytes are known; 0 past them.
uint32_t GetInfoField(const unsigned char* info, size_t fields, size_t offset) {
  return offset + 4 <= fields ? GetLe32(info + offset) : 0;
}

// The record ReadBmp hands out: the first eleven fields as the header gives them.
BITMAPINFOHEADER MakeInfoRecord(const BmpHeader& header) {
  BITMAPINFOHEADER record = {};
  record.biSize = header.infoSize;
  record.biWidth = header.width;
  record.biHeight = header.height;
  record.biPlanes = header.planes;
  record.biBitCount = header.bitCount;
  record.biCompression = header.compression;
  record.biSizeImage = header.sizeImage;
  record.biXPelsPerMeter = header.xPelsPerMeter;
  record.biYPelsPerMeter = header.yPelsPerMeter;
  record.biClrUsed = header.clrUsed;
  record.biClrImportant = header.clrImportant;
  return record;
}

// Reads the pixel data described by `info` from `offset` on, out of a file `fileLength` bytes
// long, into a new block. Returns kDecodeOk, kDecodeTruncated when the file can't supply it, or
// kDecodeNoMemory.
int ReadPixelData(OffsetFile file, int64_t fileLength, uint32_t offset, BITMAPINFOHEADER* info,
                  unsigned char** pixels) {
  if (info->biWidth < 0 || fileLength < 0) return kDecodeTruncated;
  uint64_t width = static_cast<uint64_t>(info->biWidth);
  uint64_t rows = GetRowCount(info->biHeight);
  uint64_t stride = GetRowStride(width);
  uint64_t needed = stride * rows;
  uint64_t available =
      static_cast<uint64_t>(fileLength) > offset ? static_cast<uint64_t>(fileLength) - offset : 0;
  if (needed > available) return kDecodeTruncated;
  // The header may declare more pixel bytes than the rows need; keep those the file holds.
  uint64_t length = needed > info->biSizeImage ? needed : info->biSizeImage;
  if (length > available) length = available;
  if (length > UINT32_MAX || length > SIZE_MAX) return kDecodeTruncated;
  unsigned char* block = AllocateBlock(length);
  if (block == nullptr) return kDecodeNoMemory;
  size_t extra = static_cast<size_t>(length - needed);
  if (!ReadPixelRowsAt(file, offset, block, stride, width * 3, rows, 3) ||
      !ReadFileAt(file, static_cast<int64_t>(offset + needed), block + needed, extra)) {
    free(block);
    return kDecodeTruncated;
  }
  info->biSizeImage = static_cast<uint32_t>(length);
  *pixels = block;
  return kDecodeOk;
}

// What ReadBmp reads: the block, and the record that goes with it.
struct BmpRead {
  unsigned char* block;
  BITMAPINFOHEADER record;
};

// Reads the headers and pixels of the BMP file `file`, `length` bytes long, into `context`, a
// BmpRead. ReadBmp keeps only whether this gives kDecodeOk.
int ReadBmpFile(OffsetFile file, int64_t length, void* context) {
  BmpRead* read = static_cast<BmpRead*>(context);
  unsigned char head[kBmpFileHeaderBytes + kBmpLongestHeaderBytes];
  BmpHeader header;
  int status;
  size_t headLength = ReadFileHead(file, length, head, sizeof head);
  if (!ParseBmpHeader(head, headLength, &header, &status)) return status;
  if (header.infoSize != kBmpCoreHeaderBytes && header.infoSize < kBmpInfoHeaderBytes) {
    return kDecodeBmpHeaderSize;
  }
  read->record = MakeInfoRecord(header);
  return ReadPixelData(file, length, header.pixelOffset, &read->record, &read->block);
}

}  // namespace

unsigned char* ReadBmp(const char* path, BITMAPINFOHEADER* info) {
  BmpRead read = {nullptr, {}};
  int status = ReadRegularFileAt(path, ReadBmpFile, &read);
  if (status != kDecodeOk) {
    free(read.block);
    if (status == kDecodeNoMemory) errno = ENOMEM;
    return nullptr;
  }
  // The caller's record changes only with a block to go with it.
  *info = read.record;
  return read.block;
}

int WriteBmp(const char* path, int32_t width, int32_t height, unsigned char* pixels) {
  if (width < 0) {
    errno = EINVAL;
    return 0;
  }
  uint64_t rows = GetRowCount(height);
  uint64_t stride = GetRowStride(static_cast<uint64_t>(width));
  uint64_t size = stride * rows;
  // The file's sizes are 32-bit.
  if (size > UINT32_MAX - kBmpFileHeaderBytes - kBmpInfoHeaderBytes) {
    errno = EFBIG;
    return 0;
  }

  unsigned char header[kBmpFileHeaderBytes + kBmpInfoHeaderBytes] = {};
  header[0] = 'B';
  header[1] = 'M';
  PutLe32(header + 2, static_cast<uint32_t>(sizeof header + size));
  PutLe32(header + 10, sizeof header);
  unsigned char* info = header + kBmpFileHeaderBytes;
  PutLe32(info, kBmpInfoHeaderBytes);
  PutLe32(info + 4, static_cast<uint32_t>(width));
  PutLe32(info + 8, static_cast<uint32_t>(height));
  PutLe16(info + 12, 1);
  PutLe16(info + 14, 24);
  PutLe32(info + 20, static_cast<uint32_t>(size));

  size_t rowBytes = static_cast<size_t>(width) * 3;
  return WriteImageFile(path, header, sizeof header, pixels, rowBytes, static_cast<size_t>(rows),
                        static_cast<size_t>(stride - rowBytes));
}

int pixelops::ParseBmpHeader(const unsigned char* bytes, size_t length, BmpHeader* header,
                             int* status) {
  if (length < 2 || bytes[0] != 'B' || bytes[1] != 'M') {
    *status = kDecodeNotBmp;
    return 0;
  }
  if (length < kBmpFileHeaderBytes + 4) {
    *status = kDecodeTruncated;
    return 0;
  }
  BmpHeader h = {};
  h.pixelOffset = GetLe32(bytes + 10);
  h.infoSize = GetLe32(bytes + kBmpFileHeaderBytes);
  if (h.infoSize < kBmpCoreHeaderBytes || (h.infoSize > kBmpCoreHeaderBytes && h.infoSize < 16)) {
    *status = kDecodeBmpHeaderSize;
    return 0;
  }
  size_t fields = std::min(h.infoSize, kBmpLongestHeaderBytes);
  if (length < kBmpFileHeaderBytes + fields) {
    *status = kDecodeTruncated;
    return 0;
  }
  const unsigned char* info = bytes + kBmpFileHeaderBytes;
  if (h.infoSize == kBmpCoreHeaderBytes) {
    h.width = GetLe16(info + 4);
    h.height = GetLe16(info + 6);
    h.planes = GetLe16(info + 8);
    h.bitCount = GetLe16(info + 10);
  } else {
    h.width = static_cast<int32_t>(GetLe32(info + 4));
    h.height = static_cast<int32_t>(GetLe32(info + 8));
    h.planes = GetLe16(info + 12);
    h.bitCount = GetLe16(info + 14);
    h.compression = GetInfoField(info, fields, 16);
    h.sizeImage = GetInfoField(info, fields, 20);
    h.xPelsPerMeter = static_cast<int32_t>(GetInfoField(info, fields, 24));
    h.yPelsPerMeter = static_cast<int32_t>(GetInfoField(info, fields, 28));
    h.clrUsed = GetInfoField(info, fields, 32);
    h.clrImportant = GetInfoField(info, fields, 36);
    for (size_t i = 0; i < 4; ++i) h.masks[i] = GetInfoField(info, fields, 40 + 4 * i);
  }
  *header = h;
  return 1;
}

// ----------------------------------------------------------------------------------------------
// The decoder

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
    // The fourth byte of an entry is reserved, not alpha.
    colours[i] =
        uint32_t{entry[2]} | uint32_t{entry[1]} << 8 | uint32_t{entry[0]} << 16 | 0xFF000000u;
  }
  return count;
}

// The red, green, blue and alpha masks of a 16-, 24- or 32-bit file; alpha 0 where the file
// declares none: BI_RGB, and BI_BITFIELDS behind a header shorter than 56 bytes. The alpha mask
// is looked for only with `alpha`. Returns kDecodeOk or the reason they can't be had.
int GetMasks(const BmpHeader& header, const unsigned char* head, size_t headLength, bool alpha,
             uint32_t masks[4]) {
  masks[3] = 0;
  if (header.compression == kBiRgb) {
    static const uint32_t kDefault16[3] = {0x7C00, 0x03E0, 0x001F};
    static const uint32_t kDefault32[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    memcpy(masks, header.bitCount == 16 ? kDefault16 : kDefault32, sizeof kDefault16);
    return kDecodeOk;
  }
  // Headers of 52 bytes hold the colour masks, of 56 and more the alpha mask too; the masks a
  // header lacks follow it, as its tail would hold them: three, or four for BI_ALPHABITFIELDS.
  size_t inHeader = header.infoSize >= 56 ? 4 : header.infoSize >= 52 ? 3 : 0;
  size_t wanted = alpha && (inHeader == 4 || header.compression == kBiAlphaBitfields) ? 4 : 3;
  size_t start = kBmpFileHeaderBytes + header.infoSize;
  if (wanted > inHeader && headLength < start + 4 * (wanted - inHeader)) return kDecodeTruncated;
  for (size_t c = 0; c < wanted; ++c) {
    masks[c] = c < inHeader ? header.masks[c] : GetLe32(head + start + 4 * (c - inHeader));
  }
  return kDecodeOk;
}

// The indexed format of a file of 8 bits or fewer a pixel, stored rows or run-length data.
// Returns kDecodeOk or kDecodeNoMemory.
int SetPaletteFormat(const BmpHeader& header, const unsigned char* head, size_t headLength,
                     bool rgba, PixelFormat* format) {
  uint32_t colours[256];
  size_t count = ReadPalette(header, head, headLength, colours);
  return SetIndexedFormat(format, header.bitCount, colours, count, rgba) ? kDecodeOk
                                                                         : kDecodeNoMemory;
}

// Chooses how the stored rows of an uncompressed or bit-field file become pixels.
int ChooseRowFormat(const BmpHeader& header, const unsigned char* head, size_t headLength,
                    bool rgba, PixelFormat* format) {
  unsigned bits = header.bitCount;
  if (bits <= 8) return SetPaletteFormat(header, head, headLength, rgba, format);
  if (bits == 24 && header.compression == kBiRgb) {
    SetByteFormat(format, 3, 2, 1, 0, kNoAlpha, rgba);
    return kDecodeOk;
  }
  if (bits == 64) return SetFixed64Format(format, rgba) ? kDecodeOk : kDecodeNoMemory;
  uint32_t masks[4];
  int status = GetMasks(header, head, headLength, rgba, masks);
  if (status != kDecodeOk) return status;
  return SetMaskedFormat(format, bits / 8, masks, rgba) ? kDecodeOk : kDecodeBmpMasks;
}

// What a BMP's run-length data codes: 8-bit indices, 4-bit ones two to a byte, or (OS/2) 3-byte
// blue, green, red pixels.
enum RleKind { kRle8, kRle4, kRle24 };

// The stored row that run-length codes are filled into before it goes into the picture: what
// the codes set, black elsewhere. Runs may write past their end (FillRun); `dirty` is how far the
// row may hold such bytes, which are blackened where no later code sets them. Rows go into the
// picture in order, and those no code reaches are made black there.
struct RunLine {
  Scratch<unsigned char> bytes;
  size_t dirty;
  size_t next;  // the first stored row not yet in the picture
};

// Blackens the row from pixel x on, where no code has set it.
void ClearRunLine(RunLine* line, size_t x) {
  if (line->dirty > 3 * x) memset(line->bytes.data + 3 * x, 0, line->dirty - 3 * x);
  line->dirty = std::min(line->dirty, 3 * x);
}

// Blackens the picture's stored rows from `line->next` up to `y`, which no code reached; 4-byte
// pixels are opaque black. Returns 0 when memory for them runs out.
int BlackenRows(RunLine* line, size_t y, unsigned pixelBytes, PictureRows* picture) {
  const size_t width = static_cast<size_t>(picture->image->width);
  static const unsigned char kOpaqueBlack[4] = {0, 0, 0, 255};
  for (; line->next < y; ++line->next) {
    unsigned char* row = GetPictureRow(picture, line->next);
    if (row == nullptr) return 0;
    if (pixelBytes == 3) {
      memset(row, 0, width * 3);
    } else {
      FillRun4(row, kOpaqueBlack, width);
    }
  }
  return 1;
}

// Puts stored row y, whose codes end at pixel x, into the picture, blackening the rows before it
// that no code reached, and starts an empty row. 4-byte pixels get alpha 255. Returns 0 when
// memory for the rows runs out.
int PutRunLine(RunLine* line, size_t x, size_t y, unsigned pixelBytes, PictureRows* picture) {
  const size_t width = static_cast<size_t>(picture->image->width);
  if (!BlackenRows(line, y, pixelBytes, picture)) return 0;
  ClearRunLine(line, x);
  unsigned char* row = GetPictureRow(picture, y);
  if (row == nullptr) return 0;
  if (pixelBytes == 3) {
    memcpy(row, line->bytes.data, width * 3);
  } else {
    const unsigned char* rgb = line->bytes.data;
    for (size_t i = 0; i < width; ++i, rgb += 3, row += 4) {
      memcpy(row, rgb, 3);
      row[3] = 255;
    }
  }
  memset(line->bytes.data, 0, std::min(line->bytes.size, line->dirty + kRunSlack));
  line->dirty = 0;
  line->next = y + 1;
  return 1;
}

// Whether run-length data from `pixelOffset` on can hold `pixels` pixels in a source `length`
// bytes long: kDecodeOk, or kDecodeTruncated for none, kDecodeBadSize for too few.
int CheckRunLengthBytes(uint64_t pixels, uint64_t length, uint32_t pixelOffset) {
  uint64_t available = length > pixelOffset ? length - pixelOffset : 0;
  if (pixels <= kRlePixelsPerByte * available) return kDecodeOk;
  return available == 0 ? kDecodeTruncated : kDecodeBadSize;
}

// Runs RLE8, RLE4 or RLE24 data into the picture, black where no code sets it, through `format`:
// the indexed format of the file's palette, or blue, green, red bytes for RLE24. Pixels past a
// row's end are dropped; the data may end without an end-of-bitmap code, but not inside a code.
// Returns kDecodeOk, kDecodeTruncated or kDecodeNoMemory.
template <RleKind kKind>
int RunBmpRle(ByteReader* reader, const PixelFormat& format, unsigned pixelBytes,
              PictureRows* picture) {
  const size_t width = static_cast<size_t>(picture->image->width);
  const size_t rows = picture->rows;
  // The pattern of every value an encoded run may give: one index, or two nibbles by turns.
  Scratch<RunPattern> patterns;
  if (kKind != kRle24) {
    if (!AllocateScratch(&patterns, 256)) return kDecodeNoMemory;
    const unsigned char* palette = reinterpret_cast<const unsigned char*>(format.palette.data);
    for (unsigned v = 0; v < 256; ++v) {
      unsigned first = kKind == kRle4 ? v >> 4 : v, second = kKind == kRle4 ? v & 15 : v;
      MakeRunPattern(palette + 4 * first, palette + 4 * second, &patterns.data[v]);
    }
  }
  RunLine line = {{}, 0, 0};
  if (!AllocateScratch(&line.bytes, width * 3 + kRunSlack, true)) return kDecodeNoMemory;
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
    unsigned char* at = line.bytes.data + 3 * std::min(x, width);
    if (count > 0) {
      // Encoded: `count` pixels of one index, of two nibbles by turns, or of one colour.
      size_t n = std::min(room, static_cast<size_t>(count));
      if (kKind == kRle24) {
        int green = ReadByte(reader);
        int red = ReadByte(reader);
        if (red < 0) {
          status = kDecodeTruncated;
          break;
        }
        consumed += 2;
        // Stored blue, green, red, in the picture's order (the format's offsets).
        const unsigned char triple[3] = {static_cast<unsigned char>(value),
                                         static_cast<unsigned char>(green),
                                         static_cast<unsigned char>(red)};
        const unsigned char rgb[3] = {triple[format.offsets[0]], triple[format.offsets[1]],
                                      triple[format.offsets[2]]};
        if (n > 0) line.dirty = std::max(line.dirty, 3 * x + FillRun(at, rgb, n));
      } else if (n > 0) {
        line.dirty = std::max(line.dirty, 3 * x + FillRun(at, patterns.data[value], n));
      }
      x += static_cast<size_t>(count);
      continue;
    }
    if (value == 0) {  // end of line
      if (!PutRunLine(&line, x, y, pixelBytes, picture)) return kDecodeNoMemory;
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
        if (!PutRunLine(&line, x, y, pixelBytes, picture)) return kDecodeNoMemory;
        y += static_cast<size_t>(up);
      } else {
        ClearRunLine(&line, std::min(x, width));
      }
      x += static_cast<size_t>(right);
    } else {  // absolute: `value` pixels stored one by one
      size_t pixels = static_cast<size_t>(value);
      size_t bytes = kKind == kRle4 ? (pixels + 1) / 2 : kKind == kRle24 ? 3 * pixels : pixels;
      unsigned char stored[3 * 255];
      if (ReadBytes(reader, stored, bytes) != bytes) {
        status = kDecodeTruncated;
        break;
      }
      consumed += bytes;
      size_t n = std::min(room, pixels);
      format.convert(format, stored, at, n);
      if (n > 0) line.dirty = std::max(line.dirty, 3 * (x + n));
      x += pixels;
      if ((consumed & 1) && ReadByte(reader) >= 0) ++consumed;
    }
  }
  if (y < rows && !PutRunLine(&line, x, y, pixelBytes, picture)) return kDecodeNoMemory;
  return BlackenRows(&line, rows, pixelBytes, picture) ? status : kDecodeNoMemory;
}

}  // namespace

namespace {

// What the headers of a BMP file give the decoder, checked.
struct BmpLayout {
  BmpHeader header;
  bool runLength;
  RleKind kind;
  bool topFirst;  // rows stored top row first
  uint64_t width;
  uint64_t rows;
};

// Checks the headers in the first `headLength` bytes of a BMP file as the decoder takes them, its
// length and pixels aside. Returns kDecodeOk or the reason they are refused.
int CheckBmpHeaders(const unsigned char* head, size_t headLength, BmpLayout* layout) {
  BmpHeader& header = layout->header;
  int status;
  if (!ParseBmpHeader(head, headLength, &header, &status)) return status;
  if (header.infoSize > kBmpLongestHeaderBytes) return kDecodeBmpHeaderSize;

  uint32_t compression = header.compression;
  unsigned bits = header.bitCount;
  bool os2 = IsOs2Header(header.infoSize);
  if (os2 && compression == kBiBitfields) return kDecodeBmpHuffman;
  bool rle24 = os2 && compression == kBiJpeg;
  if (compression == kBiJpeg && !rle24) return kDecodeBmpJpeg;
  if (compression == kBiPng) return kDecodeBmpPng;
  if (compression > kBiAlphaBitfields) return kDecodeBmpCompression;
  layout->kind = compression == kBiRle4 ? kRle4 : rle24 ? kRle24 : kRle8;
  layout->runLength = compression == kBiRle8 || compression == kBiRle4 || rle24;
  bool bitFields = compression == kBiBitfields || compression == kBiAlphaBitfields;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32 &&
      bits != 64) {
    return kDecodeBmpDepth;
  }
  if ((compression == kBiRle8 && bits != 8) || (compression == kBiRle4 && bits != 4) ||
      (rle24 && bits != 24)) {
    return kDecodeBmpRleDepth;
  }
  if (bitFields && bits < 16) return kDecodeBmpDepth;
  // No mask describes the fixed-point channels of 64-bit pixels.
  if (bits == 64 && compression != kBiRgb) return kDecodeBmpDepth;

  if (header.width < 0 || header.height == INT32_MIN) return kDecodeBadSize;
  if (header.width == 0 || header.height == 0) return kDecodeEmpty;
  layout->width = static_cast<uint64_t>(header.width);
  layout->topFirst = header.height < 0;
  layout->rows = static_cast<uint64_t>(layout->topFirst ? -int64_t{header.height} : header.height);
  return kDecodeOk;
}

}  // namespace

int pixelops::DecodeBmpSource(const ByteSource& source, DecodeRequest request,
                              DecodedImage* image) {
  unsigned char head[kBmpHeadChunkBytes];
  size_t headLength = ReadSourceAt(source, 0, head, sizeof head);
  BmpLayout layout = {};
  int status = CheckBmpHeaders(head, headLength, &layout);
  if (status != kDecodeOk) return status;
  const BmpHeader& header = layout.header;
  uint64_t width = layout.width;
  uint64_t rows = layout.rows;
  uint64_t available = source.length > header.pixelOffset ? source.length - header.pixelOffset : 0;
  bool unknownLength = source.length == kUnknownLength;
  bool rgba = request.rgba;
  unsigned pixelBytes = rgba ? 4 : 3;
  bool reverse = layout.topFirst != request.topFirst;
  PictureRows picture;

  if (layout.runLength) {
    // Of data of unknown length, the fewest bytes the runs need are read, and kept, before the
    // picture is allocated (under 3 MB for the largest one): data that ends before them is refused
    // as a file of its length is, having cost no more than its own bytes. Not past a gap before
    // the pixels that would have the kept bytes grow beyond kMostProbedBytes: such data goes
    // straight to the decode, whose picture is then allocated before its runs are read.
    uint64_t length = source.length;
    const uint64_t kMostProbedBytes = uint64_t{16} << 20;
    uint64_t least = (width * rows + kRlePixelsPerByte - 1) / kRlePixelsPerByte;
    bool probe = header.pixelOffset + least <= kMostProbedBytes;
    if (unknownLength && width * rows * pixelBytes <= kMaxPictureBytes && probe) {
      unsigned char last;
      if (ReadSourceAt(source, header.pixelOffset + least - 1, &last, 1) != 1) {
        length = source.callback->position;
      }
    }
    if (length != kUnknownLength) {
      status = CheckRunLengthBytes(width * rows, length, header.pixelOffset);
      if (status != kDecodeOk) return status;
    }
    // The runs fill 3-byte rows, which take alpha 255 on their way into a 4-byte picture.
    PixelFormat format;
    format.blueFirst = request.blueFirst;
    if (layout.kind == kRle24) {
      SetByteFormat(&format, 3, 2, 1, 0, kNoAlpha, false);
    } else {
      status = SetPaletteFormat(header, head, headLength, false, &format);
      if (status != kDecodeOk) return status;
    }
    status = StartPicture(source, request, width, rows, pixelBytes, reverse, image, &picture);
    if (status != kDecodeOk) return status;
    ByteReader reader;
    status = StartByteReader(&reader, source, header.pixelOffset, available);
    if (status != kDecodeOk) return DropRows(&picture, status);
    switch (layout.kind) {
      case kRle4:
        status = RunBmpRle<kRle4>(&reader, format, pixelBytes, &picture);
        break;
      case kRle24:
        status = RunBmpRle<kRle24>(&reader, format, pixelBytes, &picture);
        break;
      default:
        status = RunBmpRle<kRle8>(&reader, format, pixelBytes, &picture);
        break;
    }
    if (unknownLength && !probe) {
      // The length check the probe did not make, made now that nothing is kept: the data's
      // length once it ends before the fewest bytes the runs need, as for a file of that length.
      CallbackBytes* bytes = source.callback;
      uint64_t need = header.pixelOffset + least;
      unsigned char last;
      if (!bytes->ended && bytes->position < need &&
          ReadForwardBytes(bytes, need - 1, &last, 1) != 1) {
        bytes->ended = true;
      }
      if (bytes->ended && bytes->position < need) {
        int shortfall = CheckRunLengthBytes(width * rows, bytes->position, header.pixelOffset);
        if (shortfall != kDecodeOk) status = shortfall;
      }
    }
    return FinishPicture(&picture, status);
  }

  // Stored rows are padded to 32 bits.
  uint64_t stride = (width * header.bitCount + 31) / 32 * 4;
  if (stride * rows > available) return GetShortfallStatus(stride * rows, source.length);
  PixelFormat format;
  format.blueFirst = request.blueFirst;
  status = ChooseRowFormat(header, head, headLength, rgba, &format);
  if (status != kDecodeOk) return status;
  status = StartPicture(source, request, width, rows, pixelBytes, reverse, image, &picture);
  if (status != kDecodeOk) return status;
  status = ReadStoredRows(source, header.pixelOffset, static_cast<size_t>(stride), format, false,
                          &picture);
  return FinishPicture(&picture, status);
}

int pixelops::GetBmpSourceInfo(const ByteSource& source, bool rgba, PixelopsImageInfo* info) {
  // The headers and the masks that may follow them; no palette, no pixels.
  unsigned char head[kBmpFileHeaderBytes + kBmpLongestHeaderBytes + 16];
  size_t headLength = ReadSourceAt(source, 0, head, sizeof head);
  BmpLayout layout = {};
  int status = CheckBmpHeaders(head, headLength, &layout);
  if (status != kDecodeOk) return status;
  const BmpHeader& header = layout.header;
  unsigned bits = header.bitCount;
  bool alpha = bits == 64;
  if (!layout.runLength && bits >= 16 && bits <= 32) {
    // The masks, checked as the decoder checks them; alpha where the decode would find a mask.
    uint32_t masks[4];
    status = GetMasks(header, head, headLength, rgba, masks);
    if (status != kDecodeOk) return status;
    PixelFormat format;
    if (!SetMaskedFormat(&format, bits / 8, masks, rgba)) return kDecodeBmpMasks;
    alpha = GetMasks(header, head, headLength, true, masks) == kDecodeOk && masks[3] != 0;
  }
  info->width = static_cast<int32_t>(layout.width);
  info->height = static_cast<int32_t>(layout.rows);
  info->bitsPerPixel = static_cast<int32_t>(bits);
  info->hasAlpha = alpha;
  info->topFirst = layout.topFirst;
  if (bits == 24 && header.compression == kBiRgb) {
    // Stored rows are padded to 32 bits.
    info->storedLayout = kPixelopsBgr | (layout.topFirst ? kPixelopsTopFirst : 0);
    info->pixelOffset = header.pixelOffset;
    info->rowStride = static_cast<int64_t>((layout.width * 24 + 31) / 32 * 4);
  }
  return kDecodeOk;
}
