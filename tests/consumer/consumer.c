// SPDX-License-Identifier: Zlib
// The image file library from C: consumer_c A B decodes the BMP or Targa files A and B (told by
// their endings) and says whether they hold the same picture; a file that is not there must be
// refused with its own status.
#include <pixelops/imagefiles.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int Decode(const char* path, DecodedImage* image) {
  size_t length = strlen(path);
  int tga = length >= 4 && strcmp(path + length - 4, ".tga") == 0;
  int status = tga ? DecodeTga(path, image) : DecodeBmp(path, image);
  if (status != kDecodeOk) fprintf(stderr, "%s: %s\n", path, GetDecodeStatusText(status));
  return status == kDecodeOk;
}

int main(int argc, char** argv) {
  DecodedImage a, b, missing;
  int same;
  if (argc != 3) return 2;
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
  free(a.pixels);
  free(b.pixels);
  if (!same) {
    fprintf(stderr, "%s and %s differ\n", argv[1], argv[2]);
    return 1;
  }
  printf("%s and %s hold the same picture\n", argv[1], argv[2]);
  return 0;
}
