// SPDX-License-Identifier: Zlib
#include "fuzz_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imagefiles.h"

namespace {

int g_inputFd = -1;
char g_inputName[64];

}  // namespace

const char* PutInputInFile(const uint8_t* data, size_t size) {
  if (g_inputFd < 0) {
    g_inputFd = memfd_create("fuzz-input", 0);
    if (g_inputFd < 0) abort();
    snprintf(g_inputName, sizeof g_inputName, "/proc/self/fd/%d", g_inputFd);
  }
  if (ftruncate(g_inputFd, 0) != 0) abort();
  size_t done = 0;
  while (done < size) {
    ssize_t wrote = pwrite(g_inputFd, data + done, size - done, static_cast<off_t>(done));
    if (wrote <= 0) abort();
    done += static_cast<size_t>(wrote);
  }
  return g_inputName;
}

void TouchBytes(const unsigned char* block, uint64_t length) {
  volatile unsigned char sink = 0;
  for (uint64_t i = 0; i < length; ++i) sink = sink ^ block[i];
}

void CheckDecoded(int status, const DecodedImage& image, size_t size) {
  if (status != kDecodeOk) {
    if (image.pixels != nullptr || image.width != 0 || image.height != 0) abort();
    if (GetDecodeStatusText(status) == nullptr) abort();
    return;
  }
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) abort();
  uint64_t pixels = uint64_t(image.width) * uint64_t(image.height);
  if (pixels > 128 * uint64_t{size}) abort();
  TouchBytes(image.pixels, pixels * 3);
  free(image.pixels);
}

void FuzzDecode(int (*decode)(const char* path, DecodedImage* image), const char* path,
                size_t size) {
  DecodedImage image;
  memset(&image, 0xA5, sizeof image);
  int status = decode(path, &image);
  CheckDecoded(status, image, size);
}
