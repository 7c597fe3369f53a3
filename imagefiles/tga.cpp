// SPDX-License-Identifier: Zlib
// Targa files: ReadTga and WriteTga, for uncompressed true-colour (type 2) and black-and-white
// (type 3) images behind an 18-byte header, an optional image ID and an optional colour map, both
// of which the reader skips; the header parse; and the decoder of every common kind (further down).
// Blocks come out bottom row first and left to right whatever origin the file declares.
//
// The Targa decoder: every common kind of Targa file to 3-byte red, green, blue rows, or 4-byte
// rows with alpha, bottom row first.
//
// The header comes from ParseTgaHeader (above). Uncompressed rows go through a PixelFormat
// chosen once from the header (pixel_formats.cpp); run-length packets are expanded a stored row at
// a time into a row of stored pixels, which the same PixelFormat then converts, so that a packet
// may run on from one row into the next.
#include "byte_order.h"
#include "decode_rows.h"
#include "file_io.h"
#include "image_headers.h"
#include "imagefiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

// Turns rows stored top row first into bottom row first.
void FlipRows(unsigned char* block, size_t rowBytes, size_t rows) {
  for (size_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(block + top * rowBytes, block + (top + 1) * rowBytes,
                     block + bottom * rowBytes);
  }
}

// Turns rows stored right to left into left to right.
void MirrorRows(unsigned char* block, size_t pixelBytes, size_t width, size_t rows) {
  for (size_t row = 0; row < rows; ++row) {
    unsigned char* line = block + row * width * pixelBytes;
    for (size_t left = 0, right = width - 1; left < right; ++left, --right) {
      std::swap_ranges(line + left * pixelBytes, line + (left + 1) * pixelBytes,
                       line + right * pixelBytes);
    }
  }
}

}  // namespace

void pixelops::ParseTgaHeader(const unsigned char* bytes, TgaHeader* header) {
  header->idLength = bytes[0];
  header->colourMapType = bytes[1];
  header->imageType = bytes[2];
  header->mapFirst = GetLe16(bytes + 3);
  header->mapLength = GetLe16(bytes + 5);
  header->mapBits = bytes[7];
  header->width = GetLe16(bytes + 12);
  header->height = GetLe16(bytes + 14);
  header->bitsPerPixel = bytes[16];
  header->descriptor = bytes[17];
}

uint64_t pixelops::GetTgaPrefixBytes(const TgaHeader& header) {
  uint64_t bytes = header.idLength;
  if (header.colourMapType != 0) bytes += uint64_t{header.mapLength} * ((header.mapBits + 7u) / 8);
  return bytes;
}

namespace {

// Reads the header and pixels of the Targa file `file`, `length` bytes long, into `context`, a
// TgaImage, which gets the block, bottom row first and left to right. ReadTga keeps
// only whether this gives kDecodeOk.
int ReadTgaFile(OffsetFile file, int64_t length, void* context) {
  TgaImage* image = static_cast<TgaImage*>(context);
  unsigned char bytes[kTgaHeaderBytes] = {};
  TgaHeader header;
  int ok = ReadFileHead(file, length, bytes, kTgaHeaderBytes) == kTgaHeaderBytes;
  ParseTgaHeader(bytes, &header);
  ok = ok && (header.imageType == 2 || header.imageType == 3) && header.width < 32768 &&
       header.height < 32768;
  // 15-bit pixels are stored in 2 bytes, like 16-bit ones.
  size_t pixelBytes = header.bitsPerPixel == 15 ? 2 : header.bitsPerPixel >> 3;
  uint64_t rowBytes = uint64_t{header.width} * pixelBytes;
  uint64_t size = rowBytes * header.height;
  uint64_t skip = GetTgaPrefixBytes(header);
  ok = ok && size <= INT32_MAX && kTgaHeaderBytes + skip + size <= static_cast<uint64_t>(length);
  if (!ok) return kDecodeNotTga;
  unsigned char* block = AllocateBlock(size);
  image->pixels = block;
  if (block == nullptr) return kDecodeNoMemory;
  if (!ReadPixelRowsAt(file, static_cast<int64_t>(kTgaHeaderBytes + skip), block, rowBytes,
                       rowBytes, header.height, pixelBytes)) {
    return kDecodeTruncated;
  }
  if (size > 0 && (header.descriptor & kTgaTopOrigin)) FlipRows(block, rowBytes, header.height);
  if (size > 0 && (header.descriptor & kTgaRightOrigin)) {
    MirrorRows(block, pixelBytes, header.width, header.height);
  }
  image->imageType = header.imageType;
  image->width = static_cast<int16_t>(header.width);
  image->height = static_cast<int16_t>(header.height);
  image->bitsPerPixel = header.bitsPerPixel;
  return kDecodeOk;
}

}  // namespace

int ReadTga(const char* path, TgaImage* image) {
  TgaImage read = {};
  int status = ReadRegularFileAt(path, ReadTgaFile, &read);
  if (status != kDecodeOk) {
    free(read.pixels);
    if (status == kDecodeNoMemory) errno = ENOMEM;
    return 0;
  }
  *image = read;
  return 1;
}

int WriteTga(const char* path, int16_t width, int16_t height, unsigned char* pixels) {
  if (width < 0 || height < 0) {
    errno = EINVAL;
    return 0;
  }
  unsigned char header[kTgaHeaderBytes] = {};
  header[2] = 2;
  PutLe16(header + 12, static_cast<uint32_t>(width));
  PutLe16(header + 14, static_cast<uint32_t>(height));
  header[16] = 24;
  return WriteImageFile(path, header, kTgaHeaderBytes, pixels, static_cast<size_t>(width) * 3,
                        static_cast<size_t>(height), 0);
}

// ----------------------------------------------------------------------------------------------
// The decoder

namespace {

// The run-length bit of the image type: 9, 10 and 11 are 1, 2 and 3 with packets.
const unsigned char kRunLength = 8;
// A packet gives at most 128 pixels.
const uint64_t kPacketPixels = 128;

bool IsKnownType(unsigned type) {
  return type == 0 || type == 1 || type == 2 || type == 3 || type == 9 || type == 10 ||
         type == 11 || type == 32 || type == 33;
}

// A colour-map entry as red | green << 8 | blue << 16 | alpha << 24: alpha from the top bit of a
// 16-bit entry or the fourth byte of a 32-bit one when `alpha` (the file declares attribute
// bits), 255 otherwise.
uint32_t GetMapColour(const unsigned char* entry, unsigned bits, bool alpha) {
  if (bits <= 16) {
    uint32_t pixel = GetLe16(entry);
    uint32_t a = alpha && bits == 16 && !(pixel & 0x8000) ? 0 : 255;
    return uint32_t{WidenChannel(pixel >> 10 & 31, 5)} |
           uint32_t{WidenChannel(pixel >> 5 & 31, 5)} << 8 |
           uint32_t{WidenChannel(pixel & 31, 5)} << 16 | a << 24;
  }
  uint32_t a = alpha && bits == 32 ? entry[3] : 255;
  return uint32_t{entry[2]} | uint32_t{entry[1]} << 8 | uint32_t{entry[0]} << 16 | a << 24;
}

// Reads the colour map of a colour-mapped file and makes the indexed format from it: index v is
// entry v - mapFirst, black outside the map. Returns kDecodeOk, kDecodeTruncated or
// kDecodeNoMemory.
int ReadColourMap(const ByteSource& source, const TgaHeader& header, bool alpha, bool rgba,
                  PixelFormat* format) {
  size_t entryBytes = (header.mapBits + 7u) / 8;
  Scratch<unsigned char> map;
  if (!AllocateScratch(&map, size_t{header.mapLength} * entryBytes)) return kDecodeNoMemory;
  if (ReadSourceAt(source, kTgaHeaderBytes + header.idLength, map.data, map.size) != map.size) {
    return kDecodeTruncated;
  }
  unsigned indexBits = header.bitsPerPixel;
  Scratch<uint32_t> colours;
  if (!AllocateScratch(&colours, size_t{1} << indexBits)) return kDecodeNoMemory;
  for (size_t i = 0; i < colours.size; ++i) colours.data[i] = 0xFF000000u;
  for (size_t i = 0; i < header.mapLength && header.mapFirst + i < colours.size; ++i) {
    colours.data[header.mapFirst + i] =
        GetMapColour(map.data + i * entryBytes, header.mapBits, alpha);
  }
  return SetIndexedFormat(format, indexBits, colours.data, colours.size, rgba) ? kDecodeOk
                                                                               : kDecodeNoMemory;
}

// Checks the header's fields against each other, its sizes aside.
int CheckTgaFields(const TgaHeader& header) {
  if (header.colourMapType > 1 || !IsKnownType(header.imageType)) return kDecodeNotTga;
  if (header.imageType == 0) return kDecodeEmpty;
  if (header.imageType >= 32) return kDecodeTgaType;
  unsigned type = header.imageType & ~kRunLength;
  unsigned bits = header.bitsPerPixel;
  if (type == 1) {
    if (header.colourMapType != 1 || (header.mapBits != 15 && header.mapBits != 16 &&
                                      header.mapBits != 24 && header.mapBits != 32)) {
      return kDecodeTgaColourMap;
    }
    return bits == 8 || bits == 16 ? kDecodeOk : kDecodeTgaDepth;
  }
  if (type == 2)
    return bits == 15 || bits == 16 || bits == 24 || bits == 32 ? kDecodeOk : kDecodeTgaDepth;
  return bits == 8 || bits == 16 ? kDecodeOk : kDecodeTgaDepth;
}

// Chooses the pixel format of a header that CheckTgaFields takes. The descriptor's attribute
// bits (bits 0 to 3) say whether pixels or map entries carry alpha: the top bit of 16 bits, the
// fourth byte of 32, the second byte of 16-bit grey.
int ChooseTgaFormat(const ByteSource& source, const TgaHeader& header, bool rgba,
                    PixelFormat* format) {
  unsigned type = header.imageType & ~kRunLength;
  unsigned bits = header.bitsPerPixel;
  bool alpha = rgba && (header.descriptor & 15) != 0;
  if (type == 1) return ReadColourMap(source, header, alpha, rgba, format);
  if (type == 2) {
    if (bits == 15 || bits == 16) {
      const uint32_t masks[4] = {0x7C00, 0x03E0, 0x001F, alpha && bits == 16 ? 0x8000u : 0u};
      SetMaskedFormat(format, 2, masks, rgba);
    } else {
      SetByteFormat(format, bits / 8, 2, 1, 0, alpha && bits == 32 ? 3 : kNoAlpha, rgba);
    }
    return kDecodeOk;
  }
  // Grey, and alpha after it in 16 bits.
  SetByteFormat(format, bits / 8, 0, 0, 0, alpha && bits == 16 ? 1 : kNoAlpha, rgba);
  return kDecodeOk;
}

// The red, green, blue (and with kOut 4, alpha) of a stored pixel of whole-byte channels.
template <size_t kOut>
inline void TakeBytePixel(const PixelFormat& format, const unsigned char* stored,
                          unsigned char* out) {
  for (int c = 0; c < 3; ++c) out[c] = stored[format.offsets[c]];
  if (kOut == 4) out[3] = format.offsets[3] == kNoAlpha ? 255 : stored[format.offsets[3]];
}

// Runs the packets of `kBytes`-byte pixels into the picture of `kOut`-byte pixels a stored row at
// a time, through a row with room for what a run's fill writes past its end. A run packet's pixel
// is converted once and repeated; a raw packet's pixels are converted where they lie in the
// reader's buffer, or from a copy when they cross its end. Pixels of whole-byte channels
// (kByteKind) are taken apart here when there are few, sparing a call for each packet. Returns
// kDecodeOk, kDecodeTruncated or kDecodeNoMemory.
template <size_t kBytes, bool kByteKind, size_t kOut>
int RunTgaPackets(ByteReader* reader, const PixelFormat& format, bool mirror,
                  PictureRows* picture) {
  const size_t width = static_cast<size_t>(picture->image->width);
  const size_t rows = picture->rows;
  unsigned char copy[kPacketPixels * kBytes];
  Scratch<unsigned char> line;
  if (!AllocateScratch(&line, width * kOut + kRunSlack)) return kDecodeNoMemory;
  unsigned char pixel[kBytes];
  unsigned char rgb[kOut];
  size_t left = 0;  // pixels of the current packet not yet placed
  bool repeat = false;
  for (size_t row = 0; row < rows; ++row) {
    unsigned char* target = line.data;
    for (size_t x = 0; x < width;) {
      if (left == 0) {
        int packet = ReadByte(reader);
        if (packet < 0) return kDecodeTruncated;
        left = (static_cast<size_t>(packet) & 0x7F) + 1;
        repeat = (packet & 0x80) != 0;
        if (repeat) {
          if (reader->end - reader->position >= kBytes) {
            memcpy(pixel, &reader->buffer[reader->position], kBytes);
            reader->position += kBytes;
          } else if (ReadBytes(reader, pixel, kBytes) != kBytes) {
            return kDecodeTruncated;
          }
          if (kByteKind) {
            TakeBytePixel<kOut>(format, pixel, rgb);
          } else {
            format.convert(format, pixel, rgb, 1);
          }
        }
      }
      size_t count = std::min(left, width - x);
      if (repeat) {
        if (kOut == 3) {
          FillRun(target + 3 * x, rgb, count);
        } else {
          FillRun4(target + kOut * x, rgb, count);
        }
      } else if (reader->end - reader->position >= count * kBytes) {
        const unsigned char* stored = &reader->buffer[reader->position];
        if (kByteKind && count < 8) {
          for (size_t i = 0; i < kOut * count; i += kOut, stored += kBytes) {
            TakeBytePixel<kOut>(format, stored, target + kOut * x + i);
          }
        } else {
          format.convert(format, stored, target + kOut * x, count);
        }
        reader->position += count * kBytes;
      } else {
        if (ReadBytes(reader, copy, count * kBytes) != count * kBytes) return kDecodeTruncated;
        format.convert(format, copy, target + kOut * x, count);
      }
      x += count;
      left -= count;
    }
    if (mirror) MirrorRow(target, width, kOut);
    unsigned char* place = GetPictureRow(picture, row);
    if (place == nullptr) return kDecodeNoMemory;
    memcpy(place, target, width * kOut);
  }
  return kDecodeOk;
}

template <size_t kOut>
int RunTgaPackets(ByteReader* reader, size_t pixelBytes, const PixelFormat& format, bool mirror,
                  PictureRows* picture) {
  bool bytes = format.byteKind;
  switch (pixelBytes) {
    case 1:
      return bytes ? RunTgaPackets<1, true, kOut>(reader, format, mirror, picture)
                   : RunTgaPackets<1, false, kOut>(reader, format, mirror, picture);
    case 2:
      return bytes ? RunTgaPackets<2, true, kOut>(reader, format, mirror, picture)
                   : RunTgaPackets<2, false, kOut>(reader, format, mirror, picture);
    case 3:
      return bytes ? RunTgaPackets<3, true, kOut>(reader, format, mirror, picture)
                   : RunTgaPackets<3, false, kOut>(reader, format, mirror, picture);
    default:
      return bytes ? RunTgaPackets<4, true, kOut>(reader, format, mirror, picture)
                   : RunTgaPackets<4, false, kOut>(reader, format, mirror, picture);
  }
}

}  // namespace

int pixelops::CheckTgaHeader(const unsigned char* bytes) {
  TgaHeader header;
  ParseTgaHeader(bytes, &header);
  return CheckTgaFields(header);
}

namespace {

// Reads and checks the header as the decoder does, its sizes aside. Returns kDecodeOk or the
// reason it is refused.
int ReadTgaHeader(const ByteSource& source, TgaHeader* header) {
  unsigned char bytes[kTgaHeaderBytes] = {};
  size_t got = ReadSourceAt(source, 0, bytes, kTgaHeaderBytes);
  ParseTgaHeader(bytes, header);
  if (got < 3 || header->colourMapType > 1 || !IsKnownType(header->imageType)) {
    return kDecodeNotTga;
  }
  if (got < kTgaHeaderBytes) return kDecodeTruncated;
  return CheckTgaFields(*header);
}

}  // namespace

int pixelops::DecodeTgaSource(const ByteSource& source, DecodeRequest request,
                              DecodedImage* image) {
  TgaHeader header;
  int status = ReadTgaHeader(source, &header);
  if (status != kDecodeOk) return status;
  bool rgba = request.rgba;
  PixelFormat format;
  format.blueFirst = request.blueFirst;
  status = ChooseTgaFormat(source, header, rgba, &format);
  if (status != kDecodeOk) return status;
  if (header.width == 0 || header.height == 0) return kDecodeEmpty;

  uint64_t offset = kTgaHeaderBytes + GetTgaPrefixBytes(header);
  uint64_t available = source.length > offset ? source.length - offset : 0;
  uint64_t pixels = uint64_t{header.width} * header.height;
  size_t pixelBytes = (header.bitsPerPixel + 7u) / 8;
  bool runLength = (header.imageType & kRunLength) != 0;
  // The fewest bytes that can hold the pixels: all in full packets of one pixel value each.
  uint64_t least = runLength ? (pixels + kPacketPixels - 1) / kPacketPixels * (1 + pixelBytes)
                             : pixels * pixelBytes;
  if (least > available) return GetShortfallStatus(least, source.length);
  bool topFirst = (header.descriptor & kTgaTopOrigin) != 0;
  bool mirror = (header.descriptor & kTgaRightOrigin) != 0;
  PictureRows picture;
  status = StartPicture(source, request, header.width, header.height, format.outBytes,
                        topFirst != request.topFirst, image, &picture);
  if (status != kDecodeOk) return status;
  if (runLength) {
    ByteReader reader;
    status = StartByteReader(&reader, source, offset, available);
    if (status == kDecodeOk) {
      status = rgba ? RunTgaPackets<4>(&reader, pixelBytes, format, mirror, &picture)
                    : RunTgaPackets<3>(&reader, pixelBytes, format, mirror, &picture);
    }
  } else {
    status = ReadStoredRows(source, offset, header.width * pixelBytes, format, mirror, &picture);
  }
  return FinishPicture(&picture, status);
}

int pixelops::GetTgaSourceInfo(const ByteSource& source, bool rgba, PixelopsImageInfo* info) {
  (void)rgba;  // an RGBA decode checks nothing more in the header
  TgaHeader header;
  int status = ReadTgaHeader(source, &header);
  if (status != kDecodeOk) return status;
  if (header.width == 0 || header.height == 0) return kDecodeEmpty;
  unsigned type = header.imageType & ~kRunLength;
  unsigned bits = header.bitsPerPixel;
  // Attribute bits declare alpha in the pixels or map entries that have room for it.
  bool attributes = (header.descriptor & 15) != 0;
  bool room = type == 1   ? header.mapBits == 16 || header.mapBits == 32
              : type == 2 ? bits == 16 || bits == 32
                          : bits == 16;
  info->width = header.width;
  info->height = header.height;
  info->bitsPerPixel = static_cast<int32_t>(bits);
  info->hasAlpha = attributes && room;
  info->topFirst = (header.descriptor & kTgaTopOrigin) != 0;
  if (header.imageType == 2 && bits == 24 && (header.descriptor & kTgaRightOrigin) == 0) {
    info->storedLayout = kPixelopsBgr | (info->topFirst ? kPixelopsTopFirst : 0);
    info->pixelOffset = static_cast<int64_t>(kTgaHeaderBytes + GetTgaPrefixBytes(header));
    info->rowStride = int64_t{header.width} * 3;
  }
  return kDecodeOk;
}
