// SPDX-License-Identifier: Zlib
// A Windows caller that includes <windows.h> itself, before or after the library's header
// (PIXELOPS_WINDOWS_FIRST), and reads a BMP file's info header into the platform's own
// BITMAPINFOHEADER. Compiled as C and as C++.
#ifdef PIXELOPS_WINDOWS_FIRST
#include <windows.h>
#endif
#include <imagefiles.h>
#ifndef PIXELOPS_WINDOWS_FIRST
#include <windows.h>
#endif

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  BITMAPINFOHEADER info;
  LPBITMAPINFOHEADER record = &info;
  unsigned char* pixels;
  if (argc != 2) return 2;
  pixels = ReadBmp(argv[1], record);
  if (pixels == NULL) return 1;
  printf("%ld x %ld, %u bits, %lu bytes\n", (long)info.biWidth, (long)info.biHeight,
         (unsigned)info.biBitCount, (unsigned long)info.biSizeImage);
  free(pixels);
  return 0;
}
