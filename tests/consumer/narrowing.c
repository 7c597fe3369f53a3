// SPDX-License-Identifier: Zlib
// WriteTga's sizes are 16-bit: a C caller's larger value narrows in the call, which the compiler
// must say. Compiled by narrowing_test.sh with one of the three cases defined.
#include <pixelops/imagefiles.h>

int WriteCapture(unsigned char* pixels, int width);

int WriteCapture(unsigned char* pixels, int width) {
#if defined(PIXELOPS_SIZES_FIT)
  (void)width;
  return WriteTga("capture.tga", 800, 600, pixels);
#elif defined(PIXELOPS_CONSTANT)
  (void)width;
  return WriteTga("capture.tga", 65538, 1, pixels);  // a warning by default
#else
  return WriteTga("capture.tga", width, 1, pixels);  // a warning with -Wconversion
#endif
}
