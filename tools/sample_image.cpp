// SPDX-License-Identifier: Zlib
// Writes the sample image that the image programs show: sample_image PATH (.bmp or .tga).
// A colour ramp on blue with a red letter F, which shows at once whether an image came out
// flipped, mirrored or with red and blue exchanged.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "imagefiles.h"

namespace {

const int kWidth = 320;
const int kHeight = 200;

// Whether (x, y), counted from the lower left, lies on the letter F.
bool OnLetter(int x, int y) {
  bool stem = x >= 40 && x < 80 && y >= 30 && y < 170;
  bool top = x >= 40 && x < 200 && y >= 130 && y < 170;
  bool middle = x >= 40 && x < 160 && y >= 85 && y < 115;
  return stem || top || middle;
}

const char kUsage[] = "usage: sample_image PATH.bmp|PATH.tga\n";

bool EndsWith(const char* text, const char* end) {
  size_t length = strlen(text), endLength = strlen(end);
  return length >= endLength && strcmp(text + length - endLength, end) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    printf("Writes the sample image that the image programs show: a red F on a colour ramp.\n%s",
           kUsage);
    return 0;
  }
  // Only a name that says which format it is, so that an option is never taken for a file name.
  if (argc != 2 || argv[1][0] == '-' || !(EndsWith(argv[1], ".bmp") || EndsWith(argv[1], ".tga"))) {
    fputs(kUsage, stderr);
    return 2;
  }
  std::vector<unsigned char> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      unsigned char* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 3];
      if (OnLetter(x, y)) {
        p[0] = 230, p[1] = 30, p[2] = 30;
      } else {
        p[0] = 0, p[1] = static_cast<unsigned char>(y * 160 / kHeight),
        p[2] = static_cast<unsigned char>(120 + x * 135 / kWidth);
      }
    }
  }
  const char* path = argv[1];
  bool targa = EndsWith(path, ".tga");
  int written = targa ? WriteTga(path, kWidth, kHeight, pixels.data())
                      : WriteBmp(path, kWidth, kHeight, pixels.data());
  if (!written) {
    fprintf(stderr, "sample_image: cannot write %s\n", path);
    return 1;
  }
  return 0;
}
