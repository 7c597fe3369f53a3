// SPDX-License-Identifier: Zlib
// Portable BMP code with a BITMAPINFOHEADER of its own, as such code copies it from the platform's
// headers, beside the library: it defines PIXELOPS_NO_BITMAPINFOHEADER, and ReadBmp fills a
// PixelopsBitmapInfoHeader (on Windows the same record as its own). own_bitmapinfoheader FILE
// writes a 3 x 2 BMP file and reads it back. Compiled as C and as C++.
#define PIXELOPS_NO_BITMAPINFOHEADER
#include <pixelops/imagefiles.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct tagBITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
} BITMAPINFOHEADER;

int main(int argc, char** argv) {
  unsigned char pixels[18];
  unsigned char* block;
  PixelopsBitmapInfoHeader info;
  BITMAPINFOHEADER own;
  int i;
  if (argc != 2) return 2;
  for (i = 0; i < 18; ++i) pixels[i] = (unsigned char)(i * 14);
  if (!WriteBmp(argv[1], 3, 2, pixels)) return 1;
  block = ReadBmp(argv[1], &info);
  if (block == NULL) return 1;
  memcpy(&own, &info, sizeof own);
  // Rows of 9 bytes padded to 12, red first again.
  if (own.biSize != 40 || own.biWidth != 3 || own.biHeight != 2 || own.biBitCount != 24 ||
      own.biSizeImage != 24 || block[0] != 0 || block[2] != 28 || block[12] != 126) {
    fprintf(stderr, "%s read back as %ld x %ld, %u bits\n", argv[1], (long)own.biWidth,
            (long)own.biHeight, (unsigned)own.biBitCount);
    free(block);
    return 1;
  }
  free(block);
  printf("%s read into a record of the program's own\n", argv[1]);
  return 0;
}
