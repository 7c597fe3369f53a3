// SPDX-License-Identifier: Zlib
// The decoders' reading: the picture block, and the stored rows and run-length data, read from a
// file or from memory. The rows go through the image's PixelFormat (pixel_formats.cpp).
#include "decode_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "file_io.h"
#include "platform_file.h"
#include "row_converters.h"

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

// From this size on a picture's block comes from AllocateBlock, which asks for large pages.
const uint64_t kLargePictureBytes = uint64_t{8} << 20;
// Stored rows are read a slice of about this many bytes at a time.
const size_t kSliceBytes = 256 * 1024;
const size_t kPageBytes = 4096;
const size_t kReaderBytes = 64 * 1024;
// A picture from data of unknown length starts with a block of this size (or one row), and
// grows it eightfold as its rows come: most pictures need no more, and a header that lies about
// its sizes costs no more than this before the rows that follow it show it.
const uint64_t kFirstGrowingBytes = uint64_t{8} << 20;

}  // namespace

size_t pixelops::ReadSourceAt(const ByteSource& source, uint64_t offset, unsigned char* target,
                              size_t count) {
  if (source.callback != nullptr) return ReadKeptBytes(source.callback, offset, target, count);
  if (source.stream == nullptr) {
    if (offset >= source.length) return 0;
    size_t have = static_cast<size_t>(std::min<uint64_t>(count, source.length - offset));
    memcpy(target, source.memory + offset, have);
    return have;
  }
  if (!SeekStream(source.stream, static_cast<int64_t>(offset))) return 0;
  return fread(target, 1, count, source.stream);
}

namespace {

// Whether a picture's sizes pass what a decode gives out: 32-bit sides and at most
// kMaxPictureBytes.
bool IsTooLarge(uint64_t width, uint64_t height, unsigned pixelBytes) {
  return width > INT32_MAX || height > INT32_MAX || width * height * pixelBytes > kMaxPictureBytes;
}

// Starts `rows` in the caller's block, which the picture's rows must fit at its stride.
int TakeCallersBlock(const PixelopsBlock& block, uint64_t width, uint64_t height,
                     unsigned pixelBytes, DecodedImage* image, PictureRows* rows) {
  uint64_t rowBytes = width * pixelBytes;
  uint64_t stride = block.stride != 0 ? block.stride : rowBytes;
  if (IsTooLarge(width, height, pixelBytes)) return kDecodeTooLarge;
  if (block.pixels == nullptr || stride < rowBytes || block.length < rowBytes ||
      (height - 1) > (block.length - rowBytes) / stride) {
    return kDecodeBlockTooSmall;
  }
  image->pixels = static_cast<unsigned char*>(block.pixels);
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  rows->rowBytes = static_cast<size_t>(rowBytes);
  rows->stride = static_cast<size_t>(stride);
  rows->rows = rows->room = static_cast<size_t>(height);
  rows->borrowed = true;
  return kDecodeOk;
}

}  // namespace

int pixelops::AllocatePicture(uint64_t width, uint64_t height, unsigned pixelBytes,
                              DecodedImage* image) {
  if (IsTooLarge(width, height, pixelBytes)) return kDecodeTooLarge;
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

int pixelops::StartPicture(const ByteSource& source, const DecodeRequest& request, uint64_t width,
                           uint64_t height, unsigned pixelBytes, bool reverse, DecodedImage* image,
                           PictureRows* rows) {
  *rows = PictureRows{image, 0, 0, reverse, false, 0, {}, 0, false};
  if (request.block != nullptr) {
    return TakeCallersBlock(*request.block, width, height, pixelBytes, image, rows);
  }
  bool grows = source.callback != nullptr && source.length == kUnknownLength;
  uint64_t rowBytes = width * pixelBytes;
  // Rounded up to whole rows: the first part too is large enough to ask for large pages.
  uint64_t first =
      std::max<uint64_t>(1, (kFirstGrowingBytes + rowBytes - 1) / std::max<uint64_t>(1, rowBytes));
  int status = AllocatePicture(width, grows ? std::min(height, first) : height, pixelBytes, image);
  if (status != kDecodeOk) return status;
  if (grows && first < height) {
    // The whole picture must pass AllocatePicture's limit as well.
    if (IsTooLarge(width, height, pixelBytes)) return DropPicture(image, kDecodeTooLarge);
    image->height = static_cast<int32_t>(height);
  }
  rows->rowBytes = static_cast<size_t>(rowBytes);
  rows->stride = rows->rowBytes;
  rows->rows = static_cast<size_t>(height);
  rows->grows = grows && first < height;
  rows->room = grows ? static_cast<size_t>(std::min(height, first)) : rows->rows;
  StartPageAhead(&rows->pages, image->pixels, rows->room * rows->rowBytes);
  return kDecodeOk;
}

int pixelops::GrowPicture(PictureRows* rows, size_t y) {
  if (y >= rows->rows) return 0;
  // Eight times the room at a time: a block moves seldom, and is never more than eight times what
  // the rows that came need.
  size_t room = std::min(rows->rows, std::max(y + 1, 8 * rows->room));
  // A new block, its large pages asked for before the rows already there are copied in: a
  // realloc moves the block by its pages only when the heap mapped it on its own (glibc takes
  // blocks below its mapping threshold, which grows with the blocks freed, from the heap), and
  // otherwise copies into fresh memory a small page at a time.
  size_t kept = rows->room * rows->rowBytes;
  unsigned char* block = AllocateBlock(room * rows->rowBytes);
  if (block == nullptr) return 0;
  StartPageAhead(&rows->pages, block, room * rows->rowBytes);
  FaultInAhead(&rows->pages, block, block + kept);
  memcpy(block, rows->image->pixels, kept);
  free(rows->image->pixels);
  rows->image->pixels = block;
  rows->room = room;
  return 1;
}

int pixelops::DropRows(PictureRows* rows, int status) {
  if (!rows->borrowed) return DropPicture(rows->image, status);
  *rows->image = DecodedImage{0, 0, nullptr};
  return status;
}

int pixelops::FinishPicture(PictureRows* rows, int status) {
  if (status != kDecodeOk) return DropRows(rows, status);
  if (rows->grows && rows->reverse && rows->rows > 1) {
    unsigned char* block = rows->image->pixels;
    for (size_t top = 0, bottom = rows->rows - 1; top < bottom; ++top, --bottom) {
      std::swap_ranges(block + top * rows->rowBytes, block + (top + 1) * rows->rowBytes,
                       block + bottom * rows->rowBytes);
    }
  }
  return kDecodeOk;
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
                             const PixelFormat& format, bool mirror, PictureRows* picture) {
  DecodedImage* image = picture->image;
  size_t width = static_cast<size_t>(image->width);
  size_t rows = picture->rows;
  size_t rowBytes = picture->rowBytes;
  if (source.stream == nullptr && source.callback == nullptr) {
    // Rows in memory are converted where they lie.
    if (offset > source.length || (source.length - offset) / stride < rows) {
      return kDecodeTruncated;
    }
    const unsigned char* stored = source.memory + offset;
    for (size_t row = 0; row < rows; ++row, stored += stride) {
      unsigned char* target = GetPictureRow(picture, row);
      format.convert(format, stored, target, width);
      if (mirror) MirrorRow(target, width, format.outBytes);
    }
    return kDecodeOk;
  }
  FILE* stream = source.stream;
  // Blue, green, red rows stored packed and in the picture's order are the picture but for the
  // exchange, and rows of the output's bytes the picture itself: the readers' row loop puts them
  // straight into it.
  bool asOutput = IsStoredAsOutput(format);
  if (stream != nullptr && (IsStoredBgr(format) || asOutput) && stride == rowBytes && !mirror &&
      picture->stride == rowBytes) {
    if (!picture->reverse) {
      return ReadPixelRows(stream, static_cast<int64_t>(offset), image->pixels, rowBytes, rowBytes,
                           rows, asOutput ? 0 : 3)
                 ? kDecodeOk
                 : kDecodeTruncated;
    }
    // Rows that go the other way round: a band at a time, each row read straight into its
    // place, the band exchanged while it is still in the cache.
    size_t band = std::max<size_t>(1, kSliceBytes / rowBytes);
    for (size_t first = 0; first < rows; first += band) {
      size_t count = std::min(band, rows - first);
      unsigned char* place = image->pixels + (rows - first - count) * rowBytes;
      FaultInAhead(&picture->pages, place, place + count * rowBytes);
      if (!ReadFileRowsReversed(stream, static_cast<int64_t>(offset + uint64_t{first} * stride),
                                place, rowBytes, count)) {
        return kDecodeTruncated;
      }
      if (!asOutput) SwapRedBlue(place, count * rowBytes, 3);
    }
    return kDecodeOk;
  }
  if (stream != nullptr && !SeekStream(stream, static_cast<int64_t>(offset))) {
    return kDecodeTruncated;
  }
  size_t sliceRows = std::min(rows, std::max<size_t>(1, kSliceBytes / stride));
  // The slice sits at the same place within a page as the file position it is read from: the
  // kernel copies from its page cache several times faster so.
  Scratch<unsigned char> buffer;
  if (!AllocateScratch(&buffer, sliceRows * stride + 2 * kPageBytes)) return kDecodeNoMemory;
  uintptr_t page = (reinterpret_cast<uintptr_t>(buffer.data) + kPageBytes - 1) & ~(kPageBytes - 1);
  uint64_t position = offset;
  for (size_t row = 0; row < rows;) {
    size_t count = std::min(sliceRows, rows - row);
    unsigned char* slice = reinterpret_cast<unsigned char*>(page + (position & (kPageBytes - 1)));
    size_t got = stream != nullptr
                     ? fread(slice, 1, count * stride, stream)
                     : ReadForwardBytes(source.callback, position, slice, count * stride);
    if (got != count * stride) return kDecodeTruncated;
    position += count * stride;
    for (size_t i = 0; i < count; ++i, ++row) {
      unsigned char* target = GetPictureRow(picture, row);
      if (target == nullptr) return kDecodeNoMemory;
      format.convert(format, slice + i * stride, target, width);
      if (mirror) MirrorRow(target, width, format.outBytes);
    }
  }
  return kDecodeOk;
}

int pixelops::StartByteReader(ByteReader* reader, const ByteSource& source, uint64_t offset,
                              uint64_t length) {
  reader->stream = source.stream;
  reader->callback = source.callback;
  reader->position = 0;
  reader->offset = offset;
  if (source.stream == nullptr && source.callback == nullptr) {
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
  if (source.callback != nullptr) return kDecodeOk;
  return SeekStream(source.stream, static_cast<int64_t>(offset)) ? kDecodeOk : kDecodeTruncated;
}

int pixelops::RefillByteReader(ByteReader* reader) {
  if (reader->stream == nullptr && reader->callback == nullptr) return 0;
  size_t wanted = static_cast<size_t>(std::min<uint64_t>(reader->left, reader->storage.size));
  size_t got = 0;
  if (wanted > 0 && reader->callback != nullptr) {
    got = ReadForwardBytes(reader->callback, reader->offset, reader->storage.data, wanted);
    reader->offset += got;
  } else if (wanted > 0) {
    got = fread(reader->storage.data, 1, wanted, reader->stream);
  }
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
