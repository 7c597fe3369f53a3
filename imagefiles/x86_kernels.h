// SPDX-License-Identifier: Zlib
// Internal to imagefiles: the x86 vector kernels (x86_kernels.cpp), SwapRedBlue's steps and the
// row converters', each declared with the instruction set it is compiled for. SwapRedBlue and the
// formats' set-up (pixel_formats.cpp) choose them by the processor level (cpu_level.h).
#pragma once

#include <cstddef>

#include "cpu_level.h"
#include "decode_rows.h"

#ifdef IMAGEFILES_X86_KERNELS
#define IMAGEFILES_SSSE3_FUNCTION __attribute__((target("ssse3")))
#define IMAGEFILES_AVX2_FUNCTION __attribute__((target("avx2")))
#ifdef IMAGEFILES_AVX512
#define IMAGEFILES_AVX512_FUNCTION __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#endif
#endif

namespace pixelops {

#ifdef IMAGEFILES_X86

// SwapRedBlue's steps: each exchanges bytes 0 and 2 of the whole steps' worth of groups from
// `start` on, reads nothing outside the block, and returns where the byte loop takes over.
// SSE2: stride 3, 48 bytes a step, and stride 4, 16 bytes a step.
size_t SwapStrideThreeSse2(unsigned char* block, size_t start, size_t length);
size_t SwapStrideFourSse2(unsigned char* block, size_t start, size_t length);

// The row converters' kernels, RowConverters for the formats the set-up gives them.
using ConvertRowFunction = void(const PixelFormat& format, const unsigned char* source,
                                unsigned char* target, size_t width);

// SSE2: grey (1-byte pixels; 2-byte ones with an unused second byte, or alpha there) to 4-byte
// pixels and to 3-byte ones; 16-bit and 32-bit masked pixels to both; 8-bit indices to 4-byte
// pixels.
ConvertRowFunction ConvertGreyRgbaSse2;
ConvertRowFunction ConvertGrey2RgbaSse2;
ConvertRowFunction ConvertGreyAlphaRgbaSse2;
ConvertRowFunction ConvertGreySse2;
ConvertRowFunction ConvertGrey2Sse2;
ConvertRowFunction ConvertMasked2RgbaSse2;
ConvertRowFunction ConvertMasked2Sse2;
ConvertRowFunction ConvertMasked4RgbaSse2;
ConvertRowFunction ConvertMasked4Sse2;
ConvertRowFunction ConvertIndexed8RgbaSse2;
// Blue, green, red pixels to red, green, blue ones in one pass, with SwapRedBlue's SSE2 step;
// to 4-byte pixels; and blue, green, red with an unused byte after them to 4- and to 3-byte
// pixels.
ConvertRowFunction ConvertBgrSse2;
ConvertRowFunction ConvertBgrRgbaSse2;
ConvertRowFunction ConvertBgrxRgbaSse2;
ConvertRowFunction ConvertBgrxSse2;
// 4-byte byte kinds of any other order to 3-byte pixels, and without alpha to 4-byte ones.
ConvertRowFunction ConvertBytes4RgbaSse2;
ConvertRowFunction ConvertBytes4Sse2;

#ifdef IMAGEFILES_X86_KERNELS
// Stride 3, 96 bytes a step.
IMAGEFILES_AVX2_FUNCTION size_t SwapStrideThreeAvx2(unsigned char* block, size_t start,
                                                    size_t length);
#ifdef IMAGEFILES_AVX512
// Stride 3, 192 bytes a step, for blocks of 256 bytes to kAvx512MaxLength.
IMAGEFILES_AVX512_FUNCTION size_t SwapStrideThreeAvx512(unsigned char* block, size_t start,
                                                        size_t length);

// Above this the exchange waits on memory, where the AVX2 step with its prefetch runs faster.
const size_t kAvx512MaxLength = size_t{2} << 20;
#endif  // IMAGEFILES_AVX512

// SSSE3: 4-byte byte kinds to 3-byte pixels, 4- and 3-byte ones to 4-byte pixels (by a shuffle of
// format.order), 16-bit masked pixels to 3-byte ones.
IMAGEFILES_SSSE3_FUNCTION ConvertRowFunction ConvertBytes4Ssse3;
IMAGEFILES_SSSE3_FUNCTION ConvertRowFunction ConvertBytes4RgbaSsse3;
IMAGEFILES_SSSE3_FUNCTION ConvertRowFunction ConvertBytes3RgbaSsse3;
IMAGEFILES_SSSE3_FUNCTION ConvertRowFunction ConvertMasked2Ssse3;
// Grey of 1- and 2-byte pixels and 32-bit masked pixels to 3-byte ones.
IMAGEFILES_SSSE3_FUNCTION ConvertRowFunction ConvertGreySsse3;
IMAGEFILES_SSSE3_FUNCTION ConvertRowFunction ConvertGrey2Ssse3;
IMAGEFILES_SSSE3_FUNCTION ConvertRowFunction ConvertMasked4Ssse3;
// 4-bit indices to 3- and 4-byte pixels, by table shuffles of each channel.
IMAGEFILES_SSSE3_FUNCTION ConvertRowFunction ConvertIndexed4Ssse3;
IMAGEFILES_SSSE3_FUNCTION ConvertRowFunction ConvertIndexed4RgbaSsse3;

// AVX2: the same as the SSSE3 ones, twice as wide (3-byte byte kinds from two 16-byte loads, as
// their pixels would straddle the 16-byte halves that an AVX2 shuffle works within); grey to
// 3-byte pixels (from 1- and 2-byte pixels) and to 4-byte ones (from 1-byte pixels); 16- and
// 32-bit masked pixels to 4-byte ones.
IMAGEFILES_AVX2_FUNCTION ConvertRowFunction ConvertBytes4Avx2;
IMAGEFILES_AVX2_FUNCTION ConvertRowFunction ConvertBytes4RgbaAvx2;
IMAGEFILES_AVX2_FUNCTION ConvertRowFunction ConvertMasked2Avx2;
IMAGEFILES_AVX2_FUNCTION ConvertRowFunction ConvertGreyAvx2;
IMAGEFILES_AVX2_FUNCTION ConvertRowFunction ConvertGrey2Avx2;
IMAGEFILES_AVX2_FUNCTION ConvertRowFunction ConvertGreyRgbaAvx2;
IMAGEFILES_AVX2_FUNCTION ConvertRowFunction ConvertMasked2RgbaAvx2;
IMAGEFILES_AVX2_FUNCTION ConvertRowFunction ConvertMasked4RgbaAvx2;
IMAGEFILES_AVX2_FUNCTION ConvertRowFunction ConvertMasked4Avx2;
IMAGEFILES_AVX2_FUNCTION ConvertRowFunction ConvertBytes3RgbaAvx2;
// Blue, green, red pixels to red, green, blue ones in one pass, with SwapRedBlue's AVX2 step.
IMAGEFILES_AVX2_FUNCTION ConvertRowFunction ConvertBgrAvx2;
// 4-bit indices to 3- and 4-byte pixels, by permutes of the palette entries.
IMAGEFILES_AVX2_FUNCTION ConvertRowFunction ConvertIndexed4Avx2;
IMAGEFILES_AVX2_FUNCTION ConvertRowFunction ConvertIndexed4RgbaAvx2;

#ifdef IMAGEFILES_AVX512
// AVX-512 with VBMI: 8-bit indices to 3-byte and to 4-byte pixels, from format.planes (the red,
// green, blue and, for 4-byte pixels, alpha of each index); byte kinds of 1 to 4 bytes to both,
// by byte permutes from format.bytePermutes (SetBytePermutes); 16- and 32-bit masked pixels and
// 4-bit indices to both. Each works 64 pixels a step, the row's last ones in a step on copies
// (from 4-byte pixels, in masked steps of up to 16), and a few pixels (a run-length packet's)
// through the portable loops. 32-bit masked pixels whose colours keep 8 bits are placed by a
// multishift.
IMAGEFILES_AVX512_FUNCTION ConvertRowFunction ConvertIndexed8Vbmi;
IMAGEFILES_AVX512_FUNCTION ConvertRowFunction ConvertIndexed8RgbaVbmi;
IMAGEFILES_AVX512_FUNCTION ConvertRowFunction ConvertBytes1Avx512;
IMAGEFILES_AVX512_FUNCTION ConvertRowFunction ConvertBytes2Avx512;
IMAGEFILES_AVX512_FUNCTION ConvertRowFunction ConvertBytes3Avx512;
IMAGEFILES_AVX512_FUNCTION ConvertRowFunction ConvertBytes4Avx512;
IMAGEFILES_AVX512_FUNCTION ConvertRowFunction ConvertBytes1RgbaAvx512;
IMAGEFILES_AVX512_FUNCTION ConvertRowFunction ConvertBytes2RgbaAvx512;
IMAGEFILES_AVX512_FUNCTION ConvertRowFunction ConvertBytes3RgbaAvx512;
IMAGEFILES_AVX512_FUNCTION ConvertRowFunction ConvertBytes4RgbaAvx512;
IMAGEFILES_AVX512_FUNCTION ConvertRowFunction ConvertMasked2Avx512;
IMAGEFILES_AVX512_FUNCTION ConvertRowFunction ConvertMasked2RgbaAvx512;
IMAGEFILES_AVX512_FUNCTION ConvertRowFunction ConvertMasked4Avx512;
IMAGEFILES_AVX512_FUNCTION ConvertRowFunction ConvertMasked4RgbaAvx512;
IMAGEFILES_AVX512_FUNCTION ConvertRowFunction ConvertIndexed4Avx512;
IMAGEFILES_AVX512_FUNCTION ConvertRowFunction ConvertIndexed4RgbaAvx512;

// The byte permutes of a byte kind of `bytes` bytes a pixel, its offsets and outBytes set.
void SetBytePermutes(PixelFormat* format, unsigned bytes);
#endif  // IMAGEFILES_AVX512
#endif  // IMAGEFILES_X86_KERNELS

#endif  // IMAGEFILES_X86

}  // namespace pixelops
