// Fuzzes ReadTga. A returned block must hold width x height pixels of bitsPerPixel / 8 bytes,
// all of them from the file.
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "imagefiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TgaImage image;
  memset(&image, 0xA5, sizeof image);
  if (!ReadTga(PutInputInFile(data, size), &image)) return 0;
  if (image.pixels == nullptr || image.width < 0 || image.height < 0) abort();
  if (image.imageType != 2 && image.imageType != 3) abort();
  uint64_t length = uint64_t(image.width) * uint64_t(image.height) * (image.bitsPerPixel >> 3);
  if (length > size) abort();
  TouchBytes(image.pixels, length);
  free(image.pixels);
  return 0;
}
