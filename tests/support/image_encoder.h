// SPDX-License-Identifier: Zlib
// The tests' own encoder of BMP and Targa files, written byte by byte from the header fields and
// the picture asked for, so that tests, fixtures, the benchmark and the fuzz seeds do not rely on
// the library's writers. It writes what it is told, sound or not: a test may ask for a header
// that lies. formats_test.cpp checks it byte for byte against the writers' files (whose headers
// the header tests check field by field) and against files of other kinds laid out by hand, and
// has Pillow read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "test_files.h"

// ----------------------------------------------------------------------------------------------
// BMP

struct BmpLayout {
  uint32_t infoSize = 40;  // 12: the OS/2 core header; 40 and up: the info header and its sequels
  uint16_t bits = 24;
  uint32_t compression = 0;
  bool topDown = false;  // a negative height
  // 0xRRGGBB each, 3 bytes an entry behind a core header, else 4 with the top byte (reserved,
  // normally 0) as the fourth.
  std::vector<uint32_t> palette;
  uint32_t clrUsed = 0;
  std::vector<uint32_t> masks;     // in the header from 52 bytes on, after a shorter one
  uint32_t pixelsPerMetre = 2835;  // both resolutions
  int64_t sizeImage = -1;          // biSizeImage; -1: the size of the pixel data
};

// The headers of a BMP file of a width x height picture with `dataBytes` of pixel data: the file
// and info headers, the masks and the palette, all that comes before the pixel data.
Bytes EncodeBmpHeaders(const BmpLayout& layout, int width, int height, size_t dataBytes);

// A BMP file of a width x height picture: its headers, then `pixelData` as it is (stored rows, or
// run-length codes).
Bytes EncodeBmp(const BmpLayout& layout, int width, int height, const Bytes& pixelData);

// The stored rows of a width x height picture of `bits`-bit values (index or packed pixel),
// `values` bottom row first: first pixel in the highest bits of a byte below 8 bits,
// little-endian from 8 on, in the order `topDown` gives, each row padded to 4 bytes with
// `padding`.
Bytes StoreBmpRows(const std::vector<uint32_t>& values, int width, int height, int bits,
                   bool topDown, unsigned char padding = 0x5A);

// The two together: a BMP file whose pixels are `values`.
Bytes EncodeBmpPicture(const BmpLayout& layout, int width, int height,
                       const std::vector<uint32_t>& values);

// An RLE8 BMP file `width` pixels wide and 1 high, in runs of 255 pixels: under 8 KB for a
// million pixels, some 785 KB for 100 million.
Bytes MakeWideRle8(int width);

// ----------------------------------------------------------------------------------------------
// Targa

// The image descriptor's origin bits.
const unsigned char kTgaTopLeft = 0x20;
const unsigned char kTgaRightToLeft = 0x10;

struct TgaLayout {
  unsigned char type = 2;  // 1, 2, 3; 9, 10, 11 run-length encoded
  unsigned char bits = 24;
  unsigned char descriptor = 0;  // attribute bits and origin
  std::string id;
  bool map = false;
  uint16_t mapFirst = 0;
  unsigned char mapBits = 0;
  Bytes mapEntries;
  Bytes trailer;                   // after the pixels: developer and extension areas, footer
  bool packetsAcrossRows = false;  // run-length packets that run on from one row into the next
};

// The header of a Targa file of a width x height picture, its image ID and its colour map: all
// that comes before the pixels.
Bytes EncodeTgaHeaders(const TgaLayout& layout, int width, int height);

// A Targa file of a width x height picture: `pixels` holds each pixel's stored bytes, bottom row
// first and left to right; they go into the file in the order the descriptor's origin gives,
// run-length encoded for types 9 to 11.
Bytes EncodeTga(const TgaLayout& layout, int width, int height, const Bytes& pixels);

// Targa run-length packets for a stream of `pixelBytes`-byte pixels, across row ends: runs of
// equal pixels as run packets, the rest as raw packets, 128 pixels at most each.
Bytes EncodeTgaPackets(const Bytes& stream, size_t pixelBytes);
