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
#include <cstdlib>
#include <cstring>

namespace {

// The run-length bit of the image type: 9, 10 and 11 are 1, 2 and 3 with packets.
const unsigned char kRunLength = 8;
// Pixel data that would need more than this many times the file's length is taken for a header
// that lies rather than for a file cut short; either way nothing is allocated for it.
const uint64_t kLieFactor = 16;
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

// Expands run-length packets into each stored row and converts it into the picture.
int RunTgaPackets(ByteReader* reader, size_t pixelBytes, const PixelFormat& format, bool topFirst,
                  bool mirror, DecodedImage* image) {
  size_t width = static_cast<size_t>(image->width);
  size_t rows = static_cast<size_t>(image->height);
  std::vector<unsigned char> stored(width * pixelBytes);
  unsigned char pixel[4];
  size_t left = 0;  // pixels of the current packet not yet placed
  bool repeat = false;
  for (size_t row = 0; row < rows; ++row) {
    for (size_t x = 0; x < width;) {
      if (left == 0) {
        int packet = ReadByte(reader);
        if (packet < 0) return kDecodeTruncated;
        left = (static_cast<size_t>(packet) & 0x7F) + 1;
        repeat = (packet & 0x80) != 0;
        if (repeat && ReadBytes(reader, pixel, pixelBytes) != pixelBytes) return kDecodeTruncated;
      }
      size_t count = std::min(left, width - x);
      unsigned char* at = &stored[x * pixelBytes];
      if (repeat && pixelBytes == 1) {
        memset(at, pixel[0], count);
      } else if (repeat) {
        for (size_t i = 0; i < count; ++i) memcpy(at + i * pixelBytes, pixel, pixelBytes);
      } else if (ReadBytes(reader, at, count * pixelBytes) != count * pixelBytes) {
        return kDecodeTruncated;
      }
      x += count;
      left -= count;
    }
    unsigned char* target = image->pixels + (topFirst ? rows - 1 - row : row) * width * 3;
    format.convert(format, stored.data(), target, width);
    if (mirror) MirrorRow(target, width);
  }
  return kDecodeOk;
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
  if (least > available) return least > kLieFactor * length ? kDecodeBadSize : kDecodeTruncated;
  status = AllocatePicture(header.width, header.height, false, image);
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
  *image = DecodedImage{0, 0, nullptr};
  int status;
  FILE* stream = OpenRegularFile(path, &status);
  if (stream == nullptr) return status;
  FileVersion version;
  status = GetFileVersion(stream, &version) ? DecodeTgaStream(stream, version.length, image)
                                            : kDecodeNotRegular;
  // A file rewritten while it was read may have given parts of two pictures.
  if (status == kDecodeOk && !IsSameFileVersion(stream, &version)) {
    status = DropPicture(image, kDecodeChanged);
  }
  fclose(stream);
  return status;
}
