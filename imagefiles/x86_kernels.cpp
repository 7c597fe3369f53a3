// SPDX-License-Identifier: Zlib
// The x86 vector kernels of the library, every one of them: SwapRedBlue's SSE2, AVX2 and AVX-512
// steps, and the row converters' SSSE3, AVX2 and AVX-512 VBMI ones. Each is compiled for its own
// instruction set (x86_kernels.h) and runs only where the processor level allows it (cpu_level.h);
// the portable loops (swap_red_blue.cpp, row_converters.h) finish what a step leaves. Within a
// level one template serves the pixel sizes alike; each level's width is written out on its own,
// since a function's instruction set (its target attribute) cannot follow a template parameter and
// a 256-bit vector may not pass through a function compiled without AVX.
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

}  // namespace

// Stride 3, 48 bytes a step, SSE2 only. Returns where the byte loop takes over.
size_t pixelops::SwapStrideThreeSse2(unsigned char* block, size_t start, size_t length) {
  size_t i = start;
  for (; length - i >= 48; i += 48) {
    unsigned char* p = block + i;
    Prefetch(p, 4096);
    __m128i v0 = Load16(p), v1 = Load16(p + 16), v2 = Load16(p + 32);
    // Shifted views of the run; none reaches outside bytes p .. p + 47.
    __m128i next0 = Load16(p + 2), next1 = Load16(p + 18), next2 = _mm_srli_si128(v2, 2);
    __m128i prev0 = _mm_slli_si128(v0, 2), prev1 = Load16(p + 14), prev2 = Load16(p + 30);
    Store16(p, Select16(v0, next0, prev0, 0));
    Store16(p + 16, Select16(v1, next1, prev1, 1));
    Store16(p + 32, Select16(v2, next2, prev2, 2));
  }
  return i;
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

#ifdef IMAGEFILES_X86_KERNELS

namespace {

IMAGEFILES_AVX2_FUNCTION inline __m256i Load32(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

IMAGEFILES_AVX2_FUNCTION inline void Store32(unsigned char* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

IMAGEFILES_AVX2_FUNCTION inline __m256i Select32(__m256i kept, __m256i next, __m256i previous,
                                                 int vector) {
  const StrideThreeMasks& m = kStrideThreeMasks;
  return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(kept, Load32(m.keep + 32 * vector)),
                                         _mm256_and_si256(next, Load32(m.fromNext + 32 * vector))),
                         _mm256_and_si256(previous, Load32(m.fromPrevious + 32 * vector)));
}

}  // namespace

// Stride 3, 96 bytes a step.
IMAGEFILES_AVX2_FUNCTION size_t pixelops::SwapStrideThreeAvx2(unsigned char* block, size_t start,
                                                              size_t length) {
  size_t i = start;
  for (; length - i >= 96; i += 96) {
    unsigned char* p = block + i;
    Prefetch(p, 8192);
    __m256i v0 = Load32(p), v1 = Load32(p + 32), v2 = Load32(p + 64);
    __m256i next0 = Load32(p + 2), next1 = Load32(p + 34);
    __m256i prev1 = Load32(p + 30), prev2 = Load32(p + 62);
    // The two views that would reach outside the run are shifted in registers instead.
    __m256i next2 = _mm256_alignr_epi8(_mm256_permute2x128_si256(v2, v2, 0x81), v2, 2);
    __m256i prev0 = _mm256_alignr_epi8(v0, _mm256_permute2x128_si256(v0, v0, 0x08), 14);
    Store32(p, Select32(v0, next0, prev0, 0));
    Store32(p + 32, Select32(v1, next1, prev1, 1));
    Store32(p + 64, Select32(v2, next2, prev2, 2));
  }
  return i;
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
// pixels the halves go out as two 16-byte stores 12 bytes apart, the last ending 4 bytes past its
// pixels, so a step is made only where the row holds 28 more bytes.
template <unsigned kOut>
IMAGEFILES_AVX2_FUNCTION inline void ShuffleBytes4Avx2(const PixelFormat& format,
                                                       const unsigned char* source,
                                                       unsigned char* target, size_t width) {
  const size_t kMinimum = kOut == 4 ? 8 : 10;
  const __m256i shuffle = _mm256_broadcastsi128_si256(Load16(format.order));
  const __m256i fill =
      kOut == 4 ? _mm256_broadcastsi128_si256(Load16(format.fill)) : _mm256_setzero_si256();
  size_t i = 0;
  for (; width - i >= kMinimum; i += 8) {
    __m256i v = _mm256_shuffle_epi8(Load32(source + 4 * i), shuffle);
    if (kOut == 4) {
      Store32(target + 4 * i, _mm256_or_si256(v, fill));
    } else {
      Store16(target + 3 * i, _mm256_castsi256_si128(v));
      Store16(target + 3 * i + 12, _mm256_extracti128_si256(v, 1));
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

// Exact v * 255 / (2^n - 1) for a value v of n bits as (v * multiply + add) >> shift in 16 bits.
struct WidenStep {
  uint16_t multiply;
  uint16_t add;
  int shift;
};
const WidenStep kWidenSteps[9] = {{0, 0, 0},    {255, 0, 0}, {85, 0, 0},  {583, 0, 4}, {17, 0, 0},
                                  {1053, 0, 7}, {259, 3, 6}, {257, 1, 7}, {1, 0, 0}};

// The step of a channel under `mask`, a run of at most 8 low bits.
inline const WidenStep& GetWidenStep(uint32_t mask) {
  unsigned bits = 0;
  while (bits < 8 && (mask >> bits) & 1) ++bits;
  return kWidenSteps[bits];
}

}  // namespace

// 16-bit masked pixels, 8 a step: each channel shifted, masked and widened in 16-bit lanes, then
// interleaved to red, green, blue, 0 words and shuffled to 3 bytes a pixel. The two 16-byte stores
// write 28 bytes, so they are made only where the row holds 28 more bytes.
IMAGEFILES_SSSE3_FUNCTION void pixelops::ConvertMasked2Ssse3(const PixelFormat& format,
                                                             const unsigned char* source,
                                                             unsigned char* target, size_t width) {
  if (width < 10) {
    ConvertMasked<2>(format, source, target, width);
    return;
  }
  __m128i shift[3], mask[3], multiply[3], add[3], widen[3];
  for (int c = 0; c < 3; ++c) {
    const WidenStep& step = GetWidenStep(format.mask[c]);
    shift[c] = _mm_cvtsi32_si128(static_cast<int>(format.shift[c]));
    mask[c] = _mm_set1_epi16(static_cast<short>(format.mask[c]));
    multiply[c] = _mm_set1_epi16(static_cast<short>(step.multiply));
    add[c] = _mm_set1_epi16(static_cast<short>(step.add));
    widen[c] = _mm_cvtsi32_si128(step.shift);
  }
  const __m128i pack =
      _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  size_t i = 0;
  for (; width - i >= 10; i += 8) {
    __m128i p = Load16(source + 2 * i);
    __m128i v[3];
    for (int c = 0; c < 3; ++c) {
      __m128i raw = _mm_and_si128(_mm_srl_epi16(p, shift[c]), mask[c]);
      v[c] = _mm_srl_epi16(_mm_add_epi16(_mm_mullo_epi16(raw, multiply[c]), add[c]), widen[c]);
    }
    __m128i redGreen = _mm_or_si128(v[0], _mm_slli_epi16(v[1], 8));
    __m128i low = _mm_shuffle_epi8(_mm_unpacklo_epi16(redGreen, v[2]), pack);
    __m128i high = _mm_shuffle_epi8(_mm_unpackhi_epi16(redGreen, v[2]), pack);
    Store16(target + 3 * i, low);
    Store16(target + 3 * i + 12, high);
  }
  ConvertMasked<2>(format, source + 2 * i, target + 3 * i, width - i);
}

namespace {

// Four 12-byte groups, one at each 16-byte half of two 256-bit vectors, stored in the order
// first.low, second.low, first.high, second.high.
IMAGEFILES_AVX2_FUNCTION inline void StoreGroups(unsigned char* target, __m256i first,
                                                 __m256i second) {
  Store16(target, _mm256_castsi256_si128(first));
  Store16(target + 12, _mm256_castsi256_si128(second));
  Store16(target + 24, _mm256_extracti128_si256(first, 1));
  Store16(target + 36, _mm256_extracti128_si256(second, 1));
}

}  // namespace

// ConvertMasked2Ssse3 16 pixels a step, the 16-bit lanes of each half holding 8 of them; the
// last store ends 4 bytes past its group.
IMAGEFILES_AVX2_FUNCTION void pixelops::ConvertMasked2Avx2(const PixelFormat& format,
                                                           const unsigned char* source,
                                                           unsigned char* target, size_t width) {
  __m128i shift[3], widen[3];
  __m256i mask[3], multiply[3], add[3];
  for (int c = 0; c < 3; ++c) {
    const WidenStep& step = GetWidenStep(format.mask[c]);
    shift[c] = _mm_cvtsi32_si128(static_cast<int>(format.shift[c]));
    mask[c] = _mm256_set1_epi16(static_cast<short>(format.mask[c]));
    multiply[c] = _mm256_set1_epi16(static_cast<short>(step.multiply));
    add[c] = _mm256_set1_epi16(static_cast<short>(step.add));
    widen[c] = _mm_cvtsi32_si128(step.shift);
  }
  const __m256i pack =
      _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128, 0, 1, 2, 4,
                       5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  size_t i = 0;
  for (; width - i >= 18; i += 16) {
    __m256i p = Load32(source + 2 * i);
    __m256i v[3];
    for (int c = 0; c < 3; ++c) {
      __m256i raw = _mm256_and_si256(_mm256_srl_epi16(p, shift[c]), mask[c]);
      v[c] = _mm256_srl_epi16(_mm256_add_epi16(_mm256_mullo_epi16(raw, multiply[c]), add[c]),
                              widen[c]);
    }
    __m256i redGreen = _mm256_or_si256(v[0], _mm256_slli_epi16(v[1], 8));
    StoreGroups(target + 3 * i, _mm256_shuffle_epi8(_mm256_unpacklo_epi16(redGreen, v[2]), pack),
                _mm256_shuffle_epi8(_mm256_unpackhi_epi16(redGreen, v[2]), pack));
  }
  ConvertMasked2Ssse3(format, source + 2 * i, target + 3 * i, width - i);
}

#ifdef IMAGEFILES_AVX512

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

// 8-bit indices, 64 pixels a step, with 256-byte tables of each channel held in registers: a
// channel of 64 pixels is two two-table byte permutes (indices below and from 128) and a blend,
// and three permutes interleave the channels to 192 bytes of pixels.
IMAGEFILES_AVX512_FUNCTION void pixelops::ConvertIndexed8Vbmi(const PixelFormat& format,
                                                              const unsigned char* source,
                                                              unsigned char* target, size_t width) {
  const unsigned char* planes = format.planes.data;
  __m512i table[3][4];
  for (int c = 0; c < 3; ++c) {
    for (int q = 0; q < 4; ++q) table[c][q] = Load64(planes + 256 * c + 64 * q);
  }
  size_t i = 0;
  for (; width - i >= 64; i += 64) {
    __m512i indices = Load64(source + i);
    __mmask64 high = _mm512_movepi8_mask(indices);
    __m512i channel[3];
    for (int c = 0; c < 3; ++c) {
      __m512i low = _mm512_permutex2var_epi8(table[c][0], indices, table[c][1]);
      __m512i upper = _mm512_permutex2var_epi8(table[c][2], indices, table[c][3]);
      channel[c] = _mm512_mask_blend_epi8(high, low, upper);
    }
    for (int k = 0; k < 3; ++k) {
      __m512i redGreen = _mm512_permutex2var_epi8(
          channel[0], _mm512_load_si512(kPlaneOrder.redGreen[k]), channel[1]);
      __m512i out = _mm512_mask_permutexvar_epi8(
          redGreen, kPlaneOrder.blueMask[k], _mm512_load_si512(kPlaneOrder.blue[k]), channel[2]);
      _mm512_storeu_si512(target + 3 * i + 64 * k, out);
    }
  }
  ConvertIndexed<1>(format, source + i, target + 3 * i, width - i);
}

#endif  // IMAGEFILES_AVX512

#endif  // IMAGEFILES_X86_KERNELS

#endif  // IMAGEFILES_X86
