// SPDX-License-Identifier: Zlib
// The processor level: the one place that asks the processor what it has. GCC and Clang ask
// through __builtin_cpu_supports, which also checks that the system saves the wide registers;
// other compilers get SSE2 on x86-64, where every processor has it, and the portable loops
// elsewhere.
#include "cpu_level.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

const char* const kLevelNames[] = {"scalar", "sse2", "ssse3", "avx2", "avx512"};
const int kLevelCount = 5;

// The level set for tests, or -1.
std::atomic<int> g_forcedLevel{-1};

int DetectCpuLevel() {
  int level = kCpuScalar;
#if defined(IMAGEFILES_X86_KERNELS)
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("sse2")) return level;
  level = kCpuSse2;
  if (!__builtin_cpu_supports("ssse3")) return level;
  level = kCpuSsse3;
  if (!__builtin_cpu_supports("avx2")) return level;
  level = kCpuAvx2;
#if defined(IMAGEFILES_AVX512)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vbmi")) {
    level = kCpuAvx512;
  }
#endif
#elif defined(IMAGEFILES_X86) && (defined(__x86_64__) || defined(_M_X64))
  level = kCpuSse2;
#endif
  return level;
}

// The cap PIXELOPS_CPU_LEVEL gives: the highest level when unset or unknown.
int ReadLevelCap() {
  const char* value = getenv("PIXELOPS_CPU_LEVEL");
  if (value != nullptr) {
    for (int level = 0; level < kLevelCount; ++level) {
      if (strcmp(value, kLevelNames[level]) == 0) return level;
    }
  }
  return kCpuAvx512;
}

}  // namespace

int pixelops::GetSupportedCpuLevel() {
  static const int kSupported = DetectCpuLevel();
  return kSupported;
}

int pixelops::GetCpuLevel() {
  int forced = g_forcedLevel.load(std::memory_order_relaxed);
  if (forced >= 0) return forced;
  static const int kLevel = [] {
    int cap = ReadLevelCap();
    int supported = GetSupportedCpuLevel();
    return cap < supported ? cap : supported;
  }();
  return kLevel;
}

int pixelops::SetCpuLevel(int level) {
  int supported = GetSupportedCpuLevel();
  g_forcedLevel.store(level < 0           ? -1
                      : level < supported ? level
                                          : supported,
                      std::memory_order_relaxed);
  return GetCpuLevel();
}

const char* pixelops::GetCpuLevelName(int level) {
  return level >= 0 && level < kLevelCount ? kLevelNames[level] : "unknown";
}
