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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: sample_image PATH.bmp|PATH.tga\n");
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
  size_t length = strlen(path);
  bool targa = length >= 4 && strcmp(path + length - 4, ".tga") == 0;
  int written = targa ? WriteTga(path, kWidth, kHeight, pixels.data())
                      : WriteBmp(path, kWidth, kHeight, pixels.data());
  if (!written) {
    fprintf(stderr, "sample_image: cannot write %s\n", path);
    return 1;
  }
  return 0;
}
