// SPDX-License-Identifier: Zlib
// The x86 vector kernels of the library, every one of them: SwapRedBlue's SSE2, AVX2 and AVX-512
// steps, and the row converters' SSE2, SSSE3, AVX2 and AVX-512 VBMI ones. Each is compiled for its
// own instruction set (x86_kernels.h) and runs only where the processor level allows it
// (cpu_level.h); the portable loops (swap_red_blue.cpp, row_converters.h) finish what a step
// leaves. Within a level one template serves the pixel sizes alike; each level's width is written
// out on its own, since a function's instruction set (its target attribute) cannot follow a
// template parameter and a 256-bit vector may not pass through a function compiled without AVX.
#include "x86_kernels.h"

#include <cstdint>
#include <cstring>

#include "row_converters.h"

#ifdef IMAGEFILES_X86
#include <immintrin.h>

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

// Unaligned 16-byte loads and stores: SSE2, so they serve the kernels of every level.
inline __m128i Load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store16(unsigned char* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// SwapRedBlue's steps.

// Byte p of a run of 3-byte groups takes byte p + 2 when p % 3 == 0, byte p - 2 when p % 3 == 2,
// and stays when p % 3 == 1.
constexpr int GetSwapSource(int p) { return p % 3 == 0 ? p + 2 : p % 3 == 2 ? p - 2 : p; }

// Which bytes of a 96-byte run stay, which take the byte after and which the byte before; the
// 48-byte step uses the first half.
struct StrideThreeMasks {
  unsigned char keep[96];
  unsigned char fromNext[96];
  unsigned char fromPrevious[96];
};

constexpr StrideThreeMasks MakeStrideThreeMasks() {
  StrideThreeMasks masks = {};
  for (int p = 0; p < 96; ++p) {
    masks.keep[p] = GetSwapSource(p) == p ? 0xFF : 0;
    masks.fromNext[p] = GetSwapSource(p) > p ? 0xFF : 0;
    masks.fromPrevious[p] = GetSwapSource(p) < p ? 0xFF : 0;
  }
  return masks;
}

alignas(32) constexpr StrideThreeMasks kStrideThreeMasks = MakeStrideThreeMasks();

// On blocks larger than the caches the exchange waits on memory; asking for the bytes a few
// kilobytes ahead (further for the faster steps) keeps it close to memcpy speed. A prefetch never
// faults, even past the block; the address is an integer, as a pointer may not leave the block.
inline void Prefetch(const unsigned char* p, uintptr_t ahead) {
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + ahead), _MM_HINT_T0);
}

inline __m128i Select16(__m128i kept, __m128i next, __m128i previous, int vector) {
  const StrideThreeMasks& m = kStrideThreeMasks;
  return _mm_or_si128(_mm_or_si128(_mm_and_si128(kept, Load16(m.keep + 16 * vector)),
                                   _mm_and_si128(next, Load16(m.fromNext + 16 * vector))),
                      _mm_and_si128(previous, Load16(m.fromPrevious + 16 * vector)));
}

// Stride 3, 48 bytes a step, SSE2 only, from `from` to `to` (the same block, or a copy). Returns
// where the byte loop takes over.
inline size_t SwapThreeStepsSse2(const unsigned char* from, unsigned char* to, size_t start,
                                 size_t length) {
  size_t i = start;
  for (; length - i >= 48; i += 48) {
    const unsigned char* p = from + i;
    Prefetch(p, 4096);
    __m128i v0 = Load16(p), v1 = Load16(p + 16), v2 = Load16(p + 32);
    // Shifted views of the run; none reaches outside bytes p .. p + 47.
    __m128i next0 = Load16(p + 2), next1 = Load16(p + 18), next2 = _mm_srli_si128(v2, 2);
    __m128i prev0 = _mm_slli_si128(v0, 2), prev1 = Load16(p + 14), prev2 = Load16(p + 30);
    Store16(to + i, Select16(v0, next0, prev0, 0));
    Store16(to + i + 16, Select16(v1, next1, prev1, 1));
    Store16(to + i + 32, Select16(v2, next2, prev2, 2));
  }
  return i;
}

// The byte loop of a copy's exchange.
inline void SwapThreeBytes(const unsigned char* from, unsigned char* to, size_t start,
                           size_t length) {
  for (size_t i = start; i < length; i += 3) {
    to[i] = from[i + 2];
    to[i + 1] = from[i + 1];
    to[i + 2] = from[i];
  }
}

}  // namespace

size_t pixelops::SwapStrideThreeSse2(unsigned char* block, size_t start, size_t length) {
  return SwapThreeStepsSse2(block, block, start, length);
}

// Blue, green, red to red, green, blue in one pass.
void pixelops::ConvertBgrSse2(const PixelFormat&, const unsigned char* source,
                              unsigned char* target, size_t width) {
  SwapThreeBytes(source, target, SwapThreeStepsSse2(source, target, 0, 3 * width), 3 * width);
}

// Stride 4: each 32-bit lane is one group, so a lane-wise shift does the exchange.
size_t pixelops::SwapStrideFourSse2(unsigned char* block, size_t start, size_t length) {
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i third = _mm_set1_epi32(0xFF0000);
  size_t i = start;
  for (; length - i >= 16; i += 16) {
    __m128i v = Load16(block + i);
    __m128i r = _mm_or_si128(_mm_and_si128(v, keep),
                             _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                          _mm_and_si128(_mm_slli_epi32(v, 16), third)));
    Store16(block + i, r);
  }
  return i;
}

// The row converters' SSE2 kernels, which every x86-64 processor runs (MSVC's builds too): grey,
// 16- and 32-bit masked and 8-bit indexed pixels. Each finishes its row with the portable loop.

namespace {

// A masked channel's value v of n bits widens to v * 255 / (2^n - 1), rounded down, as the high
// 16 bits of (v << pre) * kWidenMultipliers[n][pre], for each pre where the entry is not 0 (found
// by trying every value). Width 0 is a missing colour, 0 whatever the multiplier.
const uint16_t kWidenMultipliers[9][16] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 65280, 32640, 16320, 8160, 4080, 2040, 1020, 510},
    {0, 0, 0, 0, 0, 0, 0, 43520, 21760, 10880, 5440, 2720, 1360, 680, 340, 0},
    {0, 0, 0, 0, 0, 0, 37303, 18652, 9326, 4663, 2332, 1166, 583, 0, 0, 0},
    {0, 0, 0, 0, 0, 34816, 17408, 8704, 4352, 2176, 1088, 544, 272, 0, 0, 0},
    {0, 0, 0, 0, 33693, 16847, 8424, 4212, 2106, 1053, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 33159, 16580, 8290, 4145, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 32898, 16449, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 32768, 16384, 8192, 4096, 2048, 1024, 512, 256, 0, 0, 0, 0, 0, 0, 0},
};

// How a channel at `shift` widens: masked in place, shifted right or left to `pre`, the pre
// nearest its shift, and multiplied.
struct WidenPlan {
  uint32_t mask;
  uint16_t multiply;
  int right;
  int left;
};

// How each channel is shifted, 2 bits a channel: bit 0 right, bit 1 left. Any shifts either
// way; the common plan is that of the 5-5-5, 1-5-5-5 and 5-6-5 masks (red right, blue left),
// whose kernels leave out the shifts by 0.
constexpr int kAnyShifts = 0xFF;
constexpr int kCommonShifts = 1 | 2 << 4;
// For 32-bit pixels whose colours keep 8 bits each: those are moved to their bytes and masked
// there, with no multiply; with kPlacedRightRightLeft (the 10-10-10 masks' plan) red and green
// only right and blue only left.
constexpr int kPlacedColours = 0x100;
constexpr int kPlacedRightRightLeft = 0x200;

// Of 32-bit pixels, whether red, green and blue keep 8 bits each.
inline bool HasByteColours(const PixelFormat& format) {
  return format.mask[0] == 0xFF && format.mask[1] == 0xFF && format.mask[2] == 0xFF;
}

// The shifts that move channel c's 8 bits at `shift` to byte c: left, then right.
inline int GetPlacedLeft(const PixelFormat& format, int c) {
  int move = 8 * c - static_cast<int>(format.shift[c]);
  return move > 0 ? move : 0;
}

inline int GetPlacedRight(const PixelFormat& format, int c) {
  int move = 8 * c - static_cast<int>(format.shift[c]);
  return move < 0 ? -move : 0;
}

inline WidenPlan GetWidenPlan(const PixelFormat& format, int c) {
  unsigned bits = 0, shift = format.shift[c];
  while (bits < 8 && (format.mask[c] >> bits) & 1) ++bits;
  unsigned pre = 0;
  while (pre < 15 && kWidenMultipliers[bits][pre] == 0) ++pre;
  while (pre < shift && pre < 15 && kWidenMultipliers[bits][pre + 1] != 0) ++pre;
  return {format.mask[c] << shift, kWidenMultipliers[bits][pre],
          shift > pre ? static_cast<int>(shift - pre) : 0,
          pre > shift ? static_cast<int>(pre - shift) : 0};
}

// Whether a masked format's pixels have an alpha channel; without one, alpha is 255.
inline bool HasAlphaMask(const PixelFormat& format) { return format.mask[3] != 0; }

// The channels' shifts as a kernel's plan gives them; kAnyShifts unless it is the common one.
inline int GetShifts(const WidenPlan* plans, int channels) {
  int shifts = 0;
  for (int c = 0; c < channels; ++c) {
    shifts |= ((plans[c].right > 0 ? 1 : 0) | (plans[c].left > 0 ? 2 : 0)) << (2 * c);
  }
  return shifts == kCommonShifts ? kCommonShifts : kAnyShifts;
}

// Four 4-byte pixels to their first 3 bytes each, in the low 12 bytes: the two pixels of each
// 64-bit half joined into 6 bytes, then the upper half's 6 moved down beside the lower's.
inline __m128i PackThreeSse2(__m128i v) {
  const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i second =
      _mm_set_epi32(0xFFFF, static_cast<int>(0xFF000000u), 0xFFFF, static_cast<int>(0xFF000000u));
  const __m128i lowSix = _mm_set_epi32(0, 0, 0xFFFF, -1);
  __m128i halves =
      _mm_or_si128(_mm_and_si128(v, first), _mm_and_si128(_mm_srli_epi64(v, 8), second));
  return _mm_or_si128(_mm_and_si128(halves, lowSix),
                      _mm_srli_si128(_mm_andnot_si128(lowSix, halves), 2));
}

// A channel's plan for 16-bit lanes or (kDwords) 32-bit ones, whose high halves stay 0 through
// the multiply.
struct MaskedChannelSse2 {
  __m128i mask, multiply, right, left;
};

template <bool kDwords>
inline __m128i SplatSse2(uint32_t value) {
  return kDwords ? _mm_set1_epi32(static_cast<int>(value))
                 : _mm_set1_epi16(static_cast<short>(value));
}

// The 8-bit value of channel c of each pixel in its lane; kShifts says which shifts it has.
template <bool kDwords, int kShifts, int c>
inline __m128i WidenSse2(__m128i pixels, const MaskedChannelSse2& plan) {
  __m128i x = _mm_and_si128(pixels, plan.mask);
  if ((kShifts >> (2 * c)) & 1)
    x = kDwords ? _mm_srl_epi32(x, plan.right) : _mm_srl_epi16(x, plan.right);
  if ((kShifts >> (2 * c)) & 2)
    x = kDwords ? _mm_sll_epi32(x, plan.left) : _mm_sll_epi16(x, plan.left);
  return _mm_mulhi_epu16(x, plan.multiply);
}

// A masked format's channels; alpha 255 where it has none (and for 3-byte pixels out).
template <bool kDwords>
struct MaskedSse2 {
  MaskedChannelSse2 channel[4];
  bool alpha;
  int shifts;
};

template <bool kDwords>
inline MaskedSse2<kDwords> GetMaskedSse2(const PixelFormat& format, bool rgba) {
  MaskedSse2<kDwords> m;
  m.alpha = rgba && HasAlphaMask(format);
  // Placed colours need no widening plans (this runs for every row).
  const bool placed = kDwords && HasByteColours(format);
  WidenPlan plans[4];
  for (int c = placed ? 3 : 0; c < (m.alpha ? 4 : 3); ++c) {
    plans[c] = GetWidenPlan(format, c);
    m.channel[c] = {SplatSse2<kDwords>(plans[c].mask), SplatSse2<kDwords>(plans[c].multiply),
                    _mm_cvtsi32_si128(plans[c].right), _mm_cvtsi32_si128(plans[c].left)};
  }
  m.shifts = kDwords ? kAnyShifts : GetShifts(plans, m.alpha ? 4 : 3);
  if (placed) {
    m.shifts = GetPlacedLeft(format, 0) == 0 && GetPlacedLeft(format, 1) == 0 &&
                       GetPlacedRight(format, 2) == 0
                   ? kPlacedRightRightLeft
                   : kPlacedColours;
    for (int c = 0; c < 3; ++c) {
      m.channel[c].mask = _mm_set1_epi32(0xFF << (8 * c));
      m.channel[c].left = _mm_cvtsi32_si128(GetPlacedLeft(format, c));
      m.channel[c].right = _mm_cvtsi32_si128(GetPlacedRight(format, c));
    }
  }
  return m;
}

// Eight 16-bit masked pixels to red, green, blue, alpha: pixels 0 to 3 in `low`, 4 to 7 in
// `high`.
template <int kShifts>
inline void MaskedWordsSse2(__m128i p, const MaskedSse2<false>& m, __m128i* low, __m128i* high) {
  __m128i redGreen =
      _mm_or_si128(WidenSse2<false, kShifts, 0>(p, m.channel[0]),
                   _mm_slli_epi16((WidenSse2<false, kShifts, 1>(p, m.channel[1])), 8));
  __m128i alpha = m.alpha ? _mm_slli_epi16((WidenSse2<false, kShifts, 3>(p, m.channel[3])), 8)
                          : _mm_set1_epi16(static_cast<short>(0xFF00));
  __m128i blueAlpha = _mm_or_si128(WidenSse2<false, kShifts, 2>(p, m.channel[2]), alpha);
  *low = _mm_unpacklo_epi16(redGreen, blueAlpha);
  *high = _mm_unpackhi_epi16(redGreen, blueAlpha);
}

// Colour c of 32-bit pixels in byte c of each lane.
template <int kShifts, int c>
inline __m128i GetColourSse2(__m128i p, const MaskedChannelSse2& plan) {
  if (kShifts == kPlacedRightRightLeft) {
    return _mm_and_si128(c < 2 ? _mm_srl_epi32(p, plan.right) : _mm_sll_epi32(p, plan.left),
                         plan.mask);
  }
  if (kShifts == kPlacedColours) {
    return _mm_and_si128(_mm_srl_epi32(_mm_sll_epi32(p, plan.left), plan.right), plan.mask);
  }
  return _mm_slli_epi32((WidenSse2<true, kAnyShifts, c>(p, plan)), 8 * c);
}

// Four 32-bit masked pixels to red, green, blue, alpha.
template <int kShifts>
inline __m128i MaskedDwordsSse2(__m128i p, const MaskedSse2<true>& m) {
  __m128i alpha = m.alpha ? _mm_slli_epi32((WidenSse2<true, kAnyShifts, 3>(p, m.channel[3])), 24)
                          : _mm_set1_epi32(static_cast<int>(0xFF000000u));
  return _mm_or_si128(_mm_or_si128(GetColourSse2<kShifts, 0>(p, m.channel[0]),
                                   GetColourSse2<kShifts, 1>(p, m.channel[1])),
                      _mm_or_si128(GetColourSse2<kShifts, 2>(p, m.channel[2]), alpha));
}

// 32-bit masked pixels to 4-byte ones, 4 a step, or to 3-byte ones, each store ending 4 bytes
// past its pixels.
template <unsigned kOut, int kShifts>
inline void Masked4Sse2(const MaskedSse2<true>& m, const PixelFormat& format,
                        const unsigned char* source, unsigned char* target, size_t width) {
  const size_t kMinimum = kOut == 4 ? 4 : 6;
  size_t i = 0;
  for (; width - i >= kMinimum; i += 4) {
    __m128i v = MaskedDwordsSse2<kShifts>(Load16(source + 4 * i), m);
    Store16(target + kOut * i, kOut == 4 ? v : PackThreeSse2(v));
  }
  if (kOut == 4) {
    ConvertMaskedRgba<4>(format, source + 4 * i, target + 4 * i, width - i);
  } else {
    ConvertMasked<4>(format, source + 4 * i, target + 3 * i, width - i);
  }
}

template <unsigned kOut>
inline void Masked4Sse2(const PixelFormat& format, const unsigned char* source,
                        unsigned char* target, size_t width) {
  if (width < 4) {
    (kOut == 4 ? ConvertMaskedRgba<4> : ConvertMasked<4>)(format, source, target, width);
    return;
  }
  const MaskedSse2<true> m = GetMaskedSse2<true>(format, kOut == 4);
  if (m.shifts == kPlacedRightRightLeft) {
    Masked4Sse2<kOut, kPlacedRightRightLeft>(m, format, source, target, width);
  } else if (m.shifts == kPlacedColours) {
    Masked4Sse2<kOut, kPlacedColours>(m, format, source, target, width);
  } else {
    Masked4Sse2<kOut, kAnyShifts>(m, format, source, target, width);
  }
}

// 16-bit masked pixels to 4-byte ones, 8 a step, or to 3-byte ones, the second store ending 4
// bytes past its pixels.
template <unsigned kOut, int kShifts>
inline void Masked2Sse2(const MaskedSse2<false>& m, const PixelFormat& format,
                        const unsigned char* source, unsigned char* target, size_t width) {
  const size_t kMinimum = kOut == 4 ? 8 : 10;
  size_t i = 0;
  for (; width - i >= kMinimum; i += 8) {
    __m128i low, high;
    MaskedWordsSse2<kShifts>(Load16(source + 2 * i), m, &low, &high);
    Store16(target + kOut * i, kOut == 4 ? low : PackThreeSse2(low));
    Store16(target + kOut * i + 4 * kOut, kOut == 4 ? high : PackThreeSse2(high));
  }
  if (kOut == 4) {
    ConvertMaskedRgba<2>(format, source + 2 * i, target + 4 * i, width - i);
  } else {
    ConvertMasked<2>(format, source + 2 * i, target + 3 * i, width - i);
  }
}

template <unsigned kOut>
inline void Masked2Sse2(const PixelFormat& format, const unsigned char* source,
                        unsigned char* target, size_t width) {
  // A run-length packet's few pixels are not worth the set-up.
  if (width < 8) {
    (kOut == 4 ? ConvertMaskedRgba<2> : ConvertMasked<2>)(format, source, target, width);
    return;
  }
  const MaskedSse2<false> m = GetMaskedSse2<false>(format, kOut == 4);
  if (m.shifts == kCommonShifts) {
    Masked2Sse2<kOut, kCommonShifts>(m, format, source, target, width);
  } else {
    Masked2Sse2<kOut, kAnyShifts>(m, format, source, target, width);
  }
}

}  // namespace

void pixelops::ConvertMasked2RgbaSse2(const PixelFormat& format, const unsigned char* source,
                                      unsigned char* target, size_t width) {
  Masked2Sse2<4>(format, source, target, width);
}

void pixelops::ConvertMasked2Sse2(const PixelFormat& format, const unsigned char* source,
                                  unsigned char* target, size_t width) {
  Masked2Sse2<3>(format, source, target, width);
}

void pixelops::ConvertMasked4RgbaSse2(const PixelFormat& format, const unsigned char* source,
                                      unsigned char* target, size_t width) {
  Masked4Sse2<4>(format, source, target, width);
}

void pixelops::ConvertMasked4Sse2(const PixelFormat& format, const unsigned char* source,
                                  unsigned char* target, size_t width) {
  Masked4Sse2<3>(format, source, target, width);
}

namespace {

// Grey in the first byte of 1- or 2-byte pixels to 4-byte ones: 16 a step from 1-byte pixels,
// 8 from 2-byte ones, whose second byte is alpha (kAlpha) or unused.
template <unsigned kBytes, bool kAlpha>
inline void GreyRgbaSse2(const PixelFormat& format, const unsigned char* source,
                         unsigned char* target, size_t width) {
  const __m128i opaque = _mm_set1_epi8(-1);
  const __m128i low = _mm_set1_epi16(0xFF);
  size_t i = 0;
  if (kBytes == 1) {
    for (; width - i >= 16; i += 16) {
      __m128i grey = Load16(source + i);
      __m128i pairs[2] = {_mm_unpacklo_epi8(grey, grey), _mm_unpackhi_epi8(grey, grey)};
      __m128i alpha[2] = {_mm_unpacklo_epi8(grey, opaque), _mm_unpackhi_epi8(grey, opaque)};
      for (int h = 0; h < 2; ++h) {
        Store16(target + 4 * i + 32 * h, _mm_unpacklo_epi16(pairs[h], alpha[h]));
        Store16(target + 4 * i + 32 * h + 16, _mm_unpackhi_epi16(pairs[h], alpha[h]));
      }
    }
  } else {
    for (; width - i >= 8; i += 8) {
      __m128i words = Load16(source + 2 * i);
      __m128i grey = _mm_and_si128(words, low);
      __m128i pairs = _mm_or_si128(grey, _mm_slli_epi16(grey, 8));
      __m128i alpha = kAlpha ? words : _mm_or_si128(grey, _mm_andnot_si128(low, opaque));
      Store16(target + 4 * i, _mm_unpacklo_epi16(pairs, alpha));
      Store16(target + 4 * i + 16, _mm_unpackhi_epi16(pairs, alpha));
    }
  }
  ConvertBytesRgba<kBytes>(format, source + kBytes * i, target + 4 * i, width - i);
}

// Grey of 1- or 2-byte pixels to 3-byte ones: each grey byte four times in a lane, packed to
// three. The last store of a step ends 4 bytes past its pixels.
template <unsigned kBytes>
inline void GreySse2(const PixelFormat& format, const unsigned char* source, unsigned char* target,
                     size_t width) {
  size_t i = 0;
  if (kBytes == 1) {
    for (; width - i >= 18; i += 16) {
      __m128i grey = Load16(source + i);
      __m128i pairs[2] = {_mm_unpacklo_epi8(grey, grey), _mm_unpackhi_epi8(grey, grey)};
      for (int h = 0; h < 2; ++h) {
        Store16(target + 3 * i + 24 * h, PackThreeSse2(_mm_unpacklo_epi16(pairs[h], pairs[h])));
        Store16(target + 3 * i + 24 * h + 12,
                PackThreeSse2(_mm_unpackhi_epi16(pairs[h], pairs[h])));
      }
    }
  } else {
    const __m128i low = _mm_set1_epi16(0xFF);
    for (; width - i >= 10; i += 8) {
      __m128i grey = _mm_and_si128(Load16(source + 2 * i), low);
      __m128i pairs = _mm_or_si128(grey, _mm_slli_epi16(grey, 8));
      Store16(target + 3 * i, PackThreeSse2(_mm_unpacklo_epi16(pairs, pairs)));
      Store16(target + 3 * i + 12, PackThreeSse2(_mm_unpackhi_epi16(pairs, pairs)));
    }
  }
  ConvertGrey<kBytes>(format, source + kBytes * i, target + 3 * i, width - i);
}

}  // namespace

void pixelops::ConvertGreyRgbaSse2(const PixelFormat& format, const unsigned char* source,
                                   unsigned char* target, size_t width) {
  GreyRgbaSse2<1, false>(format, source, target, width);
}

void pixelops::ConvertGrey2RgbaSse2(const PixelFormat& format, const unsigned char* source,
                                    unsigned char* target, size_t width) {
  GreyRgbaSse2<2, false>(format, source, target, width);
}

void pixelops::ConvertGreyAlphaRgbaSse2(const PixelFormat& format, const unsigned char* source,
                                        unsigned char* target, size_t width) {
  GreyRgbaSse2<2, true>(format, source, target, width);
}

void pixelops::ConvertGreySse2(const PixelFormat& format, const unsigned char* source,
                               unsigned char* target, size_t width) {
  GreySse2<1>(format, source, target, width);
}

void pixelops::ConvertGrey2Sse2(const PixelFormat& format, const unsigned char* source,
                                unsigned char* target, size_t width) {
  GreySse2<2>(format, source, target, width);
}

// 8-bit indices to 4-byte pixels: four palette entries to a store.
void pixelops::ConvertIndexed8RgbaSse2(const PixelFormat& format, const unsigned char* source,
                                       unsigned char* target, size_t width) {
  const uint32_t* palette = format.palette.data;
  size_t i = 0;
  for (; width - i >= 4; i += 4) {
    __m128i low = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(palette[source[i]])),
                                     _mm_cvtsi32_si128(static_cast<int>(palette[source[i + 1]])));
    __m128i high = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(palette[source[i + 2]])),
                                      _mm_cvtsi32_si128(static_cast<int>(palette[source[i + 3]])));
    Store16(target + 4 * i, _mm_unpacklo_epi64(low, high));
  }
  ConvertIndexedRgba<1>(format, source + i, target + 4 * i, width - i);
}

namespace {

// Bytes 0 and 2 of each 32-bit lane exchanged, byte 3 cleared.
inline __m128i SwapLanesSse2(__m128i v) {
  return _mm_or_si128(_mm_and_si128(v, _mm_set1_epi32(0xFF00)),
                      _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), _mm_set1_epi32(0xFF)),
                                   _mm_and_si128(_mm_slli_epi32(v, 16), _mm_set1_epi32(0xFF0000))));
}

// Four 3-byte pixels, from 16-byte loads at `p` and `p + 6` (22 bytes), to a 32-bit lane each,
// byte 3 cleared.
inline __m128i LoadThreesSse2(const unsigned char* p) {
  __m128i halves = _mm_unpacklo_epi64(Load16(p), Load16(p + 6));
  const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i second = _mm_set_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0);
  return _mm_or_si128(_mm_and_si128(halves, first),
                      _mm_and_si128(_mm_slli_epi64(halves, 8), second));
}

}  // namespace

// Blue, green, red and an unused byte to 4-byte pixels, 4 a step.
void pixelops::ConvertBgrxRgbaSse2(const PixelFormat& format, const unsigned char* source,
                                   unsigned char* target, size_t width) {
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; width - i >= 4; i += 4) {
    Store16(target + 4 * i, _mm_or_si128(SwapLanesSse2(Load16(source + 4 * i)), opaque));
  }
  ConvertBytesRgba<4>(format, source + 4 * i, target + 4 * i, width - i);
}

// Blue, green, red and a byte not used to 3-byte pixels, 4 a step, each store ending 4 bytes
// past its pixels.
void pixelops::ConvertBgrxSse2(const PixelFormat& format, const unsigned char* source,
                               unsigned char* target, size_t width) {
  size_t i = 0;
  for (; width - i >= 6; i += 4) {
    Store16(target + 3 * i, PackThreeSse2(SwapLanesSse2(Load16(source + 4 * i))));
  }
  ConvertBytes<4>(format, source + 4 * i, target + 3 * i, width - i);
}

// Blue, green, red to 4-byte pixels, 4 a step; the loads reach 10 bytes past the pixels.
void pixelops::ConvertBgrRgbaSse2(const PixelFormat& format, const unsigned char* source,
                                  unsigned char* target, size_t width) {
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; width - i >= 8; i += 4) {
    Store16(target + 4 * i, _mm_or_si128(SwapLanesSse2(LoadThreesSse2(source + 3 * i)), opaque));
  }
  ConvertBytesRgba<3>(format, source + 3 * i, target + 4 * i, width - i);
}

namespace {

// 4-byte byte kinds of any order: each channel's byte moved to its place by a left and a right
// shift of the 32-bit lanes (one of them by 0) and masked there.
struct ByteLanesSse2 {
  __m128i left[4], right[4], mask[4];
  __m128i fill;  // 255 in alpha where the pixels have none
  int channels;
};

inline ByteLanesSse2 GetByteLanesSse2(const PixelFormat& format, int channels) {
  ByteLanesSse2 lanes;
  lanes.channels = channels;
  bool alpha = channels == 4 && format.offsets[3] != kNoAlpha;
  if (channels == 4 && !alpha) lanes.channels = 3;
  for (int c = 0; c < lanes.channels; ++c) {
    int move = 8 * c - 8 * static_cast<int>(format.offsets[c]);
    lanes.left[c] = _mm_cvtsi32_si128(move > 0 ? move : 0);
    lanes.right[c] = _mm_cvtsi32_si128(move < 0 ? -move : 0);
    lanes.mask[c] = _mm_set1_epi32(0xFF << (8 * c));
  }
  lanes.fill = _mm_set1_epi32(channels == 4 && !alpha ? static_cast<int>(0xFF000000u) : 0);
  return lanes;
}

inline __m128i ArrangeBytesSse2(__m128i v, const ByteLanesSse2& lanes) {
  __m128i out = lanes.fill;
  for (int c = 0; c < lanes.channels; ++c) {
    __m128i moved = _mm_srl_epi32(_mm_sll_epi32(v, lanes.left[c]), lanes.right[c]);
    out = _mm_or_si128(out, _mm_and_si128(moved, lanes.mask[c]));
  }
  return out;
}

}  // namespace

// 4-byte byte kinds of any order to 4-byte pixels, 4 a step.
void pixelops::ConvertBytes4RgbaSse2(const PixelFormat& format, const unsigned char* source,
                                     unsigned char* target, size_t width) {
  const ByteLanesSse2 lanes = GetByteLanesSse2(format, 4);
  size_t i = 0;
  for (; width - i >= 4; i += 4) {
    Store16(target + 4 * i, ArrangeBytesSse2(Load16(source + 4 * i), lanes));
  }
  ConvertBytesRgba<4>(format, source + 4 * i, target + 4 * i, width - i);
}

// 4-byte byte kinds of any order to 3-byte pixels, 4 a step, each store ending 4 bytes past its
// pixels.
void pixelops::ConvertBytes4Sse2(const PixelFormat& format, const unsigned char* source,
                                 unsigned char* target, size_t width) {
  const ByteLanesSse2 lanes = GetByteLanesSse2(format, 3);
  size_t i = 0;
  for (; width - i >= 6; i += 4) {
    Store16(target + 3 * i, PackThreeSse2(ArrangeBytesSse2(Load16(source + 4 * i), lanes)));
  }
  ConvertBytes<4>(format, source + 4 * i, target + 3 * i, width - i);
}

#ifdef IMAGEFILES_X86_KERNELS

namespace {

IMAGEFILES_AVX2_FUNCTION inline __m256i Load32(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

IMAGEFILES_AVX2_FUNCTION inline void Store32(unsigned char* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Two halves of 12 bytes each (3-byte pixels packed by a shuffle) moved together and stored as
// one 32-byte store, which ends 8 bytes past them.
IMAGEFILES_AVX2_FUNCTION inline void StoreThreesAvx2(unsigned char* p, __m256i halves) {
  Store32(p, _mm256_permutevar8x32_epi32(halves, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7)));
}

IMAGEFILES_AVX2_FUNCTION inline __m256i Select32(__m256i kept, __m256i next, __m256i previous,
                                                 int vector) {
  const StrideThreeMasks& m = kStrideThreeMasks;
  return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(kept, Load32(m.keep + 32 * vector)),
                                         _mm256_and_si256(next, Load32(m.fromNext + 32 * vector))),
                         _mm256_and_si256(previous, Load32(m.fromPrevious + 32 * vector)));
}

// Stride 3, 96 bytes a step, as SwapThreeStepsSse2.
IMAGEFILES_AVX2_FUNCTION inline size_t SwapThreeStepsAvx2(const unsigned char* from,
                                                          unsigned char* to, size_t start,
                                                          size_t length) {
  size_t i = start;
  for (; length - i >= 96; i += 96) {
    const unsigned char* p = from + i;
    Prefetch(p, 8192);
    __m256i v0 = Load32(p), v1 = Load32(p + 32), v2 = Load32(p + 64);
    __m256i next0 = Load32(p + 2), next1 = Load32(p + 34);
    __m256i prev1 = Load32(p + 30), prev2 = Load32(p + 62);
    // The two views that would reach outside the run are shifted in registers instead.
    __m256i next2 = _mm256_alignr_epi8(_mm256_permute2x128_si256(v2, v2, 0x81), v2, 2);
    __m256i prev0 = _mm256_alignr_epi8(v0, _mm256_permute2x128_si256(v0, v0, 0x08), 14);
    Store32(to + i, Select32(v0, next0, prev0, 0));
    Store32(to + i + 32, Select32(v1, next1, prev1, 1));
    Store32(to + i + 64, Select32(v2, next2, prev2, 2));
  }
  return i;
}

}  // namespace

IMAGEFILES_AVX2_FUNCTION size_t pixelops::SwapStrideThreeAvx2(unsigned char* block, size_t start,
                                                              size_t length) {
  return SwapThreeStepsAvx2(block, block, start, length);
}

IMAGEFILES_AVX2_FUNCTION void pixelops::ConvertBgrAvx2(const PixelFormat&,
                                                       const unsigned char* source,
                                                       unsigned char* target, size_t width) {
  size_t done = SwapThreeStepsAvx2(source, target, 0, 3 * width);
  SwapThreeBytes(source, target, SwapThreeStepsSse2(source, target, done, 3 * width), 3 * width);
}

#ifdef IMAGEFILES_AVX512

namespace {

// For a 192-byte run of 3-byte groups: output vector k (bytes 64k .. 64k + 63) takes each byte
// from the 128 bytes that start at kStrideThreeLoads[k], two 64-byte loads.
constexpr int kStrideThreeLoads[3] = {0, 62, 126};

struct StrideThreePermutes {
  unsigned char index[3][64];
};

constexpr StrideThreePermutes MakeStrideThreePermutes() {
  StrideThreePermutes permutes = {};
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 64; ++j) {
      int p = 64 * k + j;
      permutes.index[k][j] = static_cast<unsigned char>(GetSwapSource(p) - kStrideThreeLoads[k]);
    }
  }
  return permutes;
}

alignas(64) constexpr StrideThreePermutes kStrideThreePermutes = MakeStrideThreePermutes();

IMAGEFILES_AVX512_FUNCTION inline __m512i Load64(const unsigned char* p) {
  return _mm512_loadu_si512(p);
}

}  // namespace

// Stride 3, 192 bytes a step. Each step reads 254 bytes, all before it writes any, and the next
// step starts past what this one wrote, so the exchange stays in place.
IMAGEFILES_AVX512_FUNCTION size_t pixelops::SwapStrideThreeAvx512(unsigned char* block,
                                                                  size_t start, size_t length) {
  const __m512i index0 = Load64(kStrideThreePermutes.index[0]);
  const __m512i index1 = Load64(kStrideThreePermutes.index[1]);
  const __m512i index2 = Load64(kStrideThreePermutes.index[2]);
  size_t i = start;
  for (; length - i >= 256; i += 192) {
    unsigned char* p = block + i;
    __m512i v0 = Load64(p), v1 = Load64(p + 64);
    __m512i w1 = Load64(p + kStrideThreeLoads[1]), w2 = Load64(p + kStrideThreeLoads[2]);
    __m512i w3 = Load64(p + kStrideThreeLoads[2] + 64);
    _mm512_storeu_si512(p, _mm512_permutex2var_epi8(v0, index0, v1));
    _mm512_storeu_si512(p + 64, _mm512_permutex2var_epi8(w1, index1, w2));
    _mm512_storeu_si512(p + 128, _mm512_permutex2var_epi8(w2, index2, w3));
  }
  return i;
}
#endif  // IMAGEFILES_AVX512

// The row converters' kernels.

namespace {

// Byte kinds of kIn bytes a pixel to pixels of kOut bytes (3 or 4 each), 4 pixels a step: one
// shuffle of a 16-byte load puts each pixel's bytes in place, and alpha 255 is or-ed in where the
// pixels have none. The load and the store each span 16 bytes, 12 of them pixels where these
// have 3 bytes, so a step is made only where the row holds 16 more bytes on both sides.
template <unsigned kIn, unsigned kOut>
IMAGEFILES_SSSE3_FUNCTION inline void ShuffleBytesSsse3(const PixelFormat& format,
                                                        const unsigned char* source,
                                                        unsigned char* target, size_t width) {
  const size_t kMinimum = kIn == 4 && kOut == 4 ? 4 : 6;
  const __m128i shuffle = Load16(format.order);
  const __m128i fill = kOut == 4 ? Load16(format.fill) : _mm_setzero_si128();
  size_t i = 0;
  for (; width - i >= kMinimum; i += 4) {
    __m128i v = _mm_shuffle_epi8(Load16(source + kIn * i), shuffle);
    Store16(target + kOut * i, kOut == 4 ? _mm_or_si128(v, fill) : v);
  }
  if (kOut == 4) {
    ConvertBytesRgba<kIn>(format, source + kIn * i, target + kOut * i, width - i);
  } else {
    ConvertBytes<kIn>(format, source + kIn * i, target + kOut * i, width - i);
  }
}

// ShuffleBytesSsse3 of 4-byte pixels, 8 a step, the shuffle within each 16-byte half. To 3-byte
// pixels the halves go out together in one StoreThreesAvx2, which ends 8 bytes past them, so a
// step is made only where the row holds 3 pixels more.
template <unsigned kOut>
IMAGEFILES_AVX2_FUNCTION inline void ShuffleBytes4Avx2(const PixelFormat& format,
                                                       const unsigned char* source,
                                                       unsigned char* target, size_t width) {
  const size_t kMinimum = kOut == 4 ? 8 : 11;
  const __m256i shuffle = _mm256_broadcastsi128_si256(Load16(format.order));
  const __m256i fill =
      kOut == 4 ? _mm256_broadcastsi128_si256(Load16(format.fill)) : _mm256_setzero_si256();
  size_t i = 0;
  for (; width - i >= kMinimum; i += 8) {
    __m256i v = _mm256_shuffle_epi8(Load32(source + 4 * i), shuffle);
    if (kOut == 4) {
      Store32(target + 4 * i, _mm256_or_si256(v, fill));
    } else {
      StoreThreesAvx2(target + 3 * i, v);
    }
  }
  ShuffleBytesSsse3<4, kOut>(format, source + 4 * i, target + kOut * i, width - i);
}

}  // namespace

IMAGEFILES_SSSE3_FUNCTION void pixelops::ConvertBytes4Ssse3(const PixelFormat& format,
                                                            const unsigned char* source,
                                                            unsigned char* target, size_t width) {
  ShuffleBytesSsse3<4, 3>(format, source, target, width);
}

IMAGEFILES_SSSE3_FUNCTION void pixelops::ConvertBytes4RgbaSsse3(const PixelFormat& format,
                                                                const unsigned char* source,
                                                                unsigned char* target,
                                                                size_t width) {
  ShuffleBytesSsse3<4, 4>(format, source, target, width);
}

IMAGEFILES_SSSE3_FUNCTION void pixelops::ConvertBytes3RgbaSsse3(const PixelFormat& format,
                                                                const unsigned char* source,
                                                                unsigned char* target,
                                                                size_t width) {
  ShuffleBytesSsse3<3, 4>(format, source, target, width);
}

IMAGEFILES_AVX2_FUNCTION void pixelops::ConvertBytes4Avx2(const PixelFormat& format,
                                                          const unsigned char* source,
                                                          unsigned char* target, size_t width) {
  ShuffleBytes4Avx2<3>(format, source, target, width);
}

IMAGEFILES_AVX2_FUNCTION void pixelops::ConvertBytes4RgbaAvx2(const PixelFormat& format,
                                                              const unsigned char* source,
                                                              unsigned char* target, size_t width) {
  ShuffleBytes4Avx2<4>(format, source, target, width);
}

namespace {

// 16-bit masked pixels to 3-byte ones, 8 a step, each 4 packed by a shuffle; the two 16-byte
// stores write 28 bytes, so they are made only where the row holds 28 more bytes.
template <int kShifts>
IMAGEFILES_SSSE3_FUNCTION inline void Masked2Ssse3(const MaskedSse2<false>& m,
                                                   const PixelFormat& format,
                                                   const unsigned char* source,
                                                   unsigned char* target, size_t width) {
  const __m128i pack =
      _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  size_t i = 0;
  for (; width - i >= 10; i += 8) {
    __m128i low, high;
    MaskedWordsSse2<kShifts>(Load16(source + 2 * i), m, &low, &high);
    Store16(target + 3 * i, _mm_shuffle_epi8(low, pack));
    Store16(target + 3 * i + 12, _mm_shuffle_epi8(high, pack));
  }
  ConvertMasked<2>(format, source + 2 * i, target + 3 * i, width - i);
}

}  // namespace

IMAGEFILES_SSSE3_FUNCTION void pixelops::ConvertMasked2Ssse3(const PixelFormat& format,
                                                             const unsigned char* source,
                                                             unsigned char* target, size_t width) {
  if (width < 10) {
    ConvertMasked<2>(format, source, target, width);
    return;
  }
  const MaskedSse2<false> m = GetMaskedSse2<false>(format, false);
  if (m.shifts == kCommonShifts) {
    Masked2Ssse3<kCommonShifts>(m, format, source, target, width);
  } else {
    Masked2Ssse3<kAnyShifts>(m, format, source, target, width);
  }
}

namespace {

// Where byte j of 48 bytes of 3-byte pixels, grey each, comes from among 16 grey bytes.
struct GreyOrder {
  unsigned char threes[48];
};

constexpr GreyOrder MakeGreyOrder() {
  GreyOrder order = {};
  for (int j = 0; j < 48; ++j) order.threes[j] = static_cast<unsigned char>(j / 3);
  return order;
}

alignas(16) constexpr GreyOrder kGreyOrder = MakeGreyOrder();

// 16 grey bytes from 16 pixels of kBytes bytes, 1 or 2, grey in the first.
template <unsigned kBytes>
IMAGEFILES_SSSE3_FUNCTION inline __m128i LoadGreySsse3(const unsigned char* source) {
  if (kBytes == 1) return Load16(source);
  const __m128i low = _mm_set1_epi16(0xFF);
  return _mm_packus_epi16(_mm_and_si128(Load16(source), low),
                          _mm_and_si128(Load16(source + 16), low));
}

// Grey to 3-byte pixels, 16 a step: three shuffles of the 16 grey bytes.
template <unsigned kBytes>
IMAGEFILES_SSSE3_FUNCTION inline void GreySsse3(const PixelFormat& format,
                                                const unsigned char* source, unsigned char* target,
                                                size_t width) {
  const __m128i order[3] = {Load16(kGreyOrder.threes), Load16(kGreyOrder.threes + 16),
                            Load16(kGreyOrder.threes + 32)};
  size_t i = 0;
  for (; width - i >= 16; i += 16) {
    __m128i grey = LoadGreySsse3<kBytes>(source + kBytes * i);
    for (int k = 0; k < 3; ++k) Store16(target + 3 * i + 16 * k, _mm_shuffle_epi8(grey, order[k]));
  }
  ConvertGrey<kBytes>(format, source + kBytes * i, target + 3 * i, width - i);
}

}  // namespace

IMAGEFILES_SSSE3_FUNCTION void pixelops::ConvertGreySsse3(const PixelFormat& format,
                                                          const unsigned char* source,
                                                          unsigned char* target, size_t width) {
  GreySsse3<1>(format, source, target, width);
}

IMAGEFILES_SSSE3_FUNCTION void pixelops::ConvertGrey2Ssse3(const PixelFormat& format,
                                                           const unsigned char* source,
                                                           unsigned char* target, size_t width) {
  GreySsse3<2>(format, source, target, width);
}

// 32-bit masked pixels to 3-byte ones, 4 a step, packed by a shuffle; each store ends 4 bytes
// past its pixels.
namespace {

template <int kShifts>
IMAGEFILES_SSSE3_FUNCTION inline void Masked4Ssse3(const MaskedSse2<true>& m,
                                                   const PixelFormat& format,
                                                   const unsigned char* source,
                                                   unsigned char* target, size_t width) {
  const __m128i pack =
      _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  size_t i = 0;
  for (; width - i >= 6; i += 4) {
    Store16(target + 3 * i,
            _mm_shuffle_epi8(MaskedDwordsSse2<kShifts>(Load16(source + 4 * i), m), pack));
  }
  ConvertMasked<4>(format, source + 4 * i, target + 3 * i, width - i);
}

}  // namespace

IMAGEFILES_SSSE3_FUNCTION void pixelops::ConvertMasked4Ssse3(const PixelFormat& format,
                                                             const unsigned char* source,
                                                             unsigned char* target, size_t width) {
  if (width < 6) {
    ConvertMasked<4>(format, source, target, width);
    return;
  }
  const MaskedSse2<true> m = GetMaskedSse2<true>(format, false);
  if (m.shifts == kPlacedRightRightLeft) {
    Masked4Ssse3<kPlacedRightRightLeft>(m, format, source, target, width);
  } else if (m.shifts == kPlacedColours) {
    Masked4Ssse3<kPlacedColours>(m, format, source, target, width);
  } else {
    Masked4Ssse3<kAnyShifts>(m, format, source, target, width);
  }
}

namespace {

// The AVX2 steps' constants: where each byte of 96 bytes of 3-byte grey pixels comes from among
// 32 grey bytes, as three shuffles see it (each 16-byte half from its own half of a source: the
// first 16 grey bytes, or the second's, as the step lays them out), and the 64 bytes of 16
// 4-byte grey pixels from 16 grey bytes in both halves.
struct GreyOrderAvx2 {
  unsigned char threes[96];
  unsigned char fours[64];
};

constexpr GreyOrderAvx2 MakeGreyOrderAvx2() {
  GreyOrderAvx2 order = {};
  for (int j = 0; j < 96; ++j) {
    int pixel = j / 3;
    order.threes[j] = static_cast<unsigned char>(pixel % 16);
  }
  for (int j = 0; j < 64; ++j) order.fours[j] = static_cast<unsigned char>(j / 4);
  return order;
}

alignas(32) constexpr GreyOrderAvx2 kGreyOrderAvx2 = MakeGreyOrderAvx2();

// 32 grey bytes from 32 pixels of kBytes bytes, in order.
template <unsigned kBytes>
IMAGEFILES_AVX2_FUNCTION inline __m256i LoadGreyAvx2(const unsigned char* source) {
  if (kBytes == 1) return Load32(source);
  const __m256i low = _mm256_set1_epi16(0xFF);
  __m256i packed = _mm256_packus_epi16(_mm256_and_si256(Load32(source), low),
                                       _mm256_and_si256(Load32(source + 32), low));
  return _mm256_permute4x64_epi64(packed, 0xD8);
}

// Grey to 3-byte pixels, 32 a step: the first 16 grey bytes in both halves, the two sixteens,
// and the second in both, each shuffled to 32 bytes of pixels.
template <unsigned kBytes>
IMAGEFILES_AVX2_FUNCTION inline void GreyAvx2(const PixelFormat& format,
                                              const unsigned char* source, unsigned char* target,
                                              size_t width) {
  const __m256i order[3] = {Load32(kGreyOrderAvx2.threes), Load32(kGreyOrderAvx2.threes + 32),
                            Load32(kGreyOrderAvx2.threes + 64)};
  size_t i = 0;
  for (; width - i >= 32; i += 32) {
    __m256i grey = LoadGreyAvx2<kBytes>(source + kBytes * i);
    __m256i sources[3] = {_mm256_permute2x128_si256(grey, grey, 0x00), grey,
                          _mm256_permute2x128_si256(grey, grey, 0x11)};
    for (int k = 0; k < 3; ++k) {
      Store32(target + 3 * i + 32 * k, _mm256_shuffle_epi8(sources[k], order[k]));
    }
  }
  GreySsse3<kBytes>(format, source + kBytes * i, target + 3 * i, width - i);
}

}  // namespace

IMAGEFILES_AVX2_FUNCTION void pixelops::ConvertGreyAvx2(const PixelFormat& format,
                                                        const unsigned char* source,
                                                        unsigned char* target, size_t width) {
  GreyAvx2<1>(format, source, target, width);
}

IMAGEFILES_AVX2_FUNCTION void pixelops::ConvertGrey2Avx2(const PixelFormat& format,
                                                         const unsigned char* source,
                                                         unsigned char* target, size_t width) {
  GreyAvx2<2>(format, source, target, width);
}

// Grey bytes to 4-byte pixels, 16 a step: the 16 grey bytes in both halves, shuffled twice.
IMAGEFILES_AVX2_FUNCTION void pixelops::ConvertGreyRgbaAvx2(const PixelFormat& format,
                                                            const unsigned char* source,
                                                            unsigned char* target, size_t width) {
  const __m256i order[2] = {Load32(kGreyOrderAvx2.fours), Load32(kGreyOrderAvx2.fours + 32)};
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; width - i >= 16; i += 16) {
    __m256i grey = _mm256_broadcastsi128_si256(Load16(source + i));
    for (int k = 0; k < 2; ++k) {
      Store32(target + 4 * i + 32 * k,
              _mm256_or_si256(_mm256_shuffle_epi8(grey, order[k]), opaque));
    }
  }
  GreyRgbaSse2<1, false>(format, source + i, target + 4 * i, width - i);
}

namespace {

// MaskedSse2 for 256-bit vectors.
struct MaskedChannelAvx2 {
  __m256i mask, multiply;
  __m128i right, left;
};

template <bool kDwords>
IMAGEFILES_AVX2_FUNCTION inline __m256i SplatAvx2(uint32_t value) {
  return kDwords ? _mm256_set1_epi32(static_cast<int>(value))
                 : _mm256_set1_epi16(static_cast<short>(value));
}

template <bool kDwords>
struct MaskedAvx2 {
  MaskedChannelAvx2 channel[4];
  bool alpha;
  int shifts;
};

template <bool kDwords>
IMAGEFILES_AVX2_FUNCTION inline MaskedAvx2<kDwords> GetMaskedAvx2(const PixelFormat& format,
                                                                  bool rgba) {
  MaskedAvx2<kDwords> m;
  m.alpha = rgba && HasAlphaMask(format);
  WidenPlan plans[4];
  for (int c = 0; c < (m.alpha ? 4 : 3); ++c) {
    plans[c] = GetWidenPlan(format, c);
    m.channel[c] = {SplatAvx2<kDwords>(plans[c].mask), SplatAvx2<kDwords>(plans[c].multiply),
                    _mm_cvtsi32_si128(plans[c].right), _mm_cvtsi32_si128(plans[c].left)};
  }
  m.shifts = kDwords ? kAnyShifts : GetShifts(plans, m.alpha ? 4 : 3);
  if (kDwords && HasByteColours(format)) {
    m.shifts = kPlacedColours;
    for (int c = 0; c < 3; ++c) {
      m.channel[c].mask = _mm256_set1_epi32(0xFF << (8 * c));
      m.channel[c].left = _mm_cvtsi32_si128(GetPlacedLeft(format, c));
      m.channel[c].right = _mm_cvtsi32_si128(GetPlacedRight(format, c));
    }
  }
  return m;
}

template <bool kDwords, int kShifts, int c>
IMAGEFILES_AVX2_FUNCTION inline __m256i WidenAvx2(__m256i pixels, const MaskedChannelAvx2& plan) {
  __m256i x = _mm256_and_si256(pixels, plan.mask);
  if ((kShifts >> (2 * c)) & 1) {
    x = kDwords ? _mm256_srl_epi32(x, plan.right) : _mm256_srl_epi16(x, plan.right);
  }
  if ((kShifts >> (2 * c)) & 2) {
    x = kDwords ? _mm256_sll_epi32(x, plan.left) : _mm256_sll_epi16(x, plan.left);
  }
  return _mm256_mulhi_epu16(x, plan.multiply);
}

// Sixteen 16-bit masked pixels to red, green, blue, alpha: pixels 0 to 7 in `low`, 8 to 15 in
// `high`. The pixels' 64-bit quarters are put in the order 0, 2, 1, 3 first, so that the
// interleave within each half gives them in order.
template <int kShifts>
IMAGEFILES_AVX2_FUNCTION inline void MaskedWordsAvx2(__m256i p, const MaskedAvx2<false>& m,
                                                     __m256i* low, __m256i* high) {
  p = _mm256_permute4x64_epi64(p, 0xD8);
  __m256i redGreen =
      _mm256_or_si256(WidenAvx2<false, kShifts, 0>(p, m.channel[0]),
                      _mm256_slli_epi16((WidenAvx2<false, kShifts, 1>(p, m.channel[1])), 8));
  __m256i alpha = m.alpha ? _mm256_slli_epi16((WidenAvx2<false, kShifts, 3>(p, m.channel[3])), 8)
                          : _mm256_set1_epi16(static_cast<short>(0xFF00));
  __m256i blueAlpha = _mm256_or_si256(WidenAvx2<false, kShifts, 2>(p, m.channel[2]), alpha);
  *low = _mm256_unpacklo_epi16(redGreen, blueAlpha);
  *high = _mm256_unpackhi_epi16(redGreen, blueAlpha);
}

template <int kShifts, int c>
IMAGEFILES_AVX2_FUNCTION inline __m256i GetColourAvx2(__m256i p, const MaskedChannelAvx2& plan) {
  if (kShifts == kPlacedColours) {
    return _mm256_and_si256(_mm256_srl_epi32(_mm256_sll_epi32(p, plan.left), plan.right),
                            plan.mask);
  }
  return _mm256_slli_epi32((WidenAvx2<true, kAnyShifts, c>(p, plan)), 8 * c);
}

template <int kShifts>
IMAGEFILES_AVX2_FUNCTION inline __m256i MaskedDwordsAvx2(__m256i p, const MaskedAvx2<true>& m) {
  __m256i alpha = m.alpha ? _mm256_slli_epi32((WidenAvx2<true, kAnyShifts, 3>(p, m.channel[3])), 24)
                          : _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  return _mm256_or_si256(_mm256_or_si256(GetColourAvx2<kShifts, 0>(p, m.channel[0]),
                                         GetColourAvx2<kShifts, 1>(p, m.channel[1])),
                         _mm256_or_si256(GetColourAvx2<kShifts, 2>(p, m.channel[2]), alpha));
}

// 32-bit masked pixels, 8 a step, to 4-byte ones, or to 3-byte ones, each half packed by a
// shuffle and the two stored by StoreThreesAvx2, 8 bytes past the pixels.
template <unsigned kOut, int kShifts>
IMAGEFILES_AVX2_FUNCTION inline void Masked4Avx2(const MaskedAvx2<true>& m,
                                                 const PixelFormat& format,
                                                 const unsigned char* source, unsigned char* target,
                                                 size_t width) {
  const __m256i pack =
      _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128, 0, 1, 2, 4,
                       5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  const size_t kMinimum = kOut == 4 ? 8 : 11;
  size_t i = 0;
  for (; width - i >= kMinimum; i += 8) {
    __m256i v = MaskedDwordsAvx2<kShifts>(Load32(source + 4 * i), m);
    if (kOut == 4) {
      Store32(target + 4 * i, v);
    } else {
      StoreThreesAvx2(target + 3 * i, _mm256_shuffle_epi8(v, pack));
    }
  }
  if (kOut == 4) {
    ConvertMasked4RgbaSse2(format, source + 4 * i, target + 4 * i, width - i);
  } else {
    ConvertMasked4Ssse3(format, source + 4 * i, target + 3 * i, width - i);
  }
}

// Of 32-bit pixels whose colours keep 8 bits each, whether each lies in a byte of its own once
// moved right by less than 8 bits (overlapping masks may put two in one).
inline bool HasBytesApart(const PixelFormat& format) {
  unsigned red = format.shift[0] / 8, green = format.shift[1] / 8, blue = format.shift[2] / 8;
  return HasByteColours(format) && red != green && red != blue && green != blue;
}

// Such pixels to 3-byte ones or, without alpha, 4-byte ones, 8 a step: each colour moved to a
// byte boundary by a right shift of less than 8 bits and masked there, and the three taken from
// their bytes by one shuffle (that packs 3-byte pixels too, 12 bytes in each 16-byte half).
// Fewer shifts and shuffles than placing each colour in its own byte first.
struct BytesApartAvx2 {
  __m128i shift[3];
  __m256i mask[3];
  __m256i order;
};

IMAGEFILES_AVX2_FUNCTION inline __m256i PlaceBytesApartAvx2(const BytesApartAvx2& b,
                                                            const unsigned char* source) {
  __m256i p = Load32(source);
  __m256i v = _mm256_or_si256(
      _mm256_and_si256(_mm256_srl_epi32(p, b.shift[0]), b.mask[0]),
      _mm256_or_si256(_mm256_and_si256(_mm256_srl_epi32(p, b.shift[1]), b.mask[1]),
                      _mm256_and_si256(_mm256_srl_epi32(p, b.shift[2]), b.mask[2])));
  return _mm256_shuffle_epi8(v, b.order);
}

// 8 pixels stored exactly: 4-byte ones with alpha 255, 3-byte ones in 24 bytes.
template <unsigned kOut>
IMAGEFILES_AVX2_FUNCTION inline void StoreBytesApartAvx2(const BytesApartAvx2& b,
                                                         const unsigned char* source,
                                                         unsigned char* target) {
  __m256i v = PlaceBytesApartAvx2(b, source);
  if (kOut == 4) {
    Store32(target, _mm256_or_si256(v, _mm256_set1_epi32(static_cast<int>(0xFF000000u))));
    return;
  }
  v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  Store16(target, _mm256_castsi256_si128(v));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(target + 16), _mm256_extracti128_si256(v, 1));
}

// The steps to 3-byte pixels stored by StoreThreesAvx2 (8 bytes past the pixels); the row's last
// pixels in one more step that ends with the row, stored exactly, over pixels the steps before it
// did (the SSSE3 kernel would work out its plans for every row).
template <unsigned kOut>
IMAGEFILES_AVX2_FUNCTION inline void ConvertBytesApartAvx2(const PixelFormat& format,
                                                           const unsigned char* source,
                                                           unsigned char* target, size_t width) {
  BytesApartAvx2 b;
  alignas(32) unsigned char order[32];
  memset(order, 0x80, sizeof order);  // a shuffle gives 0 for these
  for (int c = 0; c < 3; ++c) {
    unsigned byte = format.shift[c] / 8;
    b.shift[c] = _mm_cvtsi32_si128(static_cast<int>(format.shift[c] % 8));
    b.mask[c] = _mm256_set1_epi32(static_cast<int>(0xFFu << (8 * byte)));
    for (int i = 0; i < 4; ++i) {
      order[kOut * i + c] = order[16 + kOut * i + c] = static_cast<unsigned char>(4 * i + byte);
    }
  }
  b.order = _mm256_load_si256(reinterpret_cast<const __m256i*>(order));
  const size_t kMinimum = kOut == 4 ? 8 : 11;
  size_t i = 0;
  for (; width - i >= kMinimum; i += 8) {
    if (kOut == 4) {
      StoreBytesApartAvx2<4>(b, source + 4 * i, target + 4 * i);
    } else {
      StoreThreesAvx2(target + 3 * i, PlaceBytesApartAvx2(b, source + 4 * i));
    }
  }
  // To 3-byte pixels 9 or 10 left (of a row of at least 8) take two such steps.
  if (width - i > 8) StoreBytesApartAvx2<kOut>(b, source + 4 * i, target + kOut * i);
  if (i < width) {
    StoreBytesApartAvx2<kOut>(b, source + 4 * (width - 8), target + kOut * (width - 8));
  }
}

template <unsigned kOut>
IMAGEFILES_AVX2_FUNCTION inline void Masked4Avx2(const PixelFormat& format,
                                                 const unsigned char* source, unsigned char* target,
                                                 size_t width) {
  if (width < 8) {
    (kOut == 4 ? ConvertMasked4RgbaSse2 : ConvertMasked4Ssse3)(format, source, target, width);
    return;
  }
  if (HasBytesApart(format) && (kOut == 3 || !HasAlphaMask(format))) {
    ConvertBytesApartAvx2<kOut>(format, source, target, width);
    return;
  }
  const MaskedAvx2<true> m = GetMaskedAvx2<true>(format, kOut == 4);
  if (m.shifts == kPlacedColours) {
    Masked4Avx2<kOut, kPlacedColours>(m, format, source, target, width);
  } else {
    Masked4Avx2<kOut, kAnyShifts>(m, format, source, target, width);
  }
}

// 16-bit masked pixels, 16 a step, to 4-byte pixels, or to 3-byte ones, each 4 packed by a
// shuffle and each 8 stored by StoreThreesAvx2 (the last store ending 8 bytes past them).
template <unsigned kOut, int kShifts>
IMAGEFILES_AVX2_FUNCTION inline void Masked2Avx2(const MaskedAvx2<false>& m,
                                                 const PixelFormat& format,
                                                 const unsigned char* source, unsigned char* target,
                                                 size_t width) {
  const __m256i pack =
      _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128, 0, 1, 2, 4,
                       5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  const size_t kMinimum = kOut == 4 ? 16 : 19;
  size_t i = 0;
  for (; width - i >= kMinimum; i += 16) {
    __m256i low, high;
    MaskedWordsAvx2<kShifts>(Load32(source + 2 * i), m, &low, &high);
    if (kOut == 4) {
      Store32(target + 4 * i, low);
      Store32(target + 4 * i + 32, high);
    } else {
      StoreThreesAvx2(target + 3 * i, _mm256_shuffle_epi8(low, pack));
      StoreThreesAvx2(target + 3 * i + 24, _mm256_shuffle_epi8(high, pack));
    }
  }
  if (kOut == 4) {
    ConvertMasked2RgbaSse2(format, source + 2 * i, target + 4 * i, width - i);
  } else {
    ConvertMasked2Ssse3(format, source + 2 * i, target + 3 * i, width - i);
  }
}

template <unsigned kOut>
IMAGEFILES_AVX2_FUNCTION inline void Masked2Avx2(const PixelFormat& format,
                                                 const unsigned char* source, unsigned char* target,
                                                 size_t width) {
  if (width < 16) {
    (kOut == 4 ? ConvertMasked2RgbaSse2 : ConvertMasked2Ssse3)(format, source, target, width);
    return;
  }
  const MaskedAvx2<false> m = GetMaskedAvx2<false>(format, kOut == 4);
  if (m.shifts == kCommonShifts) {
    Masked2Avx2<kOut, kCommonShifts>(m, format, source, target, width);
  } else {
    Masked2Avx2<kOut, kAnyShifts>(m, format, source, target, width);
  }
}

}  // namespace

IMAGEFILES_AVX2_FUNCTION void pixelops::ConvertMasked2RgbaAvx2(const PixelFormat& format,
                                                               const unsigned char* source,
                                                               unsigned char* target,
                                                               size_t width) {
  Masked2Avx2<4>(format, source, target, width);
}

IMAGEFILES_AVX2_FUNCTION void pixelops::ConvertMasked2Avx2(const PixelFormat& format,
                                                           const unsigned char* source,
                                                           unsigned char* target, size_t width) {
  Masked2Avx2<3>(format, source, target, width);
}

IMAGEFILES_AVX2_FUNCTION void pixelops::ConvertMasked4RgbaAvx2(const PixelFormat& format,
                                                               const unsigned char* source,
                                                               unsigned char* target,
                                                               size_t width) {
  Masked4Avx2<4>(format, source, target, width);
}

IMAGEFILES_AVX2_FUNCTION void pixelops::ConvertMasked4Avx2(const PixelFormat& format,
                                                           const unsigned char* source,
                                                           unsigned char* target, size_t width) {
  Masked4Avx2<3>(format, source, target, width);
}

// 3-byte byte kinds to 4-byte pixels, 8 a step: pixels 0 to 3 and 4 to 7 in the two halves of
// one vector (16-byte loads 12 bytes apart, the second ending 4 bytes past the pixels), one
// shuffle by format.order.
IMAGEFILES_AVX2_FUNCTION void pixelops::ConvertBytes3RgbaAvx2(const PixelFormat& format,
                                                              const unsigned char* source,
                                                              unsigned char* target, size_t width) {
  const __m256i shuffle = _mm256_broadcastsi128_si256(Load16(format.order));
  const __m256i fill = _mm256_broadcastsi128_si256(Load16(format.fill));
  size_t i = 0;
  for (; width - i >= 10; i += 8) {
    const unsigned char* s = source + 3 * i;
    __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(s)), Load16(s + 12), 1);
    Store32(target + 4 * i, _mm256_or_si256(_mm256_shuffle_epi8(v, shuffle), fill));
  }
  ShuffleBytesSsse3<3, 4>(format, source + 3 * i, target + 4 * i, width - i);
}

namespace {

// 4-bit indices, the first pixel of a byte in its high half: 16 bytes to the indices of 32
// pixels, in order.
IMAGEFILES_SSSE3_FUNCTION inline void SplitNibblesSsse3(__m128i bytes, __m128i* indices) {
  const __m128i low = _mm_set1_epi8(0x0F);
  __m128i first = _mm_and_si128(_mm_srli_epi16(bytes, 4), low);
  __m128i second = _mm_and_si128(bytes, low);
  indices[0] = _mm_unpacklo_epi8(first, second);
  indices[1] = _mm_unpackhi_epi8(first, second);
}

// The 16 palette entries of 4-bit indices as four 16-byte tables, one a channel.
struct NibblePlanes {
  __m128i plane[4];
};

IMAGEFILES_SSSE3_FUNCTION inline NibblePlanes GetNibblePlanes(const PixelFormat& format) {
  const unsigned char* entries = reinterpret_cast<const unsigned char*>(format.palette.data);
  // Each group of 4 entries to its reds, greens, blues and alphas, then the groups' channels
  // gathered.
  const __m128i byChannel = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  __m128i g[4];
  for (int q = 0; q < 4; ++q) g[q] = _mm_shuffle_epi8(Load16(entries + 16 * q), byChannel);
  __m128i low01 = _mm_unpacklo_epi32(g[0], g[1]), high01 = _mm_unpackhi_epi32(g[0], g[1]);
  __m128i low23 = _mm_unpacklo_epi32(g[2], g[3]), high23 = _mm_unpackhi_epi32(g[2], g[3]);
  return {{_mm_unpacklo_epi64(low01, low23), _mm_unpackhi_epi64(low01, low23),
           _mm_unpacklo_epi64(high01, high23), _mm_unpackhi_epi64(high01, high23)}};
}

// 16 pixels' 4-byte colours from their indices, in four vectors of 4.
IMAGEFILES_SSSE3_FUNCTION inline void LookUpNibblesSsse3(const NibblePlanes& p, __m128i indices,
                                                         __m128i* pixels) {
  __m128i c[4];
  for (int k = 0; k < 4; ++k) c[k] = _mm_shuffle_epi8(p.plane[k], indices);
  __m128i redGreen[2] = {_mm_unpacklo_epi8(c[0], c[1]), _mm_unpackhi_epi8(c[0], c[1])};
  __m128i blueAlpha[2] = {_mm_unpacklo_epi8(c[2], c[3]), _mm_unpackhi_epi8(c[2], c[3])};
  for (int h = 0; h < 2; ++h) {
    pixels[2 * h] = _mm_unpacklo_epi16(redGreen[h], blueAlpha[h]);
    pixels[2 * h + 1] = _mm_unpackhi_epi16(redGreen[h], blueAlpha[h]);
  }
}

// 4-bit indices, 32 pixels a step: a table shuffle for each channel, the channels interleaved,
// packed to 3 bytes a pixel by shuffles for kOut 3 (the last store then ends 4 bytes past its
// pixels).
template <unsigned kOut>
IMAGEFILES_SSSE3_FUNCTION inline void Indexed4Ssse3(const PixelFormat& format,
                                                    const unsigned char* source,
                                                    unsigned char* target, size_t width) {
  const NibblePlanes planes = GetNibblePlanes(format);
  const __m128i pack =
      _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  const size_t kMinimum = kOut == 4 ? 32 : 34;
  size_t i = 0;
  for (; width - i >= kMinimum; i += 32) {
    __m128i indices[2];
    SplitNibblesSsse3(Load16(source + i / 2), indices);
    for (int h = 0; h < 2; ++h) {
      __m128i pixels[4];
      LookUpNibblesSsse3(planes, indices[h], pixels);
      for (int k = 0; k < 4; ++k) {
        unsigned char* t = target + kOut * (i + 16 * h + 4 * k);
        Store16(t, kOut == 4 ? pixels[k] : _mm_shuffle_epi8(pixels[k], pack));
      }
    }
  }
  ConvertPacked<4, kOut>(format, source + i / 2, target + kOut * i, width - i);
}

}  // namespace

IMAGEFILES_SSSE3_FUNCTION void pixelops::ConvertIndexed4Ssse3(const PixelFormat& format,
                                                              const unsigned char* source,
                                                              unsigned char* target, size_t width) {
  Indexed4Ssse3<3>(format, source, target, width);
}

IMAGEFILES_SSSE3_FUNCTION void pixelops::ConvertIndexed4RgbaSsse3(const PixelFormat& format,
                                                                  const unsigned char* source,
                                                                  unsigned char* target,
                                                                  size_t width) {
  Indexed4Ssse3<4>(format, source, target, width);
}

namespace {

// 4-bit indices, 32 pixels a step: each 8 pixels' entries by two 8-entry permutes, blended by
// the index's bit 3; for kOut 3 each half packed by a shuffle and the two stored by
// StoreThreesAvx2.
template <unsigned kOut>
IMAGEFILES_AVX2_FUNCTION inline void Indexed4Avx2(const PixelFormat& format,
                                                  const unsigned char* source,
                                                  unsigned char* target, size_t width) {
  const unsigned char* entries = reinterpret_cast<const unsigned char*>(format.palette.data);
  const __m256i low = Load32(entries), high = Load32(entries + 32);
  const __m256i pack =
      _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128, 0, 1, 2, 4,
                       5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  const size_t kMinimum = kOut == 4 ? 32 : 35;
  size_t i = 0;
  for (; width - i >= kMinimum; i += 32) {
    __m128i indices[2];
    SplitNibblesSsse3(Load16(source + i / 2), indices);
    for (int e = 0; e < 4; ++e) {
      __m128i eight = e % 2 ? _mm_srli_si128(indices[e / 2], 8) : indices[e / 2];
      __m256i index = _mm256_cvtepu8_epi32(eight);
      __m256i colours = _mm256_castps_si256(
          _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(low, index)),
                           _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(high, index)),
                           _mm256_castsi256_ps(_mm256_slli_epi32(index, 28))));
      unsigned char* t = target + kOut * (i + 8 * e);
      if (kOut == 4) {
        Store32(t, colours);
      } else {
        StoreThreesAvx2(t, _mm256_shuffle_epi8(colours, pack));
      }
    }
  }
  Indexed4Ssse3<kOut>(format, source + i / 2, target + kOut * i, width - i);
}

}  // namespace

IMAGEFILES_AVX2_FUNCTION void pixelops::ConvertIndexed4Avx2(const PixelFormat& format,
                                                            const unsigned char* source,
                                                            unsigned char* target, size_t width) {
  Indexed4Avx2<3>(format, source, target, width);
}

IMAGEFILES_AVX2_FUNCTION void pixelops::ConvertIndexed4RgbaAvx2(const PixelFormat& format,
                                                                const unsigned char* source,
                                                                unsigned char* target,
                                                                size_t width) {
  Indexed4Avx2<4>(format, source, target, width);
}

#ifdef IMAGEFILES_AVX512

// GCC 12 takes the _mm512_undefined_epi32 () inside some AVX-512 intrinsics for an uninitialized
// value once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// Where each byte of 64 pixels' 192 RGB bytes comes from, for the three 64-byte stores: byte j of
// store k is channel (64k + j) % 3 of pixel (64k + j) / 3. Red and green come from one two-table
// byte permute (green's indices 64 up), blue from a masked one-table permute.
struct PlaneOrder {
  unsigned char redGreen[3][64];
  unsigned char blue[3][64];
  uint64_t blueMask[3];
};

constexpr PlaneOrder MakePlaneOrder() {
  PlaneOrder order = {};
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 64; ++j) {
      int byte = 64 * k + j, pixel = byte / 3, channel = byte % 3;
      order.redGreen[k][j] = static_cast<unsigned char>(channel == 1 ? 64 + pixel : pixel);
      order.blue[k][j] = static_cast<unsigned char>(pixel);
      if (channel == 2) order.blueMask[k] |= uint64_t{1} << j;
    }
  }
  return order;
}

alignas(64) constexpr PlaneOrder kPlaneOrder = MakePlaneOrder();

}  // namespace

namespace {

// Below this many pixels the portable loop is faster than a step on copies: a run-length
// packet's pixels, a row's last ones.
const size_t kFewPixels = 24;

// Runs kStep over a row 64 pixels at a time, the last ones in a step that ends with the row and
// goes over pixels the step before it did (the same bytes again), so that no step reads or writes
// outside the row. A row shorter than a step goes through a step on copies in buffers (the stored
// pixels zero-padded), or, when it has few pixels, through the portable loop kPortable, which a
// kernel takes before it sets up its constants.
template <unsigned kIn, unsigned kOut, typename Constants,
          void (*kStep)(const Constants&, const unsigned char*, unsigned char*),
          ConvertRowFunction* kPortable>
IMAGEFILES_AVX512_FUNCTION inline void RunStepsAvx512(const PixelFormat& format,
                                                      const Constants& constants,
                                                      const unsigned char* source,
                                                      unsigned char* target, size_t width) {
  size_t i = 0;
  for (; width - i >= 64; i += 64) kStep(constants, source + kIn * i, target + kOut * i);
  size_t rest = width - i;
  if (rest == 0) return;
  if (width >= 64) {
    kStep(constants, source + kIn * (width - 64), target + kOut * (width - 64));
    return;
  }
  if (rest < kFewPixels) {
    kPortable(format, source, target, width);
    return;
  }
  alignas(64) unsigned char in[64 * kIn];
  alignas(64) unsigned char out[64 * kOut];
  memcpy(in, source + kIn * i, kIn * rest);
  memset(in + kIn * rest, 0, kIn * (64 - rest));
  kStep(constants, in, out);
  memcpy(target + kOut * i, out, kOut * rest);
}

// For 4-byte stored pixels: kStep over a row 64 pixels at a time, and the rest in groups of up
// to 16 (one vector of stored pixels) through kGroup, which reads and writes only the group's
// bytes by masked loads and stores. (A last step that went over pixels the one before it did
// would cost a whole step for each row.)
template <typename Constants, void (*kStep)(const Constants&, const unsigned char*, unsigned char*),
          void (*kGroup)(const Constants&, const unsigned char*, unsigned char*, size_t)>
IMAGEFILES_AVX512_FUNCTION inline void RunDwordStepsAvx512(const Constants& constants,
                                                           const unsigned char* source,
                                                           unsigned char* target, size_t width,
                                                           unsigned out) {
  size_t i = 0;
  for (; width - i >= 64; i += 64) kStep(constants, source + 4 * i, target + out * i);
  for (; i < width; i += 16) {
    kGroup(constants, source + 4 * i, target + out * i, width - i < 16 ? width - i : 16);
  }
}

// The bytes of `count` pixels of `bytes` bytes, 1 to 16 (4 bytes: up to a whole vector).
inline __mmask64 GetGroupMask(size_t count, unsigned bytes) {
  return count * bytes >= 64 ? ~__mmask64{0} : (__mmask64{1} << (count * bytes)) - 1;
}

// Byte kinds, 64 pixels of kIn bytes to kOut bytes a step. Output vector k (bytes 64k to
// 64k + 63) takes its pixels' bytes from the 64 bytes at GetPermuteLow on and, where they reach
// further, from the 64 at GetPermuteHigh; both lie within the step's 64 * kIn stored bytes. Of
// 4-byte pixels those are two of the step's four 64-byte vectors, so that each is loaded once
// (16 pixels each, and no output vector spans more than 22 pixels).
constexpr unsigned GetPermuteEnd(unsigned in, unsigned out, unsigned k) {
  return in * ((64 * k + 63) / out + 1);
}

constexpr unsigned GetPermuteLow(unsigned in, unsigned out, unsigned k) {
  return in == 4                              ? 64 * (64 * k / out / 16)
         : in * (64 * k / out) < 64 * in - 64 ? in * (64 * k / out)
                                              : 64 * in - 64;
}

constexpr bool HasPermuteHigh(unsigned in, unsigned out, unsigned k) {
  return GetPermuteEnd(in, out, k) - GetPermuteLow(in, out, k) > 64;
}

constexpr unsigned GetPermuteHigh(unsigned in, unsigned out, unsigned k) {
  return in == 4 ? GetPermuteLow(in, out, k) + 64 : GetPermuteEnd(in, out, k) - 64;
}

struct PermuteConstants {
  __m512i index[4];
  __m512i fill;  // 255 in the alpha bytes of 4-byte pixels without alpha
};

template <unsigned kIn, unsigned kOut>
IMAGEFILES_AVX512_FUNCTION inline void PermuteStep(const PermuteConstants& c,
                                                   const unsigned char* source,
                                                   unsigned char* target) {
  // Every load before the first store, which might write over the stored pixels as far as the
  // compiler knows.
  __m512i v[kOut];
  if (kIn == 4) {
    // The step's four vectors, each loaded once and kept in a register: GCC would otherwise load
    // one again as a permute's memory operand, a second load across cache lines when the rows
    // are not aligned (as in a file in memory), which measurably slows the step.
    __m512i p[4];
    for (int k = 0; k < 4; ++k) {
      p[k] = Load64(source + 64 * k);
      __asm__("" : "+v"(p[k]));
    }
    for (unsigned k = 0; k < kOut; ++k) {
      const unsigned low = GetPermuteLow(kIn, kOut, k) / 64;
      const unsigned high = low < 3 ? low + 1 : low;  // GetPermuteHigh, where there is one
      v[k] = HasPermuteHigh(kIn, kOut, k) ? _mm512_permutex2var_epi8(p[low], c.index[k], p[high])
                                          : _mm512_permutexvar_epi8(c.index[k], p[low]);
    }
  } else {
    for (unsigned k = 0; k < kOut; ++k) {
      __m512i low = Load64(source + GetPermuteLow(kIn, kOut, k));
      v[k] = HasPermuteHigh(kIn, kOut, k)
                 ? _mm512_permutex2var_epi8(low, c.index[k],
                                            Load64(source + GetPermuteHigh(kIn, kOut, k)))
                 : _mm512_permutexvar_epi8(c.index[k], low);
    }
  }
  for (unsigned k = 0; k < kOut; ++k) {
    _mm512_storeu_si512(target + 64 * k, kOut == 4 ? _mm512_or_si512(v[k], c.fill) : v[k]);
  }
}

// Up to 16 4-byte pixels: the first output vector's permute (which takes them from the first
// 64 stored bytes), through as many bytes as they make.
template <unsigned kOut>
IMAGEFILES_AVX512_FUNCTION inline void PermuteGroup(const PermuteConstants& c,
                                                    const unsigned char* source,
                                                    unsigned char* target, size_t count) {
  __m512i v =
      _mm512_permutexvar_epi8(c.index[0], _mm512_maskz_loadu_epi8(GetGroupMask(count, 4), source));
  _mm512_mask_storeu_epi8(target, GetGroupMask(count, kOut),
                          kOut == 4 ? _mm512_or_si512(v, c.fill) : v);
}

template <unsigned kIn, unsigned kOut>
IMAGEFILES_AVX512_FUNCTION inline void PermuteBytesAvx512(const PixelFormat& format,
                                                          const unsigned char* source,
                                                          unsigned char* target, size_t width) {
  ConvertRowFunction* const portable = kOut == 4 ? ConvertBytesRgba<kIn> : ConvertBytes<kIn>;
  if (width < kFewPixels) {
    portable(format, source, target, width);
    return;
  }
  PermuteConstants c;
  for (unsigned k = 0; k < kOut; ++k) c.index[k] = Load64(format.bytePermutes[k]);
  c.fill = _mm512_set1_epi32(format.offsets[3] == kNoAlpha ? static_cast<int>(0xFF000000u) : 0);
  if (kIn == 4) {
    RunDwordStepsAvx512<PermuteConstants, PermuteStep<kIn, kOut>, PermuteGroup<kOut>>(
        c, source, target, width, kOut);
    return;
  }
  RunStepsAvx512<kIn, kOut, PermuteConstants, PermuteStep<kIn, kOut>,
                 kOut == 4 ? ConvertBytesRgba<kIn> : ConvertBytes<kIn>>(format, c, source, target,
                                                                        width);
}

}  // namespace

void pixelops::SetBytePermutes(PixelFormat* format, unsigned bytes) {
  const unsigned out = format->outBytes;
  for (unsigned k = 0; k < out; ++k) {
    unsigned low = GetPermuteLow(bytes, out, k), high = GetPermuteHigh(bytes, out, k);
    for (unsigned j = 0; j < 64; ++j) {
      unsigned byte = 64 * k + j, offset = format->offsets[byte % out];
      unsigned from = bytes * (byte / out) + (offset == kNoAlpha ? 0 : offset);
      format->bytePermutes[k][j] =
          static_cast<unsigned char>(from < low + 64 ? from - low : 64 + from - high);
    }
  }
}

IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertBytes1Avx512(const PixelFormat& format,
                                                              const unsigned char* source,
                                                              unsigned char* target, size_t width) {
  PermuteBytesAvx512<1, 3>(format, source, target, width);
}

IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertBytes2Avx512(const PixelFormat& format,
                                                              const unsigned char* source,
                                                              unsigned char* target, size_t width) {
  PermuteBytesAvx512<2, 3>(format, source, target, width);
}

IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertBytes3Avx512(const PixelFormat& format,
                                                              const unsigned char* source,
                                                              unsigned char* target, size_t width) {
  PermuteBytesAvx512<3, 3>(format, source, target, width);
}

IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertBytes4Avx512(const PixelFormat& format,
                                                              const unsigned char* source,
                                                              unsigned char* target, size_t width) {
  PermuteBytesAvx512<4, 3>(format, source, target, width);
}

IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertBytes1RgbaAvx512(const PixelFormat& format,
                                                                  const unsigned char* source,
                                                                  unsigned char* target,
                                                                  size_t width) {
  PermuteBytesAvx512<1, 4>(format, source, target, width);
}

IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertBytes2RgbaAvx512(const PixelFormat& format,
                                                                  const unsigned char* source,
                                                                  unsigned char* target,
                                                                  size_t width) {
  PermuteBytesAvx512<2, 4>(format, source, target, width);
}

IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertBytes3RgbaAvx512(const PixelFormat& format,
                                                                  const unsigned char* source,
                                                                  unsigned char* target,
                                                                  size_t width) {
  PermuteBytesAvx512<3, 4>(format, source, target, width);
}

IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertBytes4RgbaAvx512(const PixelFormat& format,
                                                                  const unsigned char* source,
                                                                  unsigned char* target,
                                                                  size_t width) {
  PermuteBytesAvx512<4, 4>(format, source, target, width);
}

namespace {

// Where each byte of 64 3-byte pixels comes from among four vectors of 16 4-byte ones: output
// vector k from vectors k and k + 1.
struct PackThreeOrder {
  unsigned char index[3][64];
};

constexpr PackThreeOrder MakePackThreeOrder() {
  PackThreeOrder order = {};
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 64; ++j) {
      int byte = 64 * k + j;
      order.index[k][j] = static_cast<unsigned char>(4 * (byte / 3 - 16 * k) + byte % 3);
    }
  }
  return order;
}

alignas(64) constexpr PackThreeOrder kPackThreeOrder = MakePackThreeOrder();

// MaskedSse2 for 512-bit vectors, with the packing of 4-byte pixels to 3-byte ones.
struct MaskedChannelAvx512 {
  __m512i mask, multiply;
  __m128i right, left;
};

struct MaskedAvx512 {
  MaskedChannelAvx512 channel[4];
  bool alpha;
  int shifts;
  __m512i pack[3];
  // 32-bit pixels whose colours keep 8 bits each (kPlacedColours): where each byte of every two
  // pixels starts in their 64 bits, for a multishift that places all channels at once, alpha
  // too when it keeps 8 bits (byteAlpha).
  __m512i select;
  bool byteAlpha;
};

template <bool kDwords>
IMAGEFILES_AVX512_FUNCTION inline __m512i SplatAvx512(uint32_t value) {
  return kDwords ? _mm512_set1_epi32(static_cast<int>(value))
                 : _mm512_set1_epi16(static_cast<short>(value));
}

template <bool kDwords>
IMAGEFILES_AVX512_FUNCTION inline MaskedAvx512 GetMaskedAvx512(const PixelFormat& format,
                                                               bool rgba) {
  MaskedAvx512 m;
  m.alpha = rgba && HasAlphaMask(format);
  m.byteAlpha = m.alpha && format.mask[3] == 0xFF;
  for (int k = 0; k < 3; ++k) m.pack[k] = Load64(kPackThreeOrder.index[k]);
  // Placed colours need no widening plans, only an alpha of fewer than 8 bits does: this runs
  // for every row, and working out all the plans measurably slowed rows of 800 pixels.
  const bool placed = kDwords && HasByteColours(format);
  const int first = placed ? 3 : 0;
  const int end = placed ? (m.alpha && !m.byteAlpha ? 4 : 3) : (m.alpha ? 4 : 3);
  WidenPlan plans[4];
  for (int c = first; c < end; ++c) {
    plans[c] = GetWidenPlan(format, c);
    m.channel[c] = {SplatAvx512<kDwords>(plans[c].mask), SplatAvx512<kDwords>(plans[c].multiply),
                    _mm_cvtsi32_si128(plans[c].right), _mm_cvtsi32_si128(plans[c].left)};
  }
  m.shifts = kDwords ? kAnyShifts : GetShifts(plans, m.alpha ? 4 : 3);
  if (placed) {
    m.shifts = kPlacedColours;
    uint64_t select = 0;
    for (int c = 0; c < 4; ++c) {
      uint64_t shift = c < 3 || m.byteAlpha ? format.shift[c] : 0;
      select |= (shift << (8 * c)) | ((shift + 32) << (8 * c + 32));
    }
    m.select = _mm512_set1_epi64(static_cast<long long>(select));
  }
  return m;
}

template <bool kDwords, int kShifts, int c>
IMAGEFILES_AVX512_FUNCTION inline __m512i WidenAvx512(__m512i pixels,
                                                      const MaskedChannelAvx512& plan) {
  __m512i x = _mm512_and_si512(pixels, plan.mask);
  if ((kShifts >> (2 * c)) & 1) {
    x = kDwords ? _mm512_srl_epi32(x, plan.right) : _mm512_srl_epi16(x, plan.right);
  }
  if ((kShifts >> (2 * c)) & 2) {
    x = kDwords ? _mm512_sll_epi32(x, plan.left) : _mm512_sll_epi16(x, plan.left);
  }
  return _mm512_mulhi_epu16(x, plan.multiply);
}

// 32 16-bit masked pixels to red, green, blue, alpha, 16 in each of `pixels`; their 64-bit
// eighths put in the order 0, 4, 1, 5, 2, 6, 3, 7 first, so that the interleave within each
// 128-bit quarter gives them in order.
template <int kShifts>
IMAGEFILES_AVX512_FUNCTION inline void MaskedWordsAvx512(__m512i p, const MaskedAvx512& m,
                                                         __m512i* pixels) {
  p = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7), p);
  __m512i redGreen =
      _mm512_or_si512(WidenAvx512<false, kShifts, 0>(p, m.channel[0]),
                      _mm512_slli_epi16((WidenAvx512<false, kShifts, 1>(p, m.channel[1])), 8));
  __m512i alpha = m.alpha ? _mm512_slli_epi16((WidenAvx512<false, kShifts, 3>(p, m.channel[3])), 8)
                          : _mm512_set1_epi16(static_cast<short>(0xFF00));
  __m512i blueAlpha = _mm512_or_si512(WidenAvx512<false, kShifts, 2>(p, m.channel[2]), alpha);
  pixels[0] = _mm512_unpacklo_epi16(redGreen, blueAlpha);
  pixels[1] = _mm512_unpackhi_epi16(redGreen, blueAlpha);
}

template <int c>
IMAGEFILES_AVX512_FUNCTION inline __m512i GetColourAvx512(__m512i p,
                                                          const MaskedChannelAvx512& plan) {
  return _mm512_slli_epi32((WidenAvx512<true, kAnyShifts, c>(p, plan)), 8 * c);
}

// Alpha in the fourth byte of each of 16 32-bit masked pixels, 255 where they have none.
IMAGEFILES_AVX512_FUNCTION inline __m512i GetAlphaAvx512(__m512i p, const MaskedAvx512& m) {
  return m.alpha ? _mm512_slli_epi32((WidenAvx512<true, kAnyShifts, 3>(p, m.channel[3])), 24)
                 : _mm512_set1_epi32(static_cast<int>(0xFF000000u));
}

// 16 32-bit masked pixels to red, green, blue and, for 4-byte pixels out, alpha.
template <unsigned kOut, int kShifts>
IMAGEFILES_AVX512_FUNCTION inline __m512i MaskedDwordsAvx512(__m512i p, const MaskedAvx512& m) {
  if (kShifts == kPlacedColours) {
    __m512i placed = _mm512_multishift_epi64_epi8(m.select, p);
    if (kOut == 3 || m.byteAlpha) return placed;
    return _mm512_mask_mov_epi8(placed, 0x8888888888888888u, GetAlphaAvx512(p, m));
  }
  __m512i colours = _mm512_or_si512(
      GetColourAvx512<0>(p, m.channel[0]),
      _mm512_or_si512(GetColourAvx512<1>(p, m.channel[1]), GetColourAvx512<2>(p, m.channel[2])));
  return kOut == 3 ? colours : _mm512_or_si512(colours, GetAlphaAvx512(p, m));
}

// 64 4-byte pixels in four vectors stored as 4-byte or as 3-byte pixels.
template <unsigned kOut>
IMAGEFILES_AVX512_FUNCTION inline void StorePixelsAvx512(const MaskedAvx512& m,
                                                         const __m512i* pixels,
                                                         unsigned char* target) {
  for (int k = 0; k < static_cast<int>(kOut); ++k) {
    _mm512_storeu_si512(
        target + 64 * k,
        kOut == 4 ? pixels[k] : _mm512_permutex2var_epi8(pixels[k], m.pack[k], pixels[k + 1]));
  }
}

template <unsigned kOut, int kShifts>
IMAGEFILES_AVX512_FUNCTION inline void Masked2Step(const MaskedAvx512& m,
                                                   const unsigned char* source,
                                                   unsigned char* target) {
  __m512i pixels[4];
  MaskedWordsAvx512<kShifts>(Load64(source), m, pixels);
  MaskedWordsAvx512<kShifts>(Load64(source + 64), m, pixels + 2);
  StorePixelsAvx512<kOut>(m, pixels, target);
}

template <unsigned kOut>
IMAGEFILES_AVX512_FUNCTION inline void Masked2Avx512(const PixelFormat& format,
                                                     const unsigned char* source,
                                                     unsigned char* target, size_t width) {
  constexpr ConvertRowFunction* kPortable = kOut == 4 ? ConvertMaskedRgba<2> : ConvertMasked<2>;
  if (width < kFewPixels) {
    kPortable(format, source, target, width);
    return;
  }
  const MaskedAvx512 m = GetMaskedAvx512<false>(format, kOut == 4);
  if (m.shifts == kCommonShifts) {
    RunStepsAvx512<2, kOut, MaskedAvx512, Masked2Step<kOut, kCommonShifts>, kPortable>(
        format, m, source, target, width);
  } else {
    RunStepsAvx512<2, kOut, MaskedAvx512, Masked2Step<kOut, kAnyShifts>, kPortable>(
        format, m, source, target, width);
  }
}

template <unsigned kOut, int kShifts>
IMAGEFILES_AVX512_FUNCTION inline void Masked4Step(const MaskedAvx512& m,
                                                   const unsigned char* source,
                                                   unsigned char* target) {
  __m512i pixels[4];
  for (int k = 0; k < 4; ++k) {
    pixels[k] = MaskedDwordsAvx512<kOut, kShifts>(Load64(source + 64 * k), m);
  }
  StorePixelsAvx512<kOut>(m, pixels, target);
}

// Up to 16 32-bit masked pixels; of 3-byte pixels out, the first 48 bytes of the first output
// vector's pack (which takes them from the first input vector alone).
template <unsigned kOut, int kShifts>
IMAGEFILES_AVX512_FUNCTION inline void Masked4Group(const MaskedAvx512& m,
                                                    const unsigned char* source,
                                                    unsigned char* target, size_t count) {
  __m512i v =
      MaskedDwordsAvx512<kOut, kShifts>(_mm512_maskz_loadu_epi8(GetGroupMask(count, 4), source), m);
  _mm512_mask_storeu_epi8(target, GetGroupMask(count, kOut),
                          kOut == 4 ? v : _mm512_permutexvar_epi8(m.pack[0], v));
}

template <unsigned kOut>
IMAGEFILES_AVX512_FUNCTION inline void Masked4Avx512(const PixelFormat& format,
                                                     const unsigned char* source,
                                                     unsigned char* target, size_t width) {
  constexpr ConvertRowFunction* kPortable = kOut == 4 ? ConvertMaskedRgba<4> : ConvertMasked<4>;
  if (width < kFewPixels) {
    kPortable(format, source, target, width);
    return;
  }
  const MaskedAvx512 m = GetMaskedAvx512<true>(format, kOut == 4);
  if (m.shifts == kPlacedColours) {
    RunDwordStepsAvx512<MaskedAvx512, Masked4Step<kOut, kPlacedColours>,
                        Masked4Group<kOut, kPlacedColours>>(m, source, target, width, kOut);
  } else {
    RunDwordStepsAvx512<MaskedAvx512, Masked4Step<kOut, kAnyShifts>,
                        Masked4Group<kOut, kAnyShifts>>(m, source, target, width, kOut);
  }
}

}  // namespace

IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertMasked2Avx512(const PixelFormat& format,
                                                               const unsigned char* source,
                                                               unsigned char* target,
                                                               size_t width) {
  Masked2Avx512<3>(format, source, target, width);
}

IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertMasked2RgbaAvx512(const PixelFormat& format,
                                                                   const unsigned char* source,
                                                                   unsigned char* target,
                                                                   size_t width) {
  Masked2Avx512<4>(format, source, target, width);
}

IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertMasked4Avx512(const PixelFormat& format,
                                                               const unsigned char* source,
                                                               unsigned char* target,
                                                               size_t width) {
  Masked4Avx512<3>(format, source, target, width);
}

IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertMasked4RgbaAvx512(const PixelFormat& format,
                                                                   const unsigned char* source,
                                                                   unsigned char* target,
                                                                   size_t width) {
  Masked4Avx512<4>(format, source, target, width);
}

namespace {

// The red, green, blue and alpha of all 256 indices, 64 bytes a vector.
struct PlaneTables {
  __m512i table[4][4];
};

// A channel of 64 pixels from their indices: two two-table byte permutes (indices below and from
// 128) and a blend.
IMAGEFILES_AVX512_FUNCTION inline __m512i LookUpPlane(const __m512i* table, __m512i indices,
                                                      __mmask64 high) {
  __m512i low = _mm512_permutex2var_epi8(table[0], indices, table[1]);
  __m512i upper = _mm512_permutex2var_epi8(table[2], indices, table[3]);
  return _mm512_mask_blend_epi8(high, low, upper);
}

IMAGEFILES_AVX512_FUNCTION inline void Indexed8Step(const PlaneTables& t,
                                                    const unsigned char* source,
                                                    unsigned char* target) {
  __m512i indices = Load64(source);
  __mmask64 high = _mm512_movepi8_mask(indices);
  __m512i channel[3];
  for (int c = 0; c < 3; ++c) channel[c] = LookUpPlane(t.table[c], indices, high);
  for (int k = 0; k < 3; ++k) {
    __m512i redGreen = _mm512_permutex2var_epi8(
        channel[0], _mm512_load_si512(kPlaneOrder.redGreen[k]), channel[1]);
    __m512i out = _mm512_mask_permutexvar_epi8(redGreen, kPlaneOrder.blueMask[k],
                                               _mm512_load_si512(kPlaneOrder.blue[k]), channel[2]);
    _mm512_storeu_si512(target + 64 * k, out);
  }
}

// Where each pixel's index goes before the look-ups, so that the byte and word interleaves of the
// four channels, which work within 128-bit quarters, give 4-byte pixels 0 to 15, 16 to 31, 32 to
// 47 and 48 to 63: byte 4m + j of quarter q takes pixel 16m + 4q + j.
struct IndexOrder {
  unsigned char index[64];
};

constexpr IndexOrder MakeIndexOrder() {
  IndexOrder order = {};
  for (int q = 0; q < 4; ++q) {
    for (int m = 0; m < 4; ++m) {
      for (int j = 0; j < 4; ++j)
        order.index[16 * q + 4 * m + j] = static_cast<unsigned char>(16 * m + 4 * q + j);
    }
  }
  return order;
}

alignas(64) constexpr IndexOrder kIndexOrder = MakeIndexOrder();

IMAGEFILES_AVX512_FUNCTION inline void Indexed8RgbaStep(const PlaneTables& t,
                                                        const unsigned char* source,
                                                        unsigned char* target) {
  __m512i indices = _mm512_permutexvar_epi8(_mm512_load_si512(kIndexOrder.index), Load64(source));
  __mmask64 high = _mm512_movepi8_mask(indices);
  __m512i channel[4];
  for (int c = 0; c < 4; ++c) channel[c] = LookUpPlane(t.table[c], indices, high);
  __m512i redGreen[2] = {_mm512_unpacklo_epi8(channel[0], channel[1]),
                         _mm512_unpackhi_epi8(channel[0], channel[1])};
  __m512i blueAlpha[2] = {_mm512_unpacklo_epi8(channel[2], channel[3]),
                          _mm512_unpackhi_epi8(channel[2], channel[3])};
  for (int h = 0; h < 2; ++h) {
    _mm512_storeu_si512(target + 128 * h, _mm512_unpacklo_epi16(redGreen[h], blueAlpha[h]));
    _mm512_storeu_si512(target + 128 * h + 64, _mm512_unpackhi_epi16(redGreen[h], blueAlpha[h]));
  }
}

IMAGEFILES_AVX512_FUNCTION inline PlaneTables LoadPlaneTables(const PixelFormat& format,
                                                              int channels) {
  PlaneTables t;
  const unsigned char* planes = format.planes.data;
  for (int c = 0; c < channels; ++c) {
    for (int q = 0; q < 4; ++q) t.table[c][q] = Load64(planes + 256 * c + 64 * q);
  }
  return t;
}

}  // namespace

// 8-bit indices, 64 pixels a step, with 256-byte tables of each channel held in registers, and
// three permutes interleave the channels to 192 bytes of pixels.
IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertIndexed8Vbmi(const PixelFormat& format,
                                                              const unsigned char* source,
                                                              unsigned char* target, size_t width) {
  if (width < kFewPixels) {
    ConvertIndexed<1>(format, source, target, width);
    return;
  }
  RunStepsAvx512<1, 3, PlaneTables, Indexed8Step, ConvertIndexed<1>>(
      format, LoadPlaneTables(format, 3), source, target, width);
}

// The same to 4-byte pixels, the four channels interleaved by bytes and then by words.
IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertIndexed8RgbaVbmi(const PixelFormat& format,
                                                                  const unsigned char* source,
                                                                  unsigned char* target,
                                                                  size_t width) {
  if (width < kFewPixels) {
    ConvertIndexedRgba<1>(format, source, target, width);
    return;
  }
  RunStepsAvx512<1, 4, PlaneTables, Indexed8RgbaStep, ConvertIndexedRgba<1>>(
      format, LoadPlaneTables(format, 4), source, target, width);
}

namespace {

struct NibbleConstants {
  __m512i entries;  // the 16 palette entries
  __m512i pack[3];
};

// 4-bit indices, 64 pixels (32 bytes) a step: each 16 pixels' entries by one 16-entry permute.
// The byte interleave within 128-bit halves gives pixels 0 to 15 and 32 to 47 in one vector,
// 16 to 31 and 48 to 63 in the other.
template <unsigned kOut>
IMAGEFILES_AVX512_FUNCTION inline void Indexed4Step(const NibbleConstants& c,
                                                    const unsigned char* source,
                                                    unsigned char* target) {
  const __m256i low = _mm256_set1_epi8(0x0F);
  __m256i bytes = Load32(source);
  __m256i first = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low);
  __m256i second = _mm256_and_si256(bytes, low);
  __m256i even = _mm256_unpacklo_epi8(first, second), odd = _mm256_unpackhi_epi8(first, second);
  const __m128i sixteens[4] = {_mm256_castsi256_si128(even), _mm256_castsi256_si128(odd),
                               _mm256_extracti128_si256(even, 1), _mm256_extracti128_si256(odd, 1)};
  __m512i pixels[4];
  for (int k = 0; k < 4; ++k) {
    pixels[k] = _mm512_permutexvar_epi32(_mm512_cvtepu8_epi32(sixteens[k]), c.entries);
  }
  for (int k = 0; k < static_cast<int>(kOut); ++k) {
    _mm512_storeu_si512(
        target + 64 * k,
        kOut == 4 ? pixels[k] : _mm512_permutex2var_epi8(pixels[k], c.pack[k], pixels[k + 1]));
  }
}

template <unsigned kOut>
IMAGEFILES_AVX512_FUNCTION inline void Indexed4Avx512(const PixelFormat& format,
                                                      const unsigned char* source,
                                                      unsigned char* target, size_t width) {
  if (width < kFewPixels) {
    ConvertPacked<4, kOut>(format, source, target, width);
    return;
  }
  NibbleConstants c;
  c.entries = Load64(reinterpret_cast<const unsigned char*>(format.palette.data));
  for (int k = 0; k < 3; ++k) c.pack[k] = Load64(kPackThreeOrder.index[k]);
  size_t i = 0;
  for (; width - i >= 64; i += 64) Indexed4Step<kOut>(c, source + i / 2, target + kOut * i);
  size_t rest = width - i;
  if (rest == 0) return;
  if (width >= 64) {
    // The last step from a whole byte, and a last odd pixel on its own.
    size_t last = (width - 64) & ~size_t{1};
    Indexed4Step<kOut>(c, source + last / 2, target + kOut * last);
    if (last + 64 < width) {
      ConvertPacked<4, kOut>(format, source + (width - 1) / 2, target + kOut * (width - 1), 1);
    }
    return;
  }
  alignas(64) unsigned char in[32] = {};
  alignas(64) unsigned char out[64 * kOut];
  memcpy(in, source + i / 2, (rest + 1) / 2);
  Indexed4Step<kOut>(c, in, out);
  memcpy(target + kOut * i, out, kOut * rest);
}

}  // namespace

IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertIndexed4Avx512(const PixelFormat& format,
                                                                const unsigned char* source,
                                                                unsigned char* target,
                                                                size_t width) {
  Indexed4Avx512<3>(format, source, target, width);
}

IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertIndexed4RgbaAvx512(const PixelFormat& format,
                                                                    const unsigned char* source,
                                                                    unsigned char* target,
                                                                    size_t width) {
  Indexed4Avx512<4>(format, source, target, width);
}

#endif  // IMAGEFILES_AVX512

#endif  // IMAGEFILES_X86_KERNELS

#endif  // IMAGEFILES_X86
