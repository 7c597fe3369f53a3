// SPDX-License-Identifier: Zlib
// DecodeTga: every common kind of Targa file to 3-byte red, green, blue rows, bottom row first.
//
// The header comes from ParseTgaHeader (tga_file.cpp). Uncompressed rows go through a PixelFormat
// chosen once from the header (decode_rows.cpp); run-length packets are expanded a stored row at
// a time into a row of stored pixels, which the same PixelFormat then converts, so that a packet
// may run on from one row into the next.
#include "byte_order.h"
#include "decode_rows.h"
#include "file_io.h"
#include "image_headers.h"
#include "imagefiles.h"

#include <algorithm>
#include <cstring>

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

// The run-length bit of the image type: 9, 10 and 11 are 1, 2 and 3 with packets.
const unsigned char kRunLength = 8;
// A packet gives at most 128 pixels.
const uint64_t kPacketPixels = 128;

bool IsKnownType(unsigned type) {
  return type == 0 || type == 1 || type == 2 || type == 3 || type == 9 || type == 10 ||
         type == 11 || type == 32 || type == 33;
}

// A colour-map entry or a 15- or 16-bit pixel as red | green << 8 | blue << 16.
uint32_t GetMapColour(const unsigned char* entry, unsigned bits) {
  if (bits <= 16) {
    uint32_t pixel = GetLe16(entry);
    return uint32_t{WidenChannel(pixel >> 10 & 31, 5)} |
           uint32_t{WidenChannel(pixel >> 5 & 31, 5)} << 8 |
           uint32_t{WidenChannel(pixel & 31, 5)} << 16;
  }
  return uint32_t{entry[2]} | uint32_t{entry[1]} << 8 | uint32_t{entry[0]} << 16;
}

// Reads the colour map of a colour-mapped file and makes the indexed format from it: index v is
// entry v - mapFirst, black outside the map.
int ReadColourMap(FILE* stream, const TgaHeader& header, PixelFormat* format) {
  size_t entryBytes = (header.mapBits + 7u) / 8;
  std::vector<unsigned char> map(size_t{header.mapLength} * entryBytes);
  if (!SeekStream(stream, static_cast<int64_t>(kTgaHeaderBytes + header.idLength)) ||
      fread(map.data(), 1, map.size(), stream) != map.size()) {
    return kDecodeTruncated;
  }
  unsigned indexBits = header.bitsPerPixel;
  std::vector<uint32_t> colours(size_t{1} << indexBits, 0);
  for (size_t i = 0; i < header.mapLength && header.mapFirst + i < colours.size(); ++i) {
    colours[header.mapFirst + i] = GetMapColour(&map[i * entryBytes], header.mapBits);
  }
  SetIndexedFormat(format, indexBits, colours.data(), colours.size());
  return kDecodeOk;
}

// Checks the header's fields against each other and chooses the pixel format.
int ChooseTgaFormat(FILE* stream, const TgaHeader& header, PixelFormat* format) {
  unsigned type = header.imageType & ~kRunLength;
  unsigned bits = header.bitsPerPixel;
  if (type == 1) {
    if (header.colourMapType != 1 || (header.mapBits != 15 && header.mapBits != 16 &&
                                      header.mapBits != 24 && header.mapBits != 32)) {
      return kDecodeTgaColourMap;
    }
    if (bits != 8 && bits != 16) return kDecodeTgaDepth;
    return ReadColourMap(stream, header, format);
  }
  if (type == 2) {
    static const uint32_t kMasks[3] = {0x7C00, 0x03E0, 0x001F};
    if (bits == 15 || bits == 16) {
      SetMaskedFormat(format, 2, kMasks);
    } else if (bits == 24 || bits == 32) {
      SetByteFormat(format, bits / 8, 2, 1, 0);
    } else {
      return kDecodeTgaDepth;
    }
    return kDecodeOk;
  }
  if (bits != 8 && bits != 16) return kDecodeTgaDepth;
  SetByteFormat(format, bits / 8, 0, 0, 0);  // grey, and alpha after it in 16 bits
  return kDecodeOk;
}

// Runs the packets of `kBytes`-byte pixels into the picture a stored row at a time, through a row
// with room for what a run's fill writes past its end. A run packet's pixel is converted once and
// repeated; a raw packet's pixels are converted where they lie in the reader's buffer, or from a
// copy when they cross its end. Pixels of whole-byte channels (kByteKind) are taken apart here
// when there are few, sparing a call for each packet.
template <size_t kBytes, bool kByteKind>
int RunTgaPackets(ByteReader* reader, const PixelFormat& format, bool topFirst, bool mirror,
                  DecodedImage* image) {
  const size_t width = static_cast<size_t>(image->width);
  const size_t rows = static_cast<size_t>(image->height);
  std::vector<unsigned char> copy(kPacketPixels * kBytes);
  std::vector<unsigned char> line(width * 3 + kRunSlack);
  unsigned char pixel[kBytes];
  unsigned char rgb[3];
  size_t left = 0;  // pixels of the current packet not yet placed
  bool repeat = false;
  for (size_t row = 0; row < rows; ++row) {
    unsigned char* target = line.data();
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
            for (int c = 0; c < 3; ++c) rgb[c] = pixel[format.offsets[c]];
          } else {
            format.convert(format, pixel, rgb, 1);
          }
        }
      }
      size_t count = std::min(left, width - x);
      if (repeat) {
        FillRun(target + 3 * x, rgb, count);
      } else if (reader->end - reader->position >= count * kBytes) {
        const unsigned char* stored = &reader->buffer[reader->position];
        if (kByteKind && count < 8) {
          for (size_t i = 0; i < 3 * count; i += 3, stored += kBytes) {
            for (int c = 0; c < 3; ++c) target[3 * x + i + c] = stored[format.offsets[c]];
          }
        } else {
          format.convert(format, stored, target + 3 * x, count);
        }
        reader->position += count * kBytes;
      } else {
        if (ReadBytes(reader, copy.data(), count * kBytes) != count * kBytes) {
          return kDecodeTruncated;
        }
        format.convert(format, copy.data(), target + 3 * x, count);
      }
      x += count;
      left -= count;
    }
    if (mirror) MirrorRow(target, width);
    memcpy(image->pixels + (topFirst ? rows - 1 - row : row) * width * 3, target, width * 3);
  }
  return kDecodeOk;
}

int RunTgaPackets(ByteReader* reader, size_t pixelBytes, const PixelFormat& format, bool topFirst,
                  bool mirror, DecodedImage* image) {
  bool bytes = format.byteKind;
  switch (pixelBytes) {
    case 1:
      return bytes ? RunTgaPackets<1, true>(reader, format, topFirst, mirror, image)
                   : RunTgaPackets<1, false>(reader, format, topFirst, mirror, image);
    case 2:
      return bytes ? RunTgaPackets<2, true>(reader, format, topFirst, mirror, image)
                   : RunTgaPackets<2, false>(reader, format, topFirst, mirror, image);
    case 3:
      return bytes ? RunTgaPackets<3, true>(reader, format, topFirst, mirror, image)
                   : RunTgaPackets<3, false>(reader, format, topFirst, mirror, image);
    default:
      return bytes ? RunTgaPackets<4, true>(reader, format, topFirst, mirror, image)
                   : RunTgaPackets<4, false>(reader, format, topFirst, mirror, image);
  }
}

int DecodeTgaStream(FILE* stream, int64_t fileLength, DecodedImage* image) {
  unsigned char bytes[kTgaHeaderBytes] = {};
  size_t got = fread(bytes, 1, kTgaHeaderBytes, stream);
  TgaHeader header;
  ParseTgaHeader(bytes, &header);
  if (got < 3 || header.colourMapType > 1 || !IsKnownType(header.imageType)) return kDecodeNotTga;
  if (got < kTgaHeaderBytes) return kDecodeTruncated;
  if (header.imageType == 0) return kDecodeEmpty;
  if (header.imageType >= 32) return kDecodeTgaType;
  PixelFormat format;
  int status = ChooseTgaFormat(stream, header, &format);
  if (status != kDecodeOk) return status;
  if (header.width == 0 || header.height == 0) return kDecodeEmpty;

  uint64_t offset = kTgaHeaderBytes + GetTgaPrefixBytes(header);
  uint64_t length = static_cast<uint64_t>(fileLength);
  uint64_t available = length > offset ? length - offset : 0;
  uint64_t pixels = uint64_t{header.width} * header.height;
  size_t pixelBytes = (header.bitsPerPixel + 7u) / 8;
  bool runLength = (header.imageType & kRunLength) != 0;
  // The fewest bytes that can hold the pixels: all in full packets of one pixel value each.
  uint64_t least = runLength ? (pixels + kPacketPixels - 1) / kPacketPixels * (1 + pixelBytes)
                             : pixels * pixelBytes;
  if (least > available) return GetShortfallStatus(least, fileLength);
  status = AllocatePicture(header.width, header.height, image);
  if (status != kDecodeOk) return status;
  bool topFirst = (header.descriptor & kTgaTopOrigin) != 0;
  bool mirror = (header.descriptor & kTgaRightOrigin) != 0;
  if (runLength) {
    ByteReader reader;
    status = StartByteReader(&reader, stream, offset, available)
                 ? RunTgaPackets(&reader, pixelBytes, format, topFirst, mirror, image)
                 : kDecodeTruncated;
  } else {
    status =
        ReadStoredRows(stream, offset, header.width * pixelBytes, format, topFirst, mirror, image);
  }
  return status == kDecodeOk ? kDecodeOk : DropPicture(image, status);
}

}  // namespace

int DecodeTga(const char* path, DecodedImage* image) {
  return DecodeImageFile(path, DecodeTgaStream, image);
}
