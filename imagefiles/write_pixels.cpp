// SPDX-License-Identifier: Zlib
// PixelopsWriteFile and PixelopsWriteMemory: BMP and Targa files from read-only pixels of any of
// the four channel orders, any row stride and either row order.
#include "imagefiles.h"

#include <cerrno>

int PixelopsWriteFile(const char* path, PixelopsFormat format, const PixelopsPixels* pixels,
                      unsigned options) {
  (void)path;
  (void)format;
  (void)pixels;
  (void)options;
  errno = ENOSYS;
  return ENOSYS;
}

int PixelopsWriteMemory(PixelopsFormat format, const PixelopsPixels* pixels, unsigned options,
                        void** bytes, size_t* length) {
  (void)format;
  (void)pixels;
  (void)options;
  if (bytes != nullptr) *bytes = nullptr;
  if (length != nullptr) *length = 0;
  errno = ENOSYS;
  return ENOSYS;
}
