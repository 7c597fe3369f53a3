// SPDX-License-Identifier: Zlib
// Internal to imagefiles: which vector kernels run. One level for the whole library, from what
// the compiler can build and what the processor and the system support, capped by the variable
// PIXELOPS_CPU_LEVEL; every kernel choice asks GetCpuLevel.
#pragma once

// The kernels this build compiles. SSE2 needs no compiler support beyond the intrinsics (it is in
// every x86-64 processor); the others are compiled through GCC's and Clang's target attributes,
// so MSVC builds the SSE2 steps alone. No AVX-512 on Windows: GCC there cannot realign the stack
// for a 64-byte register it may spill.
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#define IMAGEFILES_X86 1
#if defined(__GNUC__)
#define IMAGEFILES_X86_KERNELS 1
#if !defined(_WIN32)
#define IMAGEFILES_AVX512 1
#endif
#endif
#endif

namespace pixelops {

// Each level includes the ones below it.
enum CpuLevel {
  kCpuScalar = 0,  // the portable loops only
  kCpuSse2 = 1,
  kCpuSsse3 = 2,
  kCpuAvx2 = 3,
  kCpuAvx512 = 4,  // AVX-512 F, BW and VBMI
};

// The level the kernels use: the highest this build and this processor have, capped by
// PIXELOPS_CPU_LEVEL (scalar, sse2, ssse3, avx2 or avx512; anything else caps nothing). Worked out
// on the first call, the variable read then.
int GetCpuLevel();

// The highest level this build and this processor have, whatever the variable says.
int GetSupportedCpuLevel();

// For tests: makes `level` (capped at GetSupportedCpuLevel) the level the kernels use from now
// on, or with -1 goes back to GetCpuLevel's own. Formats set up before keep their kernels.
// Returns the level now in force.
int SetCpuLevel(int level);

// "scalar", "sse2", "ssse3", "avx2" or "avx512".
const char* GetCpuLevelName(int level);

}  // namespace pixelops
