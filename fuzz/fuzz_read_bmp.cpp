// SPDX-License-Identifier: Zlib
// Fuzzes ReadBmp and DecodeBmp. A block from ReadBmp must hold at least the rows a 24-bit draw of
// biWidth x |biHeight| reads (rows padded to 4 bytes), and biSizeImage must be the block's length.
// Pictures from DecodeBmp, by path and from memory, RGB and RGBA, and with the format told from
// the bytes, must be width x height pixels, no more than the file's bytes can describe, alike from
// either source; every failure must leave no picture (FuzzDecode).
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "imagefiles.h"

namespace {

void FuzzReadBmp(const char* path, size_t size) {
  BITMAPINFOHEADER info;
  memset(&info, 0xA5, sizeof info);
  unsigned char* block = ReadBmp(path, &info);
  if (block == nullptr) return;
  if (info.biWidth < 0) abort();
  uint64_t rows = info.biHeight < 0 ? -int64_t{info.biHeight} : int64_t{info.biHeight};
  uint64_t drawBytes = ((static_cast<uint64_t>(info.biWidth) * 3 + 3) & ~uint64_t{3}) * rows;
  if (drawBytes > info.biSizeImage) abort();
  // Bytes handed out must have come from the file.
  if (info.biSizeImage > size) abort();
  TouchBytes(block, info.biSizeImage);
  free(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = PutInputInFile(data, size);
  FuzzReadBmp(path, size);
  FuzzDecode(kDecodeOnlyBmp, path, data, size);
  return 0;
}
