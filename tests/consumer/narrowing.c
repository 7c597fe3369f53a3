// SPDX-License-Identifier: Zlib
// WriteTga's sizes are 16-bit; from C it takes any integer and refuses one that does not fit, so
// that no size narrows in the call. Compiled by narrowing_test.sh with one of the cases defined;
// consumer.c checks the refusal itself.
#include <pixelops/imagefiles.h>

#include <stddef.h>

int WriteCapture(unsigned char* pixels, int width);

int WriteCapture(unsigned char* pixels, int width) {
#if defined(PIXELOPS_SIZES_FIT)
  (void)width;
  return WriteTga("capture.tga", 800, 600, pixels);
#elif defined(PIXELOPS_CONSTANT)
  (void)width;
  return WriteTga("capture.tga", 65538, 1, pixels);
#elif defined(PIXELOPS_ADDRESS)
  // The function itself is still there under its name, for a pointer to it.
  int (*write)(const char*, int16_t, int16_t, unsigned char*) = &WriteTga;
  (void)pixels;
  (void)width;
  return write != NULL;
#else
  return WriteTga("capture.tga", width, 1, pixels);
#endif
}
