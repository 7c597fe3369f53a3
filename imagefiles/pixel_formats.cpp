// SPDX-License-Identifier: Zlib
// The pixel formats: for every kind of stored pixel, the row converter and the tables it works
// from, chosen once per image. The portable converters are in row_converters.h, the x86 kernels,
// taken where the processor level allows, in x86_kernels.cpp.
#include "decode_rows.h"

#include <algorithm>
#include <cstring>

#include "cpu_level.h"
#include "row_converters.h"
#include "x86_kernels.h"

// The library's own names, kept out of its users' way.
using namespace pixelops;

void pixelops::ConvertBgr(const PixelFormat&, const unsigned char* source, unsigned char* target,
                          size_t width) {
  if (width < 16) {
    for (size_t i = 0; i < width; ++i, source += 3, target += 3) {
      target[0] = source[2];
      target[1] = source[1];
      target[2] = source[0];
    }
    return;
  }
  memcpy(target, source, width * 3);
  SwapRedBlue(target, width * 3, 3);
}

namespace {

// A colour as the 4 bytes red, green, blue, 0 in memory (alpha with `rgba`; blue first with
// `blueFirst`), whatever the byte order of integers.
uint32_t GetMemoryColour(uint32_t colour, bool rgba, bool blueFirst) {
  unsigned first = blueFirst ? 16 : 0;
  unsigned char bytes[4] = {static_cast<unsigned char>(colour >> first),
                            static_cast<unsigned char>(colour >> 8),
                            static_cast<unsigned char>(colour >> (16 - first)),
                            static_cast<unsigned char>(rgba ? colour >> 24 : 0)};
  uint32_t stored;
  memcpy(&stored, bytes, 4);
  return stored;
}

// Whether the kernels of `level` may run.
inline bool Allows(int level) { return GetCpuLevel() >= level; }

#ifdef IMAGEFILES_AVX512
// The first `channels` bytes of each palette entry, a 256-byte table a channel, for the byte
// permutes of 8-bit indices. Returns 0 when the memory for them can't be had.
int SetPlanes(PixelFormat* format, size_t channels) {
  if (!AllocateScratch(&format->planes, channels * 256)) return 0;
  for (size_t i = 0; i < 256; ++i) {
    const unsigned char* colour = reinterpret_cast<const unsigned char*>(&format->palette.data[i]);
    for (size_t c = 0; c < channels; ++c) format->planes.data[256 * c + i] = colour[c];
  }
  return 1;
}
#endif

}  // namespace

unsigned char pixelops::WidenChannel(uint32_t value, unsigned bits) {
  return static_cast<unsigned char>(value * 255 / ((1u << bits) - 1));
}

int pixelops::SetIndexedFormat(PixelFormat* format, unsigned indexBits, const uint32_t* colours,
                               size_t count, bool rgba) {
  format->byteKind = false;
  format->outBytes = rgba ? 4 : 3;
  size_t entries = size_t{1} << indexBits;
  if (!AllocateScratch(&format->palette, entries)) return 0;
  uint32_t* palette = format->palette.data;
  for (size_t i = 0; i < entries; ++i) {
    palette[i] = GetMemoryColour(i < count ? colours[i] : 0xFF000000u, rgba, format->blueFirst);
  }
  const size_t out = format->outBytes;
  if (indexBits < 8) {
    size_t perByte = 8 / indexBits;
    if (!AllocateScratch(&format->bytePixels, 256 * perByte * out)) return 0;
    for (unsigned byte = 0; byte < 256; ++byte) {
      for (size_t p = 0; p < perByte; ++p) {
        // The first pixel is in the highest bits.
        size_t index = (byte >> (8 - indexBits * (p + 1))) & (entries - 1);
        memcpy(&format->bytePixels.data[(byte * perByte + p) * out], &palette[index], out);
      }
    }
  }
  if (rgba) {
    switch (indexBits) {
      case 1:
        format->convert = ConvertPacked<1, 4>;
        break;
      case 2:
        format->convert = ConvertPacked<2, 4>;
        break;
      case 4:
        format->convert = ConvertPacked<4, 4>;
#ifdef IMAGEFILES_X86_KERNELS
        if (Allows(kCpuSsse3)) format->convert = ConvertIndexed4RgbaSsse3;
        if (Allows(kCpuAvx2)) format->convert = ConvertIndexed4RgbaAvx2;
#endif
#ifdef IMAGEFILES_AVX512
        if (Allows(kCpuAvx512)) format->convert = ConvertIndexed4RgbaAvx512;
#endif
        break;
      case 8:
        format->convert = ConvertIndexedRgba<1>;
#ifdef IMAGEFILES_X86
        // Also at SSSE3 and AVX2: an AVX2 gather of the entries is slower.
        if (Allows(kCpuSse2)) format->convert = ConvertIndexed8RgbaSse2;
#endif
#ifdef IMAGEFILES_AVX512
        if (Allows(kCpuAvx512)) {
          if (!SetPlanes(format, 4)) return 0;
          format->convert = ConvertIndexed8RgbaVbmi;
        }
#endif
        break;
      default:
        format->convert = ConvertIndexedRgba<2>;
        break;
    }
    return 1;
  }
  switch (indexBits) {
    case 1:
      format->convert = ConvertPacked<1, 3>;
      break;
    case 2:
      format->convert = ConvertPacked<2, 3>;
      break;
    case 4:
      format->convert = ConvertPacked<4, 3>;
#ifdef IMAGEFILES_X86_KERNELS
      if (Allows(kCpuSsse3)) format->convert = ConvertIndexed4Ssse3;
      if (Allows(kCpuAvx2)) format->convert = ConvertIndexed4Avx2;
#endif
#ifdef IMAGEFILES_AVX512
      if (Allows(kCpuAvx512)) format->convert = ConvertIndexed4Avx512;
#endif
      break;
    case 8:
      format->convert = ConvertIndexed<1>;
#ifdef IMAGEFILES_AVX512
      if (Allows(kCpuAvx512)) {
        if (!SetPlanes(format, 3)) return 0;
        format->convert = ConvertIndexed8Vbmi;
      }
#endif
      break;
    default:
      format->convert = ConvertIndexed<2>;
      break;
  }
  return 1;
}

namespace {

// The byte kinds' converters to 4-byte pixels, and the shuffle of 4 pixels of 3 or 4 bytes.
void SetByteFormatRgba(PixelFormat* format, unsigned bytes) {
  bool alpha = format->offsets[3] != kNoAlpha;
  memset(format->order, 0x80, sizeof format->order);
  memset(format->fill, 0, sizeof format->fill);
  for (unsigned k = 0; k < 4; ++k) {
    for (unsigned c = 0; c < 3; ++c) {
      format->order[4 * k + c] = static_cast<unsigned char>(bytes * k + format->offsets[c]);
    }
    if (alpha) {
      format->order[4 * k + 3] = static_cast<unsigned char>(bytes * k + format->offsets[3]);
    } else {
      format->fill[4 * k + 3] = 255;
    }
  }
  // Grey is the one 1-byte kind; of 2-byte ones the kernels below AVX-512 take grey, with alpha
  // in the second byte or none.
  bool grey = format->offsets[0] == 0 && format->offsets[1] == 0 && format->offsets[2] == 0;
  // Of 3-byte kinds the SSE2 kernel takes blue, green, red; of 4-byte ones it has a faster step
  // for them (and an unused byte after them).
  bool bgr = format->offsets[0] == 2 && format->offsets[1] == 1 && format->offsets[2] == 0;
  switch (bytes) {
    case 1:
      format->convert = ConvertBytesRgba<1>;
#ifdef IMAGEFILES_X86
      if (Allows(kCpuSse2)) format->convert = ConvertGreyRgbaSse2;
#endif
#ifdef IMAGEFILES_X86_KERNELS
      if (Allows(kCpuAvx2)) format->convert = ConvertGreyRgbaAvx2;
#endif
#ifdef IMAGEFILES_AVX512
      if (Allows(kCpuAvx512)) format->convert = ConvertBytes1RgbaAvx512;
#endif
      break;
    case 2:
      format->convert = ConvertBytesRgba<2>;
#ifdef IMAGEFILES_X86
      if (Allows(kCpuSse2) && grey && !alpha) format->convert = ConvertGrey2RgbaSse2;
      if (Allows(kCpuSse2) && grey && format->offsets[3] == 1) {
        format->convert = ConvertGreyAlphaRgbaSse2;
      }
#endif
#ifdef IMAGEFILES_AVX512
      if (Allows(kCpuAvx512)) format->convert = ConvertBytes2RgbaAvx512;
#endif
      break;
    case 3:
      format->convert = ConvertBytesRgba<3>;
#ifdef IMAGEFILES_X86
      if (Allows(kCpuSse2) && bgr) format->convert = ConvertBgrRgbaSse2;
#endif
#ifdef IMAGEFILES_X86_KERNELS
      if (Allows(kCpuSsse3)) format->convert = ConvertBytes3RgbaSsse3;
      if (Allows(kCpuAvx2)) format->convert = ConvertBytes3RgbaAvx2;
#endif
#ifdef IMAGEFILES_AVX512
      if (Allows(kCpuAvx512)) format->convert = ConvertBytes3RgbaAvx512;
#endif
      break;
    default:
      format->convert = ConvertBytesRgba<4>;
#ifdef IMAGEFILES_X86
      // With alpha the portable loop measures faster than this step.
      if (Allows(kCpuSse2) && !alpha) {
        format->convert = bgr ? ConvertBgrxRgbaSse2 : ConvertBytes4RgbaSse2;
      }
#endif
#ifdef IMAGEFILES_X86_KERNELS
      if (Allows(kCpuSsse3)) format->convert = ConvertBytes4RgbaSsse3;
      if (Allows(kCpuAvx2)) format->convert = ConvertBytes4RgbaAvx2;
#endif
#ifdef IMAGEFILES_AVX512
      if (Allows(kCpuAvx512)) format->convert = ConvertBytes4RgbaAvx512;
#endif
      break;
  }
  // Blue-first pixels of 32-bit files with alpha are the picture's bytes already.
  if (IsStoredAsOutput(*format)) format->convert = ConvertStored<4>;
#ifdef IMAGEFILES_AVX512
  if (Allows(kCpuAvx512)) SetBytePermutes(format, bytes);
#endif
}

// Where a channel lies under `mask` in a pixel of `bytes` bytes: its shift and its width, of which
// at most the top 8 bits are kept. Returns 0 when the mask is not one run of contiguous bits or
// reaches past the pixel.
int GetMaskChannel(uint32_t masks, unsigned bytes, unsigned* shift, unsigned* bits) {
  uint64_t mask = masks;
  *shift = 0;
  *bits = 0;
  if (bytes < 4 && (mask >> (8 * bytes)) != 0) return 0;
  if (mask == 0) return 1;
  while (!((mask >> *shift) & 1)) ++*shift;
  while ((mask >> (*shift + *bits)) & 1) ++*bits;
  return (mask >> *shift) == (uint64_t{1} << *bits) - 1;
}

// SetByteFormat with the offsets of the output's channels, in its order.
void SetByteOffsets(PixelFormat* format, unsigned bytes, unsigned red, unsigned green,
                    unsigned blue, unsigned alpha, bool rgba) {
  format->byteKind = true;
  format->storedBytes = bytes;
  format->outBytes = rgba ? 4 : 3;
  format->offsets[0] = red;
  format->offsets[1] = green;
  format->offsets[2] = blue;
  format->offsets[3] = alpha;
  if (rgba) {
    SetByteFormatRgba(format, bytes);
    return;
  }
  bool grey = red == 0 && green == 0 && blue == 0;
  memset(format->order, 0x80, sizeof format->order);  // a shuffle gives 0 for these
  for (unsigned k = 0; k < 4; ++k) {
    for (unsigned c = 0; c < 3; ++c) {
      format->order[3 * k + c] = static_cast<unsigned char>(4 * k + format->offsets[c]);
    }
  }
  switch (bytes) {
    case 1:
      format->convert = ConvertGrey<1>;
#ifdef IMAGEFILES_X86
      if (Allows(kCpuSse2)) format->convert = ConvertGreySse2;
#endif
#ifdef IMAGEFILES_X86_KERNELS
      if (Allows(kCpuSsse3)) format->convert = ConvertGreySsse3;
      if (Allows(kCpuAvx2)) format->convert = ConvertGreyAvx2;
#endif
#ifdef IMAGEFILES_AVX512
      if (Allows(kCpuAvx512)) format->convert = ConvertBytes1Avx512;
#endif
      break;
    case 2:
      format->convert = grey ? ConvertGrey<2> : ConvertBytes<2>;
#ifdef IMAGEFILES_X86
      if (Allows(kCpuSse2) && grey) format->convert = ConvertGrey2Sse2;
#endif
#ifdef IMAGEFILES_X86_KERNELS
      if (Allows(kCpuSsse3) && grey) format->convert = ConvertGrey2Ssse3;
      if (Allows(kCpuAvx2) && grey) format->convert = ConvertGrey2Avx2;
#endif
#ifdef IMAGEFILES_AVX512
      if (Allows(kCpuAvx512)) format->convert = ConvertBytes2Avx512;
#endif
      break;
    case 3:
      format->convert = IsStoredBgr(*format) ? ConvertBgr : ConvertBytes<3>;
#ifdef IMAGEFILES_X86
      if (Allows(kCpuSse2) && IsStoredBgr(*format)) format->convert = ConvertBgrSse2;
#endif
#ifdef IMAGEFILES_X86_KERNELS
      if (Allows(kCpuAvx2) && IsStoredBgr(*format)) format->convert = ConvertBgrAvx2;
#endif
#ifdef IMAGEFILES_AVX512
      if (Allows(kCpuAvx512)) format->convert = ConvertBytes3Avx512;
#endif
      break;
    default:
      format->convert = ConvertBytes<4>;
#ifdef IMAGEFILES_X86
      if (Allows(kCpuSse2)) {
        format->convert = red == 2 && green == 1 && blue == 0 ? ConvertBgrxSse2 : ConvertBytes4Sse2;
      }
#endif
#ifdef IMAGEFILES_X86_KERNELS
      if (Allows(kCpuSsse3)) format->convert = ConvertBytes4Ssse3;
      if (Allows(kCpuAvx2)) format->convert = ConvertBytes4Avx2;
#endif
#ifdef IMAGEFILES_AVX512
      if (Allows(kCpuAvx512)) format->convert = ConvertBytes4Avx512;
#endif
      break;
  }
  // Blue-first pixels of 24-bit files are the picture's bytes already.
  if (IsStoredAsOutput(*format)) format->convert = ConvertStored<3>;
#ifdef IMAGEFILES_AVX512
  if (Allows(kCpuAvx512)) SetBytePermutes(format, bytes);
#endif
}

}  // namespace

void pixelops::SetByteFormat(PixelFormat* format, unsigned bytes, unsigned red, unsigned green,
                             unsigned blue, unsigned alpha, bool rgba) {
  if (format->blueFirst) std::swap(red, blue);
  SetByteOffsets(format, bytes, red, green, blue, alpha, rgba);
}

int pixelops::SetMaskedFormat(PixelFormat* format, unsigned bytes, const uint32_t storedMasks[4],
                              bool rgba) {
  uint32_t masks[4] = {storedMasks[0], storedMasks[1], storedMasks[2], storedMasks[3]};
  if (format->blueFirst) std::swap(masks[0], masks[2]);
  format->byteKind = false;
  format->outBytes = rgba ? 4 : 3;
  unsigned byteOffsets[4] = {0, 0, 0, kNoAlpha};
  bool wholeBytes = true;
  const int channels = rgba ? 4 : 3;
  for (int c = 0; c < channels; ++c) {
    unsigned shift, bits;
    if (!GetMaskChannel(masks[c], bytes, &shift, &bits)) return 0;
    // No alpha channel is a whole byte too: alpha 255 whatever the pixel.
    bool none = c == 3 && bits == 0;
    wholeBytes = wholeBytes && (none || (bits == 8 && shift % 8 == 0));
    if (!none) byteOffsets[c] = shift / 8;
    // Of a channel wider than 8 bits, its top 8 bits.
    if (bits > 8) {
      shift += bits - 8;
      bits = 8;
    }
    format->shift[c] = shift;
    format->mask[c] = (1u << bits) - 1;
    format->widen[c][0] = none ? 255 : 0;
    // 8 bits are as they are: a division for each of their values costs, for a picture of a
    // few hundred thousand pixels, a few hundredths of its decode.
    for (uint32_t v = 1; bits > 0 && v <= format->mask[c]; ++v) {
      format->widen[c][v] = bits == 8 ? static_cast<unsigned char>(v) : WidenChannel(v, bits);
    }
  }
  if (wholeBytes) {
    SetByteOffsets(format, bytes, byteOffsets[0], byteOffsets[1], byteOffsets[2], byteOffsets[3],
                   rgba);
    return 1;
  }
  if (rgba) {
    switch (bytes) {
      case 2:
        format->convert = ConvertMaskedRgba<2>;
#ifdef IMAGEFILES_X86
        if (Allows(kCpuSse2)) format->convert = ConvertMasked2RgbaSse2;
#endif
#ifdef IMAGEFILES_X86_KERNELS
        if (Allows(kCpuAvx2)) format->convert = ConvertMasked2RgbaAvx2;
#endif
#ifdef IMAGEFILES_AVX512
        if (Allows(kCpuAvx512)) format->convert = ConvertMasked2RgbaAvx512;
#endif
        break;
      case 3:
        format->convert = ConvertMaskedRgba<3>;
        break;
      default:
        format->convert = ConvertMaskedRgba<4>;
#ifdef IMAGEFILES_X86
        if (Allows(kCpuSse2)) format->convert = ConvertMasked4RgbaSse2;
#endif
#ifdef IMAGEFILES_X86_KERNELS
        if (Allows(kCpuAvx2)) format->convert = ConvertMasked4RgbaAvx2;
#endif
#ifdef IMAGEFILES_AVX512
        if (Allows(kCpuAvx512)) format->convert = ConvertMasked4RgbaAvx512;
#endif
        break;
    }
    return 1;
  }
  switch (bytes) {
    case 2:
      format->convert = ConvertMasked<2>;
#ifdef IMAGEFILES_X86
      if (Allows(kCpuSse2)) format->convert = ConvertMasked2Sse2;
#endif
#ifdef IMAGEFILES_X86_KERNELS
      if (Allows(kCpuSsse3)) format->convert = ConvertMasked2Ssse3;
      if (Allows(kCpuAvx2)) format->convert = ConvertMasked2Avx2;
#endif
#ifdef IMAGEFILES_AVX512
      if (Allows(kCpuAvx512)) format->convert = ConvertMasked2Avx512;
#endif
      break;
    case 3:
      format->convert = ConvertMasked<3>;
      break;
    default:
      format->convert = ConvertMasked<4>;
#ifdef IMAGEFILES_X86
      if (Allows(kCpuSse2)) format->convert = ConvertMasked4Sse2;
#endif
#ifdef IMAGEFILES_X86_KERNELS
      if (Allows(kCpuSsse3)) format->convert = ConvertMasked4Ssse3;
      if (Allows(kCpuAvx2)) format->convert = ConvertMasked4Avx2;
#endif
#ifdef IMAGEFILES_AVX512
      if (Allows(kCpuAvx512)) format->convert = ConvertMasked4Avx512;
#endif
      break;
  }
  return 1;
}

int pixelops::SetFixed64Format(PixelFormat* format, bool rgba) {
  // Where each 8-bit sRGB level from 1 to 255 starts among the linear values 0 to 8192 (1.0):
  // level k is the rounding of 255 * e(v / 8192), e the sRGB transfer function, from value
  // kLevelStarts[k - 1] on. A table, so that no mathematics library is needed and every platform
  // rounds alike.
  static const uint16_t kLevelStarts[255] = {
      2,    4,    7,    9,    12,   14,   17,   19,   22,   24,   27,   29,   32,   35,   38,
      41,   45,   48,   52,   56,   60,   64,   68,   73,   78,   83,   88,   93,   98,   104,
      110,  116,  122,  128,  135,  142,  149,  156,  163,  170,  178,  186,  194,  203,  211,
      220,  229,  238,  247,  257,  267,  277,  287,  297,  308,  319,  330,  341,  353,  365,
      377,  389,  401,  414,  427,  440,  454,  467,  481,  495,  509,  524,  539,  554,  569,
      585,  600,  617,  633,  649,  666,  683,  700,  718,  736,  754,  772,  791,  809,  828,
      848,  867,  887,  907,  928,  948,  969,  990,  1012, 1034, 1055, 1078, 1100, 1123, 1146,
      1169, 1193, 1217, 1241, 1266, 1290, 1315, 1341, 1366, 1392, 1418, 1444, 1471, 1498, 1525,
      1553, 1581, 1609, 1637, 1666, 1695, 1724, 1754, 1784, 1814, 1844, 1875, 1906, 1938, 1969,
      2001, 2034, 2066, 2099, 2132, 2166, 2199, 2233, 2268, 2303, 2338, 2373, 2409, 2444, 2481,
      2517, 2554, 2591, 2629, 2667, 2705, 2743, 2782, 2821, 2860, 2900, 2940, 2981, 3021, 3062,
      3104, 3145, 3187, 3229, 3272, 3315, 3358, 3402, 3446, 3490, 3535, 3580, 3625, 3670, 3716,
      3763, 3809, 3856, 3903, 3951, 3999, 4047, 4096, 4145, 4194, 4244, 4294, 4344, 4394, 4445,
      4497, 4548, 4600, 4653, 4706, 4759, 4812, 4866, 4920, 4974, 5029, 5084, 5140, 5196, 5252,
      5308, 5365, 5423, 5480, 5538, 5597, 5655, 5714, 5774, 5833, 5894, 5954, 6015, 6076, 6138,
      6200, 6262, 6325, 6388, 6451, 6515, 6579, 6643, 6708, 6773, 6839, 6905, 6971, 7038, 7105,
      7173, 7240, 7309, 7377, 7446, 7515, 7585, 7655, 7725, 7796, 7867, 7939, 8011, 8083, 8156,
  };
  format->byteKind = false;
  format->outBytes = rgba ? 4 : 3;
  if (!AllocateScratch(&format->levels, 8193)) return 0;
  unsigned level = 0;
  for (unsigned v = 0; v <= 8192; ++v) {
    while (level < 255 && v >= kLevelStarts[level]) ++level;
    format->levels.data[v] = static_cast<unsigned char>(level);
  }
  if (format->blueFirst) {
    format->convert = rgba ? ConvertFixed64<4, true> : ConvertFixed64<3, true>;
  } else {
    format->convert = rgba ? ConvertFixed64<4, false> : ConvertFixed64<3, false>;
  }
  return 1;
}
