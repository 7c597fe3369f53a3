// SPDX-License-Identifier: Zlib
// Writes a small picture with the image file library and reads it back, through the header's
// name of version 1.0. Members named like the macros of the Windows headers (near, min, max) must
// still compile beside it.
#include <imagefiles.h>

#ifdef _WIN32
// The fields of BITMAPINFOHEADER come from the platform's header.
#define NOMINMAX
#include <windows.h>
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef _WIN32
// The record by its tag, as 1.0's C++ callers could name it (in 1.0 it was a struct of that name).
static bool IsTrueColour(const struct BITMAPINFOHEADER& info) { return info.biBitCount == 24; }
#endif

struct Range {
  int min;
  int max;
};

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Range range = {0, 255};
  unsigned char pixels[4 * 2 * 3];
  for (int i = 0; i < static_cast<int>(sizeof pixels); ++i) {
    pixels[i] = static_cast<unsigned char>(range.min + i * 10 % range.max);
  }
  unsigned char expected[sizeof pixels];
  memcpy(expected, pixels, sizeof pixels);
  if (!WriteBmp(argv[1], 4, 2, pixels)) {
    fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  BITMAPINFOHEADER info;
  unsigned char* read = ReadBmp(argv[1], &info);
#ifndef _WIN32
  if (read && !IsTrueColour(info)) {
    fprintf(stderr, "%s read back with %u bits a pixel\n", argv[1], unsigned{info.biBitCount});
    free(read);
    return 1;
  }
#endif
  if (!read || info.biWidth != 4 || info.biHeight != 2 || memcmp(read, expected, sizeof pixels)) {
    fprintf(stderr, "%s did not read back as written\n", argv[1]);
    free(read);
    return 1;
  }
  free(read);
  printf("round trip through %s: ok\n", argv[1]);
  return 0;
}
