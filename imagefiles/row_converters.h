// SPDX-License-Identifier: Zlib
// Internal to imagefiles: the portable row converters, one for each kind of stored pixel, to
// 3-byte and to 4-byte pixels. pixel_formats.cpp chooses among them; the x86 kernels
// (x86_kernels.cpp) finish each row's last pixels with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode_rows.h"

namespace pixelops {

// Pixels of 1, 2 or 4 bits: every whole byte gives its pixels from the byte table at once.
template <unsigned kBits, unsigned kOut>
void ConvertPacked(const PixelFormat& format, const unsigned char* source, unsigned char* target,
                   size_t width) {
  const size_t kPerByte = 8 / kBits;
  const unsigned char* table = format.bytePixels.data;
  size_t whole = width / kPerByte;
  for (size_t i = 0; i < whole; ++i) {
    memcpy(target, table + source[i] * kPerByte * kOut, kPerByte * kOut);
    target += kPerByte * kOut;
  }
  size_t rest = width % kPerByte;
  if (rest > 0) memcpy(target, table + source[whole] * kPerByte * kOut, rest * kOut);
}

// Index i of indices of kBytes bytes, 1 or 2 (little-endian).
template <unsigned kBytes>
inline size_t GetIndex(const unsigned char* source, size_t i) {
  return kBytes == 1 ? size_t{source[i]} : size_t{source[2 * i]} | size_t{source[2 * i + 1]} << 8;
}

// Indices of 8 or 16 bits. Each group of 4 pixels goes out as one 8-byte and one 4-byte store.
template <unsigned kBytes>
void ConvertIndexed(const PixelFormat& format, const unsigned char* source, unsigned char* target,
                    size_t width) {
  const uint32_t* palette = format.palette.data;
  auto index = [source](size_t i) { return GetIndex<kBytes>(source, i); };
  size_t i = 0;
#if IMAGEFILES_LITTLE_ENDIAN
  for (; i + 4 <= width; i += 4, target += 12) {
    uint64_t c0 = palette[index(i)], c1 = palette[index(i + 1)];
    uint64_t c2 = palette[index(i + 2)], c3 = palette[index(i + 3)];
    uint64_t first = c0 | c1 << 24 | c2 << 48;
    uint32_t second = static_cast<uint32_t>(c2 >> 16 | c3 << 8);
    memcpy(target, &first, 8);
    memcpy(target + 8, &second, 4);
  }
#endif
  for (; i < width; ++i, target += 3) memcpy(target, &palette[index(i)], 3);
}

// Indices of 8 or 16 bits to 4-byte pixels: each palette entry is one.
template <unsigned kBytes>
void ConvertIndexedRgba(const PixelFormat& format, const unsigned char* source,
                        unsigned char* target, size_t width) {
  const uint32_t* palette = format.palette.data;
  for (size_t i = 0; i < width; ++i, target += 4) {
    memcpy(target, &palette[GetIndex<kBytes>(source, i)], 4);
  }
}

// Blue, green, red: a copy, then SwapRedBlue; a few pixels (run-length packets) byte by byte. The
// processor levels have one-pass kernels of their own (x86_kernels.cpp).
void ConvertBgr(const PixelFormat&, const unsigned char* source, unsigned char* target,
                size_t width);

// Stored pixels that are the output's bytes (IsStoredAsOutput): a copy (none of no pixels, whose
// rows may be null).
template <unsigned kBytes>
void ConvertStored(const PixelFormat&, const unsigned char* source, unsigned char* target,
                   size_t width) {
  if (width != 0) memcpy(target, source, width * kBytes);
}

template <unsigned kBytes>
void ConvertBytes(const PixelFormat& format, const unsigned char* source, unsigned char* target,
                  size_t width) {
  const unsigned red = format.offsets[0], green = format.offsets[1], blue = format.offsets[2];
  for (size_t i = 0; i < width; ++i, source += kBytes, target += 3) {
    target[0] = source[red];
    target[1] = source[green];
    target[2] = source[blue];
  }
}

// Grey in the first of each pixel's bytes: that byte three times, each pixel stored as 4 bytes
// (the fourth overwritten by the next pixel), the last one as 3.
template <unsigned kBytes>
void ConvertGrey(const PixelFormat&, const unsigned char* source, unsigned char* target,
                 size_t width) {
  if (width == 0) return;
  for (size_t i = 0; i + 1 < width; ++i, source += kBytes, target += 3) {
    uint32_t grey = source[0] * 0x01010101u;
    memcpy(target, &grey, 4);
  }
  memset(target, source[0], 3);
}

// Byte kinds to 4-byte pixels, alpha from its byte or 255.
template <unsigned kBytes, bool kAlpha>
void ConvertByteChannels(const PixelFormat& format, const unsigned char* source,
                         unsigned char* target, size_t width) {
  const unsigned red = format.offsets[0], green = format.offsets[1], blue = format.offsets[2];
  const unsigned alpha = kAlpha ? format.offsets[3] : 0;
  for (size_t i = 0; i < width; ++i, source += kBytes, target += 4) {
    target[0] = source[red];
    target[1] = source[green];
    target[2] = source[blue];
    target[3] = kAlpha ? source[alpha] : 255;
  }
}

template <unsigned kBytes>
void ConvertBytesRgba(const PixelFormat& format, const unsigned char* source, unsigned char* target,
                      size_t width) {
  if (format.offsets[3] == kNoAlpha) {
    ConvertByteChannels<kBytes, false>(format, source, target, width);
  } else {
    ConvertByteChannels<kBytes, true>(format, source, target, width);
  }
}

// A masked pixel of kBytes bytes, 2 to 4 (little-endian).
template <unsigned kBytes>
inline uint32_t GetMaskedPixel(const unsigned char* source) {
  uint32_t pixel = uint32_t{source[0]} | uint32_t{source[1]} << 8;
  if (kBytes > 2) pixel |= uint32_t{source[2]} << 16;
  if (kBytes > 3) pixel |= uint32_t{source[3]} << 24;
  return pixel;
}

// Masked kinds to 4-byte pixels; a missing alpha channel widens to 255.
template <unsigned kBytes>
void ConvertMaskedRgba(const PixelFormat& format, const unsigned char* source,
                       unsigned char* target, size_t width) {
  for (size_t i = 0; i < width; ++i, source += kBytes, target += 4) {
    uint32_t pixel = GetMaskedPixel<kBytes>(source);
    for (int c = 0; c < 4; ++c)
      target[c] = format.widen[c][(pixel >> format.shift[c]) & format.mask[c]];
  }
}

// A channel of a 64-bit pixel, s2.13 fixed point, clamped to 0 to 1 (0 to 8192).
inline unsigned GetFixedLevel(const unsigned char* channel) {
  int value = static_cast<int16_t>(channel[0] | channel[1] << 8);
  return value <= 0 ? 0u : value >= 8192 ? 8192u : static_cast<unsigned>(value);
}

// 64-bit pixels, blue, green, red, alpha: colours through the sRGB table, alpha scaled; out in
// the stored order with kBlueFirst.
template <unsigned kOut, bool kBlueFirst>
void ConvertFixed64(const PixelFormat& format, const unsigned char* source, unsigned char* target,
                    size_t width) {
  const unsigned char* levels = format.levels.data;
  for (size_t i = 0; i < width; ++i, source += 8, target += kOut) {
    target[kBlueFirst ? 2 : 0] = levels[GetFixedLevel(source + 4)];
    target[1] = levels[GetFixedLevel(source + 2)];
    target[kBlueFirst ? 0 : 2] = levels[GetFixedLevel(source)];
    if (kOut == 4)
      target[3] = static_cast<unsigned char>((GetFixedLevel(source + 6) * 255 + 4096) / 8192);
  }
}

template <unsigned kBytes>
void ConvertMasked(const PixelFormat& format, const unsigned char* source, unsigned char* target,
                   size_t width) {
  const unsigned s0 = format.shift[0], s1 = format.shift[1], s2 = format.shift[2];
  const uint32_t m0 = format.mask[0], m1 = format.mask[1], m2 = format.mask[2];
  for (size_t i = 0; i < width; ++i, source += kBytes, target += 3) {
    uint32_t pixel = GetMaskedPixel<kBytes>(source);
    target[0] = format.widen[0][(pixel >> s0) & m0];
    target[1] = format.widen[1][(pixel >> s1) & m1];
    target[2] = format.widen[2][(pixel >> s2) & m2];
  }
}

}  // namespace pixelops
