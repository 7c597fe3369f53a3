// Fuzzes ReadBmp. A returned block must hold at least the rows a 24-bit draw of biWidth x
// |biHeight| reads (rows padded to 4 bytes), and biSizeImage must be the block's length.
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "imagefiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BITMAPINFOHEADER info;
  memset(&info, 0xA5, sizeof info);
  unsigned char* block = ReadBmp(PutInputInFile(data, size), &info);
  if (block == nullptr) return 0;
  if (info.biWidth < 0) abort();
  uint64_t rows = info.biHeight < 0 ? -int64_t{info.biHeight} : int64_t{info.biHeight};
  uint64_t drawBytes = ((static_cast<uint64_t>(info.biWidth) * 3 + 3) & ~uint64_t{3}) * rows;
  if (drawBytes > info.biSizeImage) abort();
  // Bytes handed out must have come from the file.
  if (info.biSizeImage > size) abort();
  TouchBytes(block, info.biSizeImage);
  free(block);
  return 0;
}
