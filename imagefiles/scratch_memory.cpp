// SPDX-License-Identifier: Zlib
// The library's memory (scratch_memory.h): malloc and calloc, with a failure that tests can set.
#include "scratch_memory.h"

#include <atomic>
#include <cerrno>
#include <cstring>

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

// Allocations still to come before the one a test made fail; -1 for none. An int, which every
// processor updates without a lock.
std::atomic<int> g_allocationsBeforeFailure{-1};

// Whether a test has made this allocation the one that fails.
bool IsFailureDue() {
  int left = g_allocationsBeforeFailure.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (g_allocationsBeforeFailure.compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}

}  // namespace

void* pixelops::AllocateMemory(size_t length, bool zeroed) {
  if (IsFailureDue()) {
    errno = ENOMEM;
    return nullptr;
  }
  if (length == 0) length = 1;
  void* block = zeroed ? calloc(1, length) : malloc(length);
  // Not every C library sets errno on a failed allocation.
  if (block == nullptr) errno = ENOMEM;
  return block;
}

int pixelops::SetFailingAllocation(int count) {
  return g_allocationsBeforeFailure.exchange(count < 0 ? -1 : count);
}

int pixelops::JoinText(Scratch<char>* text, const char* first, size_t firstLength,
                       const char* second, size_t secondLength) {
  if (firstLength >= SIZE_MAX - secondLength) {
    errno = ENOMEM;
    return 0;
  }
  if (!AllocateScratch(text, firstLength + secondLength + 1)) return 0;
  memcpy(text->data, first, firstLength);
  memcpy(text->data + firstLength, second, secondLength);
  text->data[firstLength + secondLength] = '\0';
  return 1;
}
