// SPDX-License-Identifier: Zlib
// What scripts/references needs of C++ to remake the stored reference pictures:
//
//   imagefiles_reference_tool inputs DIR     writes every decode fixture as DIR/fixture/NAME.EXT
//                                            and every encoded file as DIR/encoded/NAME.EXT
//   imagefiles_reference_tool stb rgb|rgba|grey FILE
//                                            stb_image's decode: "WIDTH HEIGHT", a newline and
//                                            the pixels, top row first; exit 1 with a line
//                                            saying why when stb refuses the file, exit 3
//                                            where its picture depends on memory it never set
//   imagefiles_reference_tool version        the version of the stb_image built in
#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "decode_fixtures.h"
#include "encoded_files.h"
#include "stb_image.h"
#include "test_support.h"

namespace {

int WriteInputs(const std::string& dir) {
  for (const char* sub : {"", "/fixture", "/encoded"}) {
    if (mkdir((dir + sub).c_str(), 0777) != 0 && errno != EEXIST) return 1;
  }
  for (const DecodeFixture& f : MakeDecodeFixtures()) {
    if (!WriteWholeFile(dir + "/fixture/" + f.name + f.format->extension, f.file)) return 1;
  }
  for (const EncodedFile& f : EncodedFiles()) {
    std::string path = dir + "/encoded/" + f.name + f.format->extension;
    if (!WriteWholeFile(path, f.encoded)) return 1;
  }
  return 0;
}

// Fills the stack below the caller's frame, where stb's frames will be, with `pattern`.
__attribute__((noinline)) void FillStack(unsigned char pattern) {
  volatile unsigned char area[1 << 16];
  for (size_t i = 0; i < sizeof area; ++i) area[i] = pattern;
}

// stb's decode, with the memory it is given but does not set (its stack and new blocks) holding
// `pattern`.
Bytes StbWithGarbage(const char* path, int channels, unsigned char pattern, int* width,
                     int* height) {
  mallopt(M_PERTURB, pattern ^ 0xFF);  // new blocks hold the complement of the value given
  FillStack(pattern);
  int inFile = 0;
  unsigned char* pixels = stbi_load(path, width, height, &inFile, channels);
  mallopt(M_PERTURB, 0);
  if (pixels == nullptr) return Bytes();
  Bytes copy(pixels, pixels + size_t{1} * channels * *width * *height);
  stbi_image_free(pixels);
  return copy;
}

// stb's picture; "unsteady", exit 3, where it depends on memory stb never set, as it does where
// a palette is shorter than the indices need.
int DecodeWithStb(const char* mode, const char* path) {
  int channels = std::strcmp(mode, "rgba") == 0 ? 4 : std::strcmp(mode, "grey") == 0 ? 1 : 3;
  int width = 0, height = 0;
  Bytes pixels = StbWithGarbage(path, channels, 0x55, &width, &height);
  if (pixels.empty()) {
    std::printf("stb_image refused the file: %s\n", stbi_failure_reason());
    return 1;
  }
  int otherWidth = 0, otherHeight = 0;
  if (StbWithGarbage(path, channels, 0xAA, &otherWidth, &otherHeight) != pixels) {
    std::printf("unsteady: the picture depends on memory stb_image never set\n");
    return 3;
  }
  std::printf("%d %d\n", width, height);
  std::fwrite(pixels.data(), 1, pixels.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "inputs" && argc == 3) return WriteInputs(argv[2]);
  if (verb == "stb" && argc == 4) return DecodeWithStb(argv[2], argv[3]);
  if (verb == "version" && argc == 2) {
    std::printf("%s\n", IMAGEFILES_STB_VERSION);
    return 0;
  }
  std::fprintf(stderr, "usage: %s inputs DIR | stb rgb|rgba|grey FILE | version\n", argv[0]);
  return 2;
}
