// SPDX-License-Identifier: Zlib
// SwapRedBlue: a portable byte loop, and on x86 a 48-byte SSE2 step (every x86-64 processor has
// SSE2), a 96-byte AVX2 step and a 192-byte AVX-512 step, as far as the processor level goes
// (cpu_level.h). Each vector step covers whole groups and reads nothing outside the block; the
// loop finishes what is left.
#include "cpu_level.h"
#include "imagefiles.h"

#include <cstdint>
#include <cstring>

#ifdef IMAGEFILES_X86
#include <immintrin.h>
#endif

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

// Exchanges bytes 0 and 2 of every whole group from `start` on.
void SwapGroupsPortable(unsigned char* block, size_t start, size_t length, size_t stride) {
  for (size_t i = start; stride <= length - i; i += stride) {
    unsigned char first = block[i];
    block[i] = block[i + 2];
    block[i + 2] = first;
  }
}

#ifdef IMAGEFILES_X86

// Byte p of a run of 3-byte groups takes byte p + 2 when p % 3 == 0, byte p - 2 when p % 3 == 2,
// and stays when p % 3 == 1. Masks for a 96-byte run; the 48-byte step uses the first half.
struct StrideThreeMasks {
  unsigned char keep[96];
  unsigned char fromNext[96];
  unsigned char fromPrevious[96];
};

constexpr StrideThreeMasks MakeStrideThreeMasks() {
  StrideThreeMasks masks = {};
  for (int p = 0; p < 96; ++p) {
    masks.keep[p] = p % 3 == 1 ? 0xFF : 0;
    masks.fromNext[p] = p % 3 == 0 ? 0xFF : 0;
    masks.fromPrevious[p] = p % 3 == 2 ? 0xFF : 0;
  }
  return masks;
}

alignas(32) constexpr StrideThreeMasks kStrideThreeMasks = MakeStrideThreeMasks();

// On blocks larger than the caches the exchange waits on memory; asking for the bytes a few
// kilobytes ahead keeps it close to memcpy speed. A prefetch never faults, even past the block.
const uintptr_t kPrefetchBytes = 4096;

inline void Prefetch(const unsigned char* p) {
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + kPrefetchBytes),
               _MM_HINT_T0);
}

inline __m128i LoadMask16(const unsigned char* mask) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask));
}

inline __m128i Load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i Select16(__m128i kept, __m128i next, __m128i previous, int vector) {
  const StrideThreeMasks& m = kStrideThreeMasks;
  return _mm_or_si128(_mm_or_si128(_mm_and_si128(kept, LoadMask16(m.keep + 16 * vector)),
                                   _mm_and_si128(next, LoadMask16(m.fromNext + 16 * vector))),
                      _mm_and_si128(previous, LoadMask16(m.fromPrevious + 16 * vector)));
}

// Stride 3, 48 bytes a step, SSE2 only. Returns where the byte loop takes over.
size_t SwapStrideThreeSse2(unsigned char* block, size_t start, size_t length) {
  size_t i = start;
  for (; length - i >= 48; i += 48) {
    unsigned char* p = block + i;
    Prefetch(p);
    __m128i v0 = Load16(p), v1 = Load16(p + 16), v2 = Load16(p + 32);
    // Shifted views of the run; none reaches outside bytes p .. p + 47.
    __m128i next0 = Load16(p + 2), next1 = Load16(p + 18), next2 = _mm_srli_si128(v2, 2);
    __m128i prev0 = _mm_slli_si128(v0, 2), prev1 = Load16(p + 14), prev2 = Load16(p + 30);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), Select16(v0, next0, prev0, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), Select16(v1, next1, prev1, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), Select16(v2, next2, prev2, 2));
  }
  return i;
}

// Stride 4: each 32-bit lane is one group, so a lane-wise shift does the exchange.
size_t SwapStrideFourSse2(unsigned char* block, size_t start, size_t length) {
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i third = _mm_set1_epi32(0xFF0000);
  size_t i = start;
  for (; length - i >= 16; i += 16) {
    __m128i v = Load16(block + i);
    __m128i r = _mm_or_si128(_mm_and_si128(v, keep),
                             _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                          _mm_and_si128(_mm_slli_epi32(v, 16), third)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), r);
  }
  return i;
}

#ifdef IMAGEFILES_X86_KERNELS
#define IMAGEFILES_AVX2_FUNCTION __attribute__((target("avx2")))

IMAGEFILES_AVX2_FUNCTION inline __m256i Load32(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

IMAGEFILES_AVX2_FUNCTION inline __m256i Select32(__m256i kept, __m256i next, __m256i previous,
                                                 int vector) {
  const StrideThreeMasks& m = kStrideThreeMasks;
  return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(kept, Load32(m.keep + 32 * vector)),
                                         _mm256_and_si256(next, Load32(m.fromNext + 32 * vector))),
                         _mm256_and_si256(previous, Load32(m.fromPrevious + 32 * vector)));
}

// Stride 3, 96 bytes a step.
IMAGEFILES_AVX2_FUNCTION size_t SwapStrideThreeAvx2(unsigned char* block, size_t start,
                                                    size_t length) {
  size_t i = start;
  for (; length - i >= 96; i += 96) {
    unsigned char* p = block + i;
    _mm_prefetch(reinterpret_cast<const char*>(p + 8192), _MM_HINT_T0);
    __m256i v0 = Load32(p), v1 = Load32(p + 32), v2 = Load32(p + 64);
    __m256i next0 = Load32(p + 2), next1 = Load32(p + 34);
    __m256i prev1 = Load32(p + 30), prev2 = Load32(p + 62);
    // The two views that would reach outside the run are shifted in registers instead.
    __m256i next2 = _mm256_alignr_epi8(_mm256_permute2x128_si256(v2, v2, 0x81), v2, 2);
    __m256i prev0 = _mm256_alignr_epi8(v0, _mm256_permute2x128_si256(v0, v0, 0x08), 14);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), Select32(v0, next0, prev0, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), Select32(v1, next1, prev1, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64), Select32(v2, next2, prev2, 2));
  }
  return i;
}

#ifdef IMAGEFILES_AVX512
#define IMAGEFILES_AVX512_FUNCTION __attribute__((target("avx512f,avx512bw,avx512vbmi")))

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
      int from = p % 3 == 0 ? p + 2 : p % 3 == 2 ? p - 2 : p;
      permutes.index[k][j] = static_cast<unsigned char>(from - kStrideThreeLoads[k]);
    }
  }
  return permutes;
}

alignas(64) constexpr StrideThreePermutes kStrideThreePermutes = MakeStrideThreePermutes();

IMAGEFILES_AVX512_FUNCTION inline __m512i Load64(const unsigned char* p) {
  return _mm512_loadu_si512(p);
}

// Stride 3, 192 bytes a step. Each step reads 254 bytes, all before it writes any, and the next
// step starts past what this one wrote, so the exchange stays in place.
IMAGEFILES_AVX512_FUNCTION size_t SwapStrideThreeAvx512(unsigned char* block, size_t start,
                                                        size_t length) {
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

// Above this the exchange waits on memory, where the AVX2 step with its prefetch runs faster.
const size_t kAvx512MaxLength = size_t{2} << 20;
#endif  // IMAGEFILES_AVX512
#endif  // IMAGEFILES_X86_KERNELS

#endif  // IMAGEFILES_X86

}  // namespace

void SwapRedBlue(unsigned char* block, size_t length, size_t stride) {
  if (stride < 3 || block == nullptr) return;
  size_t done = 0;
#ifdef IMAGEFILES_X86
  const int level = GetCpuLevel();
  if (stride == 3 && level >= kCpuSse2) {
#ifdef IMAGEFILES_AVX512
    if (length >= 256 && length <= kAvx512MaxLength && level >= kCpuAvx512) {
      done = SwapStrideThreeAvx512(block, done, length);
    }
#endif
#ifdef IMAGEFILES_X86_KERNELS
    if (length - done >= 96 && level >= kCpuAvx2) done = SwapStrideThreeAvx2(block, done, length);
#endif
    done = SwapStrideThreeSse2(block, done, length);
  } else if (stride == 4 && level >= kCpuSse2) {
    done = SwapStrideFourSse2(block, done, length);
  }
#endif
  SwapGroupsPortable(block, done, length, stride);
}
