// SPDX-License-Identifier: Zlib
// Fuzzes ReadTga and DecodeTga. A block from ReadTga must hold width x height pixels of
// bitsPerPixel / 8 bytes, all of them from the file. Pictures from DecodeTga, by path and from
// memory, RGB and RGBA, and with the format told from the bytes, must be width x height pixels,
// no more than the file's bytes can describe, alike from either source; every failure must leave
// no picture (FuzzDecode).
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "imagefiles.h"

namespace {

void FuzzReadTga(const char* path, size_t size) {
  TgaImage image;
  memset(&image, 0xA5, sizeof image);
  if (!ReadTga(path, &image)) return;
  if (image.pixels == nullptr || image.width < 0 || image.height < 0) abort();
  if (image.imageType != 2 && image.imageType != 3) abort();
  uint64_t length = uint64_t(image.width) * uint64_t(image.height) * (image.bitsPerPixel >> 3);
  if (length > size) abort();
  TouchBytes(image.pixels, length);
  free(image.pixels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = PutInputInFile(data, size);
  FuzzReadTga(path, size);
  FuzzDecode(kDecodeOnlyTga, path, data, size);
  return 0;
}
