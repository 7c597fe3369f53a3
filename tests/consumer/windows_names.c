// SPDX-License-Identifier: Zlib
// The library's header on Windows beside user code that uses names <windows.h> defines as
// macros: with the header alone they stay the user's. Compiled as C and as C++.
#include <pixelops/imagefiles.h>

#include <stdlib.h>

struct Settings {
  int ERROR;
  int near;
  int far;
  int DELETE;
  int OPAQUE;
  int IN;
  int OUT;
  int min;
  int max;
};

static int min(int a, int b) { return a < b ? a : b; }
static int max(int a, int b) { return a > b ? a : b; }

int main(void) {
  struct Settings settings = {0, 1, 2, 3, 255, 5, 6, 7, 8};
  const char* IN = "in.bmp";
  const char* OUT = "out.tga";
  DecodedImage image;
  int ERROR = DecodeBmp(IN, &image);
  int OPAQUE = settings.OPAQUE;
  if (ERROR != kDecodeOk) return min(ERROR, settings.max);
  if (image.width <= 32767 && image.height <= 32767) {
    settings.DELETE = WriteTga(OUT, (int16_t)image.width, (int16_t)image.height, image.pixels);
  }
  free(image.pixels);
  return max(settings.near + settings.far + settings.IN + settings.OUT, OPAQUE) - settings.DELETE;
}
