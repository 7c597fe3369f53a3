// SPDX-License-Identifier: Zlib
// Writes the fuzz seed corpus: a few sizes of BMP and Targa files from our own writers, with and
// without row padding, empty, and top-down; and the decoder tests' fixture of every kind the
// decoders read. Usage: fuzz_make_seeds <corpus dir>
#include <cstdio>
#include <string>
#include <vector>

#include "decode_fixtures.h"
#include "imagefiles.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <corpus dir with bmp/ and tga/>\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  const int kSizes[][2] = {{1, 1}, {2, 1}, {3, 2}, {4, 4}, {13, 7}, {0, 3}, {5, -2}};
  int failed = 0;
  for (const auto& size : kSizes) {
    int width = size[0], height = size[1], rows = height < 0 ? -height : height;
    std::vector<unsigned char> pixels(size_t(width) * rows * 3 + 1);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 37);
    std::string name = std::to_string(width) + "x" + std::to_string(height);
    for (const FormatCase& format : kFormats) {
      if (height < 0 && !format.negativeHeightIsTopDown) continue;
      std::string path = dir + "/" + format.name + "/" + name + format.extension;
      failed += !format.write(path.c_str(), width, height, pixels.data());
    }
  }
  for (const DecodeFixture& fixture : MakeDecodeFixtures()) {
    std::string path =
        dir + "/" + fixture.format->name + "/" + fixture.name + fixture.format->extension;
    failed += !WriteWholeFile(path, fixture.file);
  }
  return failed ? 1 : 0;
}
