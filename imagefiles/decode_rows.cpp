// SPDX-License-Identifier: Zlib
// The decoders' reading: the picture block, and the stored rows and run-length data, read from a
// file or from memory. The rows go through the image's PixelFormat (pixel_formats.cpp).
#include "decode_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "file_io.h"
#include "row_converters.h"

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

// The largest picture a decode allocates: 1 GiB, some 358 million pixels.
const uint64_t kMaxPictureBytes = uint64_t{1} << 30;
// From this size on a picture's block comes from AllocateBlock, which asks for large pages.
const uint64_t kLargePictureBytes = uint64_t{8} << 20;
// Stored rows are read a slice of about this many bytes at a time.
const size_t kSliceBytes = 256 * 1024;
const size_t kPageBytes = 4096;
const size_t kReaderBytes = 64 * 1024;

}  // namespace

size_t pixelops::ReadSourceAt(const ByteSource& source, uint64_t offset, unsigned char* target,
                              size_t count) {
  if (source.stream == nullptr) {
    if (offset >= source.length) return 0;
    size_t have = static_cast<size_t>(std::min<uint64_t>(count, source.length - offset));
    memcpy(target, source.memory + offset, have);
    return have;
  }
  if (!SeekStream(source.stream, static_cast<int64_t>(offset))) return 0;
  return fread(target, 1, count, source.stream);
}

int pixelops::AllocatePicture(uint64_t width, uint64_t height, unsigned pixelBytes,
                              DecodedImage* image) {
  if (width > INT32_MAX || height > INT32_MAX || width * height * pixelBytes > kMaxPictureBytes) {
    return kDecodeTooLarge;
  }
  uint64_t length = width * height * pixelBytes;
  // Nothing is read straight into a picture, so a small one needs no page of its own (which the
  // allocator may give from fresh memory each time); a large one asks for large pages.
  image->pixels = length >= kLargePictureBytes
                      ? AllocateBlock(length)
                      : static_cast<unsigned char*>(AllocateMemory(static_cast<size_t>(length)));
  if (image->pixels == nullptr) return kDecodeNoMemory;
  if (length < kLargePictureBytes) FaultInFreshBlock(image->pixels, static_cast<size_t>(length));
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  return kDecodeOk;
}

int pixelops::DropPicture(DecodedImage* image, int status) {
  free(image->pixels);
  image->pixels = nullptr;
  image->width = 0;
  image->height = 0;
  return status;
}

namespace {

template <size_t kBytes>
void MirrorPixels(unsigned char* row, size_t width) {
  for (size_t left = 0, right = width - 1; left < right && width > 0; ++left, --right) {
    std::swap_ranges(row + left * kBytes, row + left * kBytes + kBytes, row + right * kBytes);
  }
}

}  // namespace

void pixelops::MirrorRow(unsigned char* row, size_t width, size_t pixelBytes) {
  if (pixelBytes == 3) {
    MirrorPixels<3>(row, width);
  } else {
    MirrorPixels<4>(row, width);
  }
}

int pixelops::ReadStoredRows(const ByteSource& source, uint64_t offset, size_t stride,
                             const PixelFormat& format, bool topFirst, bool mirror,
                             DecodedImage* image) {
  size_t width = static_cast<size_t>(image->width);
  size_t rows = static_cast<size_t>(image->height);
  size_t rowBytes = width * format.outBytes;
  bool straight =
      source.stream != nullptr && IsStoredBgr(format) && stride == rowBytes && !topFirst && !mirror;
  PageAhead ahead;
  StartPageAhead(&ahead, image->pixels, rows * rowBytes);
  if (source.stream == nullptr) {
    // Rows in memory are converted where they lie.
    if (offset > source.length || (source.length - offset) / stride < rows) {
      return kDecodeTruncated;
    }
    const unsigned char* stored = source.memory + offset;
    for (size_t row = 0; row < rows; ++row, stored += stride) {
      unsigned char* target = image->pixels + (topFirst ? rows - 1 - row : row) * rowBytes;
      FaultInAhead(&ahead, target, target + rowBytes);
      format.convert(format, stored, target, width);
      if (mirror) MirrorRow(target, width, format.outBytes);
    }
    return kDecodeOk;
  }
  FILE* stream = source.stream;
  // Blue, green, red rows stored packed and bottom row first are the picture but for the
  // exchange: the readers' row loop puts them straight into it.
  if (straight) {
    return ReadPixelRows(stream, static_cast<int64_t>(offset), image->pixels, rowBytes, rowBytes,
                         rows, 3)
               ? kDecodeOk
               : kDecodeTruncated;
  }
  if (!SeekStream(stream, static_cast<int64_t>(offset))) return kDecodeTruncated;
  size_t sliceRows = std::min(rows, std::max<size_t>(1, kSliceBytes / stride));
  // The slice sits at the same place within a page as the file position it is read from: the
  // kernel copies from its page cache several times faster so.
  Scratch<unsigned char> buffer;
  if (!AllocateScratch(&buffer, sliceRows * stride + 2 * kPageBytes)) return kDecodeNoMemory;
  uintptr_t page = (reinterpret_cast<uintptr_t>(buffer.data) + kPageBytes - 1) & ~(kPageBytes - 1);
  uint64_t position = offset;
  int status = kDecodeOk;
  for (size_t row = 0; row < rows && status == kDecodeOk;) {
    size_t count = std::min(sliceRows, rows - row);
    unsigned char* slice = reinterpret_cast<unsigned char*>(page + (position & (kPageBytes - 1)));
    if (fread(slice, 1, count * stride, stream) != count * stride) {
      status = kDecodeTruncated;
      break;
    }
    position += count * stride;
    for (size_t i = 0; i < count; ++i, ++row) {
      unsigned char* target = image->pixels + (topFirst ? rows - 1 - row : row) * rowBytes;
      FaultInAhead(&ahead, target, target + rowBytes);
      format.convert(format, slice + i * stride, target, width);
      if (mirror) MirrorRow(target, width, format.outBytes);
    }
  }
  return status;
}

int pixelops::StartByteReader(ByteReader* reader, const ByteSource& source, uint64_t offset,
                              uint64_t length) {
  reader->stream = source.stream;
  reader->position = 0;
  if (source.stream == nullptr) {
    // The whole region is the buffer.
    uint64_t have = offset < source.length ? std::min(length, source.length - offset) : 0;
    reader->buffer = source.memory + (have > 0 ? offset : 0);
    reader->end = static_cast<size_t>(have);
    reader->left = 0;
    return kDecodeOk;
  }
  reader->buffer = nullptr;
  reader->end = 0;
  reader->left = length;
  if (!AllocateScratch(&reader->storage, kReaderBytes)) return kDecodeNoMemory;
  reader->buffer = reader->storage.data;
  return SeekStream(source.stream, static_cast<int64_t>(offset)) ? kDecodeOk : kDecodeTruncated;
}

int pixelops::RefillByteReader(ByteReader* reader) {
  if (reader->stream == nullptr) return 0;
  size_t wanted = static_cast<size_t>(std::min<uint64_t>(reader->left, reader->storage.size));
  size_t got = wanted > 0 ? fread(reader->storage.data, 1, wanted, reader->stream) : 0;
  reader->left = got < wanted ? 0 : reader->left - got;
  reader->position = 0;
  reader->end = got;
  return got > 0;
}

size_t pixelops::ReadBytes(ByteReader* reader, unsigned char* target, size_t count) {
  size_t done = 0;
  while (done < count) {
    if (reader->position == reader->end && !RefillByteReader(reader)) break;
    size_t take = std::min(count - done, reader->end - reader->position);
    memcpy(target + done, reader->buffer + reader->position, take);
    reader->position += take;
    done += take;
  }
  return done;
}
