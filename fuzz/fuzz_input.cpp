// SPDX-License-Identifier: Zlib
#include "fuzz_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imagefiles.h"

namespace {

int g_inputFd = -1;
char g_inputName[64];

}  // namespace

const char* PutInputInFile(const uint8_t* data, size_t size) {
  if (g_inputFd < 0) {
    g_inputFd = memfd_create("fuzz-input", 0);
    if (g_inputFd < 0) abort();
    snprintf(g_inputName, sizeof g_inputName, "/proc/self/fd/%d", g_inputFd);
  }
  if (ftruncate(g_inputFd, 0) != 0) abort();
  size_t done = 0;
  while (done < size) {
    ssize_t wrote = pwrite(g_inputFd, data + done, size - done, static_cast<off_t>(done));
    if (wrote <= 0) abort();
    done += static_cast<size_t>(wrote);
  }
  return g_inputName;
}

void TouchBytes(const unsigned char* block, uint64_t length) {
  volatile unsigned char sink = 0;
  for (uint64_t i = 0; i < length; ++i) sink = sink ^ block[i];
}

void CheckDecoded(int status, const DecodedImage& image, size_t size, unsigned pixelBytes) {
  if (status != kDecodeOk) {
    if (image.pixels != nullptr || image.width != 0 || image.height != 0) abort();
    if (GetDecodeStatusText(status) == nullptr) abort();
    return;
  }
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) abort();
  uint64_t pixels = uint64_t(image.width) * uint64_t(image.height);
  if (pixels > 128 * uint64_t{size}) abort();
  TouchBytes(image.pixels, pixels * pixelBytes);
}

namespace {

// A decode into a picture that starts out filled with junk, checked and kept until the end of
// scope.
struct FuzzPicture {
  int status;
  DecodedImage image;
  unsigned pixelBytes;
  FuzzPicture(const char* path, const uint8_t* data, size_t size, unsigned flags) {
    memset(&image, 0xA5, sizeof image);
    pixelBytes = flags & kDecodeRgba ? 4 : 3;
    status = path ? DecodeImage(path, flags, &image) : DecodeImageMemory(data, size, flags, &image);
    CheckDecoded(status, image, size, pixelBytes);
  }
  // Through a read callback, of its size told or not.
  FuzzPicture(const PixelopsReader& reader, size_t size, unsigned flags) {
    memset(&image, 0xA5, sizeof image);
    pixelBytes = flags & kDecodeRgba ? 4 : 3;
    status = PixelopsDecodeReader(&reader, flags, &image);
    CheckDecoded(status, image, size, pixelBytes);
  }
  ~FuzzPicture() { free(image.pixels); }
  size_t Bytes() const { return size_t{pixelBytes} * image.width * image.height; }
};

// Aborts unless two decodes gave the same status and the same picture.
void CheckSame(const FuzzPicture& a, const FuzzPicture& b) {
  if (a.status != b.status) abort();
  if (a.status != kDecodeOk) return;
  if (a.image.width != b.image.width || a.image.height != b.image.height) abort();
  if (memcmp(a.image.pixels, b.image.pixels, a.Bytes()) != 0) abort();
}

// The input, handed to a read callback as asked.
struct InputBytes {
  const uint8_t* data;
  size_t size;
  size_t position;
};

size_t ReadInput(void* context, void* buffer, size_t count) {
  InputBytes* input = static_cast<InputBytes*>(context);
  size_t take = count < input->size - input->position ? count : input->size - input->position;
  if (take > 0) memcpy(buffer, input->data + input->position, take);
  input->position += take;
  return take;
}

// The callback decodes against the memory decode: told the size, the same; not told it, the same
// but where a length check refused the file, which fails all the same; top first, the same rows
// reversed; blue first, the same pixels with red and blue exchanged; and the header information
// agreeing with the picture.
void CheckOtherWays(const FuzzPicture& memory, const uint8_t* data, size_t size, unsigned flags) {
  InputBytes sizedInput = {data, size, 0};
  PixelopsReader sized = {ReadInput, &sizedInput, static_cast<int64_t>(size)};
  CheckSame(FuzzPicture(sized, size, flags), memory);
  InputBytes unsizedInput = {data, size, 0};
  PixelopsReader unsized = {ReadInput, &unsizedInput, -1};
  FuzzPicture streamed(unsized, size, flags);
  // A file refused for its length fails otherwise: truncated, too large, or for a header check
  // that the length check came before.
  bool lengthRefused = memory.status == kDecodeBadSize || memory.status == kDecodeTruncated;
  if (streamed.status != memory.status && !(lengthRefused && streamed.status != kDecodeOk)) {
    abort();
  }
  if (streamed.status == kDecodeOk) CheckSame(streamed, memory);
  FuzzPicture top(nullptr, data, size, flags | kPixelopsTopFirst);
  if (top.status != memory.status) abort();
  FuzzPicture blue(nullptr, data, size, flags | kPixelopsBlueFirst);
  if (blue.status != memory.status) abort();
  PixelopsImageInfo info;
  int infoStatus = PixelopsGetImageInfoMemory(data, size, flags, &info);
  if (memory.status != kDecodeOk) return;
  size_t rowBytes = size_t{memory.pixelBytes} * memory.image.width;
  for (int32_t row = 0; row < memory.image.height; ++row) {
    if (memcmp(top.image.pixels + rowBytes * row,
               memory.image.pixels + rowBytes * (memory.image.height - 1 - row), rowBytes) != 0) {
      abort();
    }
  }
  // Blue first: the same pixels with bytes 0 and 2 exchanged.
  size_t bytes = memory.Bytes();
  for (size_t i = 0; i < bytes; i += memory.pixelBytes) {
    const unsigned char* a = memory.image.pixels + i;
    const unsigned char* b = blue.image.pixels + i;
    if (a[0] != b[2] || a[1] != b[1] || a[2] != b[0] || (memory.pixelBytes == 4 && a[3] != b[3])) {
      abort();
    }
  }
  if (infoStatus != kDecodeOk || info.width != memory.image.width ||
      info.height != memory.image.height) {
    abort();
  }
  // Into a block of the caller's, rows a byte apart from the next: the same rows, the byte
  // between them left as it was (for pictures of up to 64 MiB, beside the others held here).
  size_t stride = rowBytes + 1;
  bool small = memory.Bytes() <= (size_t{64} << 20);
  std::vector<unsigned char> block(small ? stride * size_t(memory.image.height) : 0, 0xA5);
  PixelopsBlock target = {block.data(), block.size(), stride};
  DecodedImage into;
  if (small && PixelopsDecodeIntoMemory(data, size, flags, &target, &into) != kDecodeOk) abort();
  for (int32_t row = 0; small && row < memory.image.height; ++row) {
    const unsigned char* at = block.data() + stride * size_t(row);
    if (memcmp(at, memory.image.pixels + rowBytes * row, rowBytes) != 0 || at[rowBytes] != 0xA5) {
      abort();
    }
  }
  // Rows said to be stored as the blue-first pixels are those pixels, where the info says.
  if (info.storedLayout != 0 && memory.pixelBytes == 3) {
    bool topFirst = (info.storedLayout & kPixelopsTopFirst) != 0;
    uint64_t stride = static_cast<uint64_t>(info.rowStride);
    uint64_t offset = static_cast<uint64_t>(info.pixelOffset);
    int32_t height = memory.image.height;
    if (stride < rowBytes || offset + stride * uint64_t(height - 1) + rowBytes > size) abort();
    for (int32_t row = 0; row < height; ++row) {
      int32_t y = topFirst ? height - 1 - row : row;
      if (memcmp(data + offset + stride * uint64_t(row), blue.image.pixels + rowBytes * y,
                 rowBytes) != 0) {
        abort();
      }
    }
  }
}

}  // namespace

void FuzzDecode(unsigned only, const char* path, const uint8_t* data, size_t size) {
  FuzzPicture rgb(path, data, size, only);
  FuzzPicture rgbFromMemory(nullptr, data, size, only);
  CheckSame(rgb, rgbFromMemory);
  FuzzPicture rgba(path, data, size, only | kDecodeRgba);
  FuzzPicture rgbaFromMemory(nullptr, data, size, only | kDecodeRgba);
  CheckSame(rgba, rgbaFromMemory);
  CheckOtherWays(rgbFromMemory, data, size, only);
  CheckOtherWays(rgbaFromMemory, data, size, only | kDecodeRgba);
  // Alpha is looked at only with kDecodeRgba, so the RGBA decode may refuse a bad alpha mask,
  // or a picture whose 4-byte block is too large, that the RGB decode takes.
  if (rgb.status == kDecodeOk && rgba.status == kDecodeOk) {
    const unsigned char* colours = rgb.image.pixels;
    const unsigned char* withAlpha = rgba.image.pixels;
    size_t pixels = size_t(rgb.image.width) * rgb.image.height;
    if (rgba.image.width != rgb.image.width || rgba.image.height != rgb.image.height) abort();
    for (size_t i = 0; i < pixels; ++i) {
      if (memcmp(colours + 3 * i, withAlpha + 4 * i, 3) != 0) abort();
    }
  } else if (rgba.status == kDecodeOk) {
    abort();
  }
  FuzzPicture either(nullptr, data, size, kDecodeRgba);
  if (either.status == kDecodeOk) {
    if ((only == kDecodeOnlyBmp) == (size >= 2 && data[0] == 'B' && data[1] == 'M')) {
      CheckSame(either, rgba);
    }
  }
}
