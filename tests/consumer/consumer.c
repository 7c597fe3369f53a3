// SPDX-License-Identifier: Zlib
// The image file library from C: consumer_c A B decodes the BMP or Targa files A and B (told by
// their endings) and says whether they hold the same picture; a file that is not there must be
// refused with its own status. A's picture must come back the same through PixelopsWriteMemory.
#include <pixelops/imagefiles.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Writes the picture to a Targa file in memory with PixelopsWriteMemory, top row first, and
// decodes it again: the same picture, and the caller's pixels left as they were.
static int RoundTrip(const DecodedImage* image) {
  size_t rowBytes = (size_t)image->width * 3, size = rowBytes * (size_t)image->height;
  unsigned char* flipped = (unsigned char*)malloc(size ? size : 1);
  PixelopsPixels pixels;
  void* bytes = NULL;
  size_t length = 0;
  DecodedImage back;
  int y, same;
  if (flipped == NULL) return 0;
  for (y = 0; y < image->height; ++y) {
    memcpy(flipped + rowBytes * (size_t)(image->height - 1 - y),
           image->pixels + rowBytes * (size_t)y, rowBytes);
  }
  pixels.pixels = flipped;
  pixels.width = image->width;
  pixels.height = image->height;
  pixels.stride = 0;
  pixels.layout = kPixelopsRgb | kPixelopsTopFirst;
  if (PixelopsWriteMemory(kPixelopsTga, &pixels, kPixelopsWriteRle, &bytes, &length) != 0) {
    free(flipped);
    return 0;
  }
  same = DecodeImageMemory(bytes, length, 0, &back) == kDecodeOk && back.width == image->width &&
         back.height == image->height && memcmp(back.pixels, image->pixels, size) == 0 &&
         memcmp(flipped, image->pixels + rowBytes * (size_t)(image->height - 1), rowBytes) == 0;
  free(back.pixels);
  free(bytes);
  free(flipped);
  return same;
}

static int Decode(const char* path, DecodedImage* image) {
  size_t length = strlen(path);
  int tga = length >= 4 && strcmp(path + length - 4, ".tga") == 0;
  int status = tga ? DecodeTga(path, image) : DecodeBmp(path, image);
  if (status != kDecodeOk) fprintf(stderr, "%s: %s\n", path, GetDecodeStatusText(status));
  return status == kDecodeOk;
}

// WriteTga's sizes are 16-bit: from C, a wider one is refused, not narrowed (65538 would be 2).
static int RefusesWideTarga(void) {
  unsigned char pixels[6] = {0};
  int wide = 65538;
  FILE* written;
  errno = 0;
  if (WriteTga("narrowed.tga", wide, 1, pixels) != 0 || errno != EINVAL) return 0;
  written = fopen("narrowed.tga", "rb");
  if (written != NULL) fclose(written);
  return written == NULL;
}

int main(int argc, char** argv) {
  DecodedImage a, b, missing;
  int same;
  if (argc != 3) return 2;
  if (!RefusesWideTarga()) {
    fprintf(stderr, "WriteTga narrowed a width of 65538 and wrote a file\n");
    return 1;
  }
  if (DecodeBmp("no such file.bmp", &missing) != kDecodeMissing || missing.pixels != NULL) {
    fprintf(stderr, "a missing file was not refused as missing\n");
    return 1;
  }
  if (!Decode(argv[1], &a)) return 1;
  if (!Decode(argv[2], &b)) {
    free(a.pixels);
    return 1;
  }
  same = a.width == b.width && a.height == b.height && a.width > 0 &&
         memcmp(a.pixels, b.pixels, (size_t)a.width * (size_t)a.height * 3) == 0;
  if (same && !RoundTrip(&a)) {
    fprintf(stderr, "%s does not come back the same from PixelopsWriteMemory\n", argv[1]);
    same = 0;
  }
  free(a.pixels);
  free(b.pixels);
  if (!same) {
    fprintf(stderr, "%s and %s differ\n", argv[1], argv[2]);
    return 1;
  }
  printf("%s and %s hold the same picture\n", argv[1], argv[2]);
  return 0;
}
