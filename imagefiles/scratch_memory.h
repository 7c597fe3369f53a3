// SPDX-License-Identifier: Zlib
// Internal to imagefiles: the library's memory. Every block it allocates, its results and its
// scratch alike, comes from AllocateMemory, which gives null when the memory can't be had; no
// container or string whose allocation throws is used, so that no exception can reach a caller
// of the C functions, and every call gives its own failure instead (kDecodeNoMemory, or 0 or
// null with errno ENOMEM).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

namespace pixelops {

// `length` bytes (at least 1) from malloc, or from calloc when `zeroed`; null, with errno ENOMEM,
// when they can't be had.
void* AllocateMemory(size_t length, bool zeroed = false);

// For tests: makes the allocation `count` allocations from now fail (0: the next one), once, and
// -1 none. Returns what was left of the setting it replaces: -1 once its failure has come (or
// with none set), else how many allocations were still to come before it.
int SetFailingAllocation(int count);

// `size` elements from AllocateMemory, released with their holder: what the library has in place
// of a container. Elements are plain bytes and numbers; a move hands the block on.
template <typename T>
struct Scratch {
  static_assert(std::is_trivially_copyable<T>::value, "scratch holds plain values");
  T* data = nullptr;
  size_t size = 0;

  Scratch() = default;
  Scratch(Scratch&& other) noexcept : data(other.data), size(other.size) {
    other.data = nullptr;
    other.size = 0;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  Scratch& operator=(Scratch&&) = delete;
  ~Scratch() { free(data); }
};

// Gives `block` `count` elements in place of any it held, zeroed when asked. 1 on success; 0,
// with the block empty and errno ENOMEM, when the memory can't be had.
template <typename T>
int AllocateScratch(Scratch<T>* block, size_t count, bool zeroed = false) {
  free(block->data);
  block->data = nullptr;
  block->size = 0;
  if (count > SIZE_MAX / sizeof(T)) {
    errno = ENOMEM;
    return 0;
  }
  block->data = static_cast<T*>(AllocateMemory(count * sizeof(T), zeroed));
  if (block->data == nullptr) return 0;
  block->size = count;
  return 1;
}

// Makes `text` the `firstLength` bytes at `first` followed by the `secondLength` bytes at
// `second`, and a terminating NUL; neither lies in `text`'s own block. 1 on success; 0, with errno
// ENOMEM, when memory can't be had.
int JoinText(Scratch<char>* text, const char* first, size_t firstLength, const char* second = "",
             size_t secondLength = 0);

}  // namespace pixelops
