// SPDX-License-Identifier: Zlib
#include "encoded_files.h"

#include <initializer_list>

std::vector<EncodedFile> EncodedFiles() {
  std::vector<EncodedFile> files;
  // Palette colours as 0xRRGGBB, and as Pillow shows them.
  const uint32_t kDark = 0x112233, kLight = 0xAABBCC;
  const Bytes kDarkRgb = {0x11, 0x22, 0x33}, kLightRgb = {0xAA, 0xBB, 0xCC};
  auto rows = [](std::initializer_list<Bytes> pixels) {
    Bytes rgb;
    for (const Bytes& p : pixels) rgb.insert(rgb.end(), p.begin(), p.end());
    return rgb;
  };

  // OS/2 core header: 16-bit sizes, 3-byte palette entries; 1-bit rows, first pixel in the top
  // bit, padded to 4 bytes.
  BmpLayout core;
  core.infoSize = 12;
  core.bits = 1;
  core.palette = {kDark, kLight};
  files.push_back(
      {"BmpCoreHeader1Bit",
       &kBmpFormat,
       EncodeBmpPicture(core, 3, 2, {1, 0, 1, 0, 1, 1}),
       {'B',  'M',  40,   0,    0,    0,    0,    0,   0, 0, 32, 0, 0, 0,  // size, offset
        12,   0,    0,    0,    3,    0,    2,    0,   1, 0, 1,  0,  // size, width, height, bits
        0x33, 0x22, 0x11, 0xCC, 0xBB, 0xAA,                          // blue, green, red
        0xA0, 0x5A, 0x5A, 0x5A, 0x60, 0x5A, 0x5A, 0x5A},
       3,
       2,
       rows({kDarkRgb, kLightRgb, kLightRgb, kLightRgb, kDarkRgb, kLightRgb})});

  // A 108-byte header holding its 5-6-5 masks, top down: a negative height, the top row first.
  BmpLayout v4;
  v4.infoSize = 108;
  v4.bits = 16;
  v4.compression = 3;
  v4.masks = {0xF800, 0x07E0, 0x001F};
  v4.topDown = true;
  Bytes v4Bytes = {
      'B',  'M',  130, 0, 0,    0,    0, 0, 0,    0,    122,  0,    0, 0,  // size, offset
      108,  0,    0,   0, 2,    0,    0, 0, 0xFE, 0xFF, 0xFF, 0xFF,        // size, width, height
      1,    0,    16,  0, 3,    0,    0, 0, 8,    0,    0,    0,   // planes, bits, BI_BITFIELDS
      0x13, 0x0B, 0,   0, 0x13, 0x0B, 0, 0,                        // 2835 pixels a metre
      0,    0,    0,   0, 0,    0,    0, 0,                        // colours used, important
      0,    0xF8, 0,   0, 0xE0, 0x07, 0, 0, 0x1F, 0,    0,    0};  // red, green, blue masks
  v4Bytes.insert(v4Bytes.end(), 56, 0);  // no alpha mask, colour space, end points or gamma
  v4Bytes.insert(v4Bytes.end(), {0x1F, 0x00, 0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07});
  files.push_back({"BmpV4Header565TopDown", &kBmpFormat,
                   EncodeBmpPicture(v4, 2, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF}), v4Bytes, 2, 2,
                   rows({{0, 0, 255}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}})});

  // A 40-byte header with no resolution and no biSizeImage, a palette entry with its fourth
  // byte set, and rows padded with a byte of the caller's.
  BmpLayout info;
  info.bits = 8;
  info.palette = {0x102030, 0xFF405060};
  info.clrUsed = 2;
  info.sizeImage = 0;
  info.pixelsPerMetre = 0;
  files.push_back(
      {"BmpInfoHeader8BitPalette",
       &kBmpFormat,
       EncodeBmp(info, 2, 1, StoreBmpRows({1, 0}, 2, 1, 8, false, 0xA5)),
       {'B',  'M',  66,   0,   0,    0,    0,    0,    0, 0, 62, 0, 0, 0,  // size, offset
        40,   0,    0,    0,   2,    0,    0,    0,    1, 0, 0,  0,        // size, width, height
        1,    0,    8,    0,   0,    0,    0,    0,    0, 0, 0,  0,  // planes, bits, BI_RGB, size
        0,    0,    0,    0,   0,    0,    0,    0,    2, 0, 0,  0, 0, 0,
        0,    0,                                        // resolution, colours used
        0x30, 0x20, 0x10, 0,   0x60, 0x50, 0x40, 0xFF,  // blue, green, red, reserved
        1,    0,    0xA5, 0xA5},
       2,
       1,
       rows({{0x40, 0x50, 0x60}, {0x10, 0x20, 0x30}})});

  // BI_BITFIELDS behind a 40-byte header: the masks follow it; bits no mask covers hold junk.
  BmpLayout bitfields;
  bitfields.bits = 32;
  bitfields.compression = 3;
  bitfields.masks = {0xFF0000, 0x00FF00, 0x0000FF};
  files.push_back(
      {"BmpMasksAfterInfoHeader",
       &kBmpFormat,
       EncodeBmpPicture(bitfields, 1, 1, {0x77ABCDEF}),
       {'B',  'M',  70,   0,   0,    0,    0, 0, 0,    0, 66, 0, 0, 0,  // size, offset
        40,   0,    0,    0,   1,    0,    0, 0, 1,    0, 0,  0,        // size, width, height
        1,    0,    32,   0,   3,    0,    0, 0, 4,    0, 0,  0,  // planes, bits, BI_BITFIELDS
        0x13, 0x0B, 0,    0,   0x13, 0x0B, 0, 0,                  // 2835 pixels a metre
        0,    0,    0,    0,   0,    0,    0, 0,                  // colours used, important
        0,    0,    0xFF, 0,   0,    0xFF, 0, 0, 0xFF, 0, 0,  0,  // red, green, blue masks
        0xEF, 0xCD, 0xAB, 0x77},
       1,
       1,
       {0xAB, 0xCD, 0xEF}});

  // Colour-mapped, run-length encoded, top left: an image ID, a map from entry 1, and each row's
  // packets of its own, runs as run packets and single pixels as raw ones.
  TgaLayout mapped;
  mapped.type = 9;
  mapped.bits = 8;
  mapped.id = "ab";
  mapped.map = true;
  mapped.mapFirst = 1;
  mapped.mapBits = 24;
  mapped.mapEntries = {0x33, 0x22, 0x11, 0xCC, 0xBB, 0xAA};
  mapped.descriptor = kTgaTopLeft;
  files.push_back(
      {"TgaMappedRleTopLeft",
       &kTgaFormat,
       EncodeTga(mapped, 3, 2, {1, 1, 2, 2, 2, 2}),
       {2,    1,    9,    1,    0,    2,    0,    24,  // ID length, map, type, first, length, bits
        0,    0,    0,    0,    3,    0,    2,    0,
        8,    0x20,                                      // origin, width, height, depth, top left
        'a',  'b',  0x33, 0x22, 0x11, 0xCC, 0xBB, 0xAA,  // ID, map
        0x82, 2,    0x81, 1,    0x00, 2},                // top row, bottom row
       3,
       2,
       rows({kLightRgb, kLightRgb, kLightRgb, kDarkRgb, kDarkRgb, kLightRgb})});

  // Grey with alpha, right to left: each row stored from its right end.
  TgaLayout grey;
  grey.type = 3;
  grey.bits = 16;
  grey.descriptor = 8 | kTgaRightToLeft;
  files.push_back({"TgaGrey16RightToLeft",
                   &kTgaFormat,
                   EncodeTga(grey, 2, 1, {0x10, 0x80, 0x20, 0xFF}),
                   {0,    0,    3,    0,   0, 0, 0, 0,            // no ID, no map, grey
                    0,    0,    0,    0,   2, 0, 1, 0, 16, 0x18,  // 8 alpha bits, right to left
                    0x20, 0xFF, 0x10, 0x80},
                   2,
                   1,
                   rows({{0x10, 0x10, 0x10}, {0x20, 0x20, 0x20}})});

  // A run longer than a packet holds: 128 pixels, then the other 2.
  TgaLayout runs;
  runs.type = 11;
  runs.bits = 8;
  files.push_back({"TgaRunPast128Pixels",
                   &kTgaFormat,
                   EncodeTga(runs, 130, 1, Bytes(130, 0x42)),
                   {0,    0,    11,   0,   0,   0, 0, 0,        // grey, run-length encoded
                    0,    0,    0,    0,   130, 0, 1, 0, 8, 0,  // origin, width, height, depth
                    0xFF, 0x42, 0x81, 0x42},
                   130,
                   1,
                   Bytes(130 * 3, 0x42)});

  // Packets that run on from one row into the next, and bytes after the pixels.
  TgaLayout across;
  across.type = 10;
  across.packetsAcrossRows = true;
  across.trailer = {'e', 'n', 'd'};
  files.push_back({"TgaRleAcrossRowsWithTrailer",
                   &kTgaFormat,
                   EncodeTga(across, 2, 2, {1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5, 6}),
                   {0,    0, 10, 0, 0,    0, 0, 0,          // true colour, run-length encoded
                    0,    0, 0,  0, 2,    0, 2, 0, 24,  0,  // origin, width, height, depth
                    0x82, 1, 2,  3, 0x00, 4, 5, 6, 'e', 'n', 'd'},
                   2,
                   2,
                   {}});  // Pillow 9.4 refuses packets across row ends
  return files;
}
