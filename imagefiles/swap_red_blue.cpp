// SPDX-License-Identifier: Zlib
// SwapRedBlue: a portable byte loop, and on x86 a 48-byte SSE2 step (every x86-64 processor has
// SSE2), a 96-byte AVX2 step and a 192-byte AVX-512 step (x86_kernels.cpp), as far as the
// processor level goes (cpu_level.h). Each vector step covers whole groups and reads nothing
// outside the block; the loop finishes what is left.
#include "cpu_level.h"
#include "imagefiles.h"
#include "x86_kernels.h"

#include <cstdint>
#include <cstring>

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
