// SPDX-License-Identifier: Zlib
// PixelopsWriteFile and PixelopsWriteMemory: BMP and Targa files from read-only pixels of any of
// the four channel orders, any row stride and either row order.
//
// The caller's pixels are never written to. Rows go out bottom row first, as WriteBmp and
// WriteTga write them, whatever order the block has, so that 3-channel pixels give those
// writers' files byte for byte. Each row is converted to the file's blue, green, red (, alpha)
// by a row converter of the decoders (pixel_formats.cpp, with its vector kernels), straight into
// a staging buffer of at most kStagingBytes, which goes to the file in one write call whenever it
// fills: the file system takes a few large writes far faster than many small ones. A block already
// in the file's byte order, with rows packed bottom first, is written from where it lies. To
// memory, the rows are converted straight into the block handed out.
#include "byte_order.h"
#include "decode_rows.h"
#include "file_io.h"
#include "image_headers.h"
#include "imagefiles.h"
#include "platform_file.h"
#include "temp_mark.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

// The staging buffer's size, the older writers' piece: each write call costs the file system far
// more than the bytes it carries (a megabyte a call made an 800 x 600 file 4% slower to write),
// and a file of that size goes in one.
const size_t kStagingBytes = size_t{4} << 20;

// The rows PixelopsWriteFileRows asks of its source at a time: about a megabyte, which stays in
// the processor's cache between the source's filling and the write, and whose writes the page
// cache takes as fast as any.
const size_t kBandBytes = size_t{1} << 20;

// A BITMAPV4HEADER: the 40-byte info header, four masks, the colour space and its endpoints
// and gamma.
const uint32_t kBmpV4HeaderBytes = 108;
const uint32_t kBiBitfields = 3;
const uint32_t kLcsSrgb = 0x73524742;  // 'sRGB'
const size_t kLongestHeader = kBmpFileHeaderBytes + kBmpV4HeaderBytes;

// Targa: run-length packets hold at most 128 pixels; the image types written.
const size_t kPacketPixels = 128;
const unsigned char kTgaTrueColour = 2;
const unsigned char kTgaRunLength = 10;

// The Targa 2.0 extension area, which a 32-bit file carries to say that its fourth byte is alpha
// (attributes type 3, its last byte), and the footer that points to it.
const size_t kTgaExtensionBytes = 495;
const unsigned char kTgaAlphaAttributes = 3;
const size_t kTgaFooterBytes = 26;
const char kTgaSignature[] = "TRUEVISION-XFILE.";  // with its NUL, the footer's last 18 bytes

// Makes the extension area and footer of a file whose pixels end at `offset`.
void MakeTgaTrailer(uint64_t offset, unsigned char trailer[kTgaExtensionBytes + kTgaFooterBytes]) {
  memset(trailer, 0, kTgaExtensionBytes + kTgaFooterBytes);
  PutLe16(trailer, kTgaExtensionBytes);
  trailer[kTgaExtensionBytes - 1] = kTgaAlphaAttributes;
  unsigned char* footer = trailer + kTgaExtensionBytes;
  PutLe32(footer, static_cast<uint32_t>(offset));
  memcpy(footer + 8, kTgaSignature, sizeof kTgaSignature);
}

// What is known once the arguments are checked.
struct Plan {
  const unsigned char* pixels;
  size_t firstRow;  // the caller's row that `pixels` holds: 0, or a band's first
  size_t width, height;
  size_t stride;    // bytes between rows in the caller's block
  size_t inBytes;   // 3 or 4 bytes a pixel in the caller's block
  size_t outBytes;  // 3 or 4 bytes a pixel in the file
  bool topFirst;    // the caller's first row is the picture's top row
  bool sameOrder;   // the caller's bytes are the file's: blue, green, red (, alpha)
  bool rle;         // Targa run-length packets
  size_t rowBytes;  // outBytes * width
  size_t padBytes;  // BMP: zero bytes after each row, to a multiple of 4
  unsigned char header[kLongestHeader];
  size_t headerBytes;
  size_t trailerBytes;  // Targa with alpha: the extension area and footer after the pixels
  uint64_t fileBytes;   // exact without packets; with them, the most they can take
};

// The caller's row that holds the file's `row`th row (0 the bottom one).
const unsigned char* GetSourceRow(const Plan& plan, size_t row) {
  size_t y = plan.topFirst ? plan.height - 1 - row : row;
  return plan.pixels + (y - plan.firstRow) * plan.stride;
}

// Checks the arguments and fills `plan`. Returns 0, or the errno value of the refusal.
int MakePlan(PixelopsFormat format, const PixelopsPixels* pixels, unsigned options, Plan* plan) {
  if (pixels == nullptr || pixels->pixels == nullptr) return EINVAL;
  if (format != kPixelopsBmp && format != kPixelopsTga) return EINVAL;
  if ((options & ~unsigned{kPixelopsWriteRle | kPixelopsDropAlpha}) != 0) return EINVAL;
  bool rle = (options & kPixelopsWriteRle) != 0;
  if (rle && format != kPixelopsTga) return EINVAL;
  unsigned channels = pixels->layout & ~unsigned{kPixelopsTopFirst};
  if (channels < kPixelopsRgb || channels > kPixelopsBgra) return EINVAL;
  if (pixels->width <= 0 || pixels->height <= 0) return EINVAL;
  if (format == kPixelopsTga && (pixels->width > 65535 || pixels->height > 65535)) return EINVAL;
  bool alpha = channels == kPixelopsRgba || channels == kPixelopsBgra;
  bool bgr = channels == kPixelopsBgr || channels == kPixelopsBgra;
  plan->pixels = static_cast<const unsigned char*>(pixels->pixels);
  plan->firstRow = 0;
  plan->width = static_cast<size_t>(pixels->width);
  plan->height = static_cast<size_t>(pixels->height);
  plan->inBytes = alpha ? 4 : 3;
  plan->outBytes = alpha && !(options & kPixelopsDropAlpha) ? 4 : 3;
  plan->topFirst = (pixels->layout & kPixelopsTopFirst) != 0;
  plan->sameOrder = bgr && plan->inBytes == plan->outBytes;
  plan->rle = rle;
  // A caller's row, and the whole block, must lie within the address space.
  uint64_t inRow = uint64_t{plan->inBytes} * plan->width;
  if (inRow > SIZE_MAX) return EINVAL;
  plan->stride = pixels->stride == 0 ? static_cast<size_t>(inRow) : pixels->stride;
  if (plan->stride < inRow) return EINVAL;
  if ((plan->height - 1) > (SIZE_MAX - inRow) / plan->stride) return EINVAL;

  uint64_t rowBytes = uint64_t{plan->outBytes} * plan->width;
  plan->trailerBytes = 0;
  unsigned char* h = plan->header;
  memset(h, 0, sizeof plan->header);
  if (format == kPixelopsBmp) {
    uint64_t stride = plan->outBytes == 3 ? (rowBytes + 3) & ~uint64_t{3} : rowBytes;
    uint32_t infoBytes = plan->outBytes == 3 ? kBmpInfoHeaderBytes : kBmpV4HeaderBytes;
    plan->headerBytes = kBmpFileHeaderBytes + infoBytes;
    uint64_t size = stride * plan->height;
    // The file's sizes are 32-bit.
    if (size > UINT32_MAX - plan->headerBytes) return EFBIG;
    plan->padBytes = static_cast<size_t>(stride - rowBytes);
    plan->fileBytes = plan->headerBytes + size;
    h[0] = 'B';
    h[1] = 'M';
    PutLe32(h + 2, static_cast<uint32_t>(plan->fileBytes));
    PutLe32(h + 10, static_cast<uint32_t>(plan->headerBytes));
    unsigned char* info = h + kBmpFileHeaderBytes;
    PutLe32(info, infoBytes);
    PutLe32(info + 4, static_cast<uint32_t>(plan->width));
    PutLe32(info + 8, static_cast<uint32_t>(plan->height));
    PutLe16(info + 12, 1);
    PutLe16(info + 14, plan->outBytes == 3 ? 24 : 32);
    PutLe32(info + 20, static_cast<uint32_t>(size));
    if (plan->outBytes == 4) {
      PutLe32(info + 16, kBiBitfields);
      PutLe32(info + 40, 0x00FF0000);  // red
      PutLe32(info + 44, 0x0000FF00);  // green
      PutLe32(info + 48, 0x000000FF);  // blue
      PutLe32(info + 52, 0xFF000000);  // alpha
      PutLe32(info + 56, kLcsSrgb);
    }
  } else {
    plan->headerBytes = kTgaHeaderBytes;
    plan->padBytes = 0;
    h[2] = rle ? kTgaRunLength : kTgaTrueColour;
    PutLe16(h + 12, static_cast<uint32_t>(plan->width));
    PutLe16(h + 14, static_cast<uint32_t>(plan->height));
    h[16] = plan->outBytes == 3 ? 24 : 32;
    h[17] = plan->outBytes == 3 ? 0 : 8;  // attribute (alpha) bits; bottom-left origin
    // At worst a packet header for every 128 pixels of a row beside the pixels.
    uint64_t packets = rle ? (plan->width + kPacketPixels - 1) / kPacketPixels : 0;
    plan->trailerBytes = plan->outBytes == 4 ? kTgaExtensionBytes + kTgaFooterBytes : 0;
    plan->fileBytes = plan->headerBytes + (rowBytes + packets) * plan->height + plan->trailerBytes;
    // The extension area's offset is 32-bit.
    if (plan->trailerBytes > 0 && plan->fileBytes > UINT32_MAX) return EFBIG;
  }
  plan->rowBytes = static_cast<size_t>(rowBytes);
  return 0;
}

// Where the file's bytes go: a buffer that is written out whenever it fills (`stream` set), or
// the whole block handed out.
struct Output {
  FILE* stream;
  unsigned char* data;
  size_t used;
  size_t capacity;
  uint64_t flushed;  // bytes written out before those in the buffer
  bool ok;           // every write so far went through
  size_t limit;      // the buffer is written out once it holds this much (at most `capacity`)
};

// Writes out what the buffer holds (for a file) and empties it.
void Flush(Output* out) {
  if (out->stream != nullptr && out->used > 0 && out->ok) {
    Span span = {out->data, out->used};
    bool slow = false;
    out->ok = WriteSpansTimed(out->stream, &span, 1, &slow) != 0;
    if (slow) out->limit = std::min(out->limit, kSmallWritePieceBytes);
  }
  if (out->stream != nullptr) {
    out->flushed += out->used;
    out->used = 0;
  }
}

// Room for `length` bytes (at most the buffer's capacity) at the end of the output. Past the
// limit the buffer is written out first; a reservation larger than the limit still fits.
unsigned char* Reserve(Output* out, size_t length) {
  if (out->capacity - out->used < length || out->limit - std::min(out->limit, out->used) < length) {
    Flush(out);
  }
  return out->data + out->used;
}

// The converter from the caller's pixels to the file's: blue, green, red (, alpha).
void SetFileFormat(const Plan& plan, unsigned layout, PixelFormat* format) {
  unsigned channels = layout & ~unsigned{kPixelopsTopFirst};
  bool bgr = channels == kPixelopsBgr || channels == kPixelopsBgra;
  // The decoders' formats give red, green, blue: the byte of the source that each output byte
  // takes. Blue, green, red out of red, green, blue is the exchange either way round.
  unsigned red = bgr ? 0 : 2, blue = bgr ? 2 : 0;
  bool alpha = plan.outBytes == 4;
  SetByteFormat(format, static_cast<unsigned>(plan.inBytes), red, 1, blue, alpha ? 3 : kNoAlpha,
                alpha);
}

// Converts `count` pixels of a row at `source` into `target`.
inline void ConvertPixels(const Plan& plan, const PixelFormat& format, const unsigned char* source,
                          unsigned char* target, size_t count) {
  if (plan.sameOrder) {
    memcpy(target, source, count * plan.outBytes);
  } else {
    format.convert(format, source, target, count);
  }
}

// The file's rows from `begin` to `end` uncompressed, each cut into pieces that fit the buffer,
// padding after each.
void PutRows(const Plan& plan, const PixelFormat& format, size_t begin, size_t end, Output* out) {
  static const unsigned char kZeros[4] = {};
  size_t piecePixels = std::max<size_t>(1, out->capacity / plan.outBytes);
  for (size_t row = begin; row < end && out->ok; ++row) {
    const unsigned char* source = GetSourceRow(plan, row);
    for (size_t x = 0; x < plan.width; x += piecePixels) {
      size_t count = std::min(piecePixels, plan.width - x);
      unsigned char* target = Reserve(out, count * plan.outBytes);
      ConvertPixels(plan, format, source + x * plan.inBytes, target, count);
      out->used += count * plan.outBytes;
    }
    if (plan.padBytes > 0) {
      memcpy(Reserve(out, plan.padBytes), kZeros, plan.padBytes);
      out->used += plan.padBytes;
    }
  }
}

// Loads the `kBytes` bytes of a pixel as one number, to compare pixels: three bytes by shifts,
// since a 3-byte copy into a number stalls the load that follows it on the stores.
template <size_t kBytes>
inline uint32_t LoadPixel(const unsigned char* p) {
  if (kBytes == 3) return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  uint32_t value;
  memcpy(&value, p, 4);
  return value;
}

// A row of `width` file pixels as run-length packets. Packets end at the row's end, as readers
// of the format expect. Two or more equal pixels make a run packet: with 3 or 4 bytes a pixel
// that is never longer than leaving them in a raw packet.
template <size_t kBytes>
void PutPackets(const unsigned char* row, size_t width, Output* out) {
  size_t x = 0;
  while (x < width) {
    unsigned char* target = Reserve(out, 1 + kPacketPixels * kBytes);
    const unsigned char* start = row + x * kBytes;
    uint32_t first = LoadPixel<kBytes>(start);
    size_t limit = std::min(kPacketPixels, width - x);
    size_t run = 1;
    while (run < limit && LoadPixel<kBytes>(start + run * kBytes) == first) ++run;
    if (run >= 2) {
      target[0] = static_cast<unsigned char>(0x80 | (run - 1));
      memcpy(target + 1, start, kBytes);
      out->used += 1 + kBytes;
      x += run;
      continue;
    }
    // Raw pixels up to the next pair of equal ones.
    size_t count = 1;
    uint32_t previous = first;
    while (count < limit) {
      uint32_t next = LoadPixel<kBytes>(start + count * kBytes);
      if (next == previous) {
        --count;  // the pair starts at the one before
        break;
      }
      previous = next;
      ++count;
    }
    if (count == 0) count = 1;
    target[0] = static_cast<unsigned char>(count - 1);
    memcpy(target + 1, start, count * kBytes);
    out->used += 1 + count * kBytes;
    x += count;
  }
}

// The file's rows from `begin` to `end` as run-length packets, each row converted first into
// `line`.
void PutPacketRows(const Plan& plan, const PixelFormat& format, unsigned char* line, size_t begin,
                   size_t end, Output* out) {
  for (size_t row = begin; row < end && out->ok; ++row) {
    ConvertPixels(plan, format, GetSourceRow(plan, row), line, plan.width);
    if (plan.outBytes == 3) {
      PutPackets<3>(line, plan.width, out);
    } else {
      PutPackets<4>(line, plan.width, out);
    }
  }
}

// Where a file's rows come from: the caller's block whole, or, with `source` set, bands of at
// most `bandRows` packed rows that the source puts in `band`.
struct Bands {
  const PixelopsRowSource* source;
  unsigned char* band;
  size_t bandRows;
};

// Asks the source for the caller's rows that hold the file's rows from `begin` to `end`, and
// points `plan` at them. Returns 0, or the source's error.
int FillBand(const Bands& bands, size_t begin, size_t end, Plan* plan) {
  // The file goes bottom row first: down from the end of a top-first block.
  size_t first = plan->topFirst ? plan->height - end : begin;
  plan->pixels = bands.band;
  plan->firstRow = first;
  return bands.source->getRows(bands.source->context, static_cast<int32_t>(first),
                               static_cast<int32_t>(end - begin), bands.band, plan->stride);
}

// Writes `length` bytes that already are the file's after what `out` holds, from where they lie.
void PutDirect(const unsigned char* data, size_t length, Output* out) {
  Flush(out);
  if (out->ok) {
    Span span = {data, length};
    bool slow = false;
    out->ok = WriteSpansTimed(out->stream, &span, 1, &slow) != 0;
  }
  out->flushed += length;
}

// Puts the pixels of `plan` after what `out` holds, a band at a time from `bands` when it is
// set, and the trailer after them. Returns 0, ENOMEM, or the error of the band's source.
int PutPixels(Plan* plan, unsigned layout, const Bands* bands, Output* out) {
  PixelFormat format;
  if (!plan->sameOrder) SetFileFormat(*plan, layout, &format);
  Scratch<unsigned char> line;
  if (plan->rle && !AllocateScratch(&line, plan->rowBytes)) return ENOMEM;
  // A band that already is the file's rows, bytes and order goes out as it is.
  bool direct =
      bands != nullptr && plan->sameOrder && !plan->rle && !plan->topFirst && plan->padBytes == 0;
  size_t step = bands != nullptr ? bands->bandRows : plan->height;
  for (size_t begin = 0; begin < plan->height && out->ok; begin += step) {
    size_t end = begin + std::min(step, plan->height - begin);
    if (bands != nullptr) {
      if (int error = FillBand(*bands, begin, end, plan)) return error;
    }
    if (direct) {
      PutDirect(plan->pixels, (end - begin) * plan->rowBytes, out);
    } else if (plan->rle) {
      PutPacketRows(*plan, format, line.data, begin, end, out);
    } else {
      PutRows(*plan, format, begin, end, out);
    }
  }
  if (plan->trailerBytes > 0) {
    unsigned char* trailer = Reserve(out, plan->trailerBytes);
    MakeTgaTrailer(out->flushed + out->used, trailer);
    out->used += plan->trailerBytes;
  }
  return 0;
}

// Leaves `error` in errno and gives it.
int Fail(int error) {
  errno = error;
  return error;
}

// Writes the file of `plan` at `path`, its rows from the caller's block, or from `bands` when
// set. Returns 0, or the errno value of the failure.
int WriteFile(const char* path, Plan* plan, unsigned layout, const Bands* bands) {
  // The header goes out marked, and its own first bytes last of all.
  unsigned char marked[kLongestHeader];
  memcpy(marked, plan->header, plan->headerBytes);
  memcpy(marked, kTempMarkBytes, kTempMarkLength);
  bool direct = bands == nullptr && plan->sameOrder && !plan->rle && !plan->topFirst &&
                plan->padBytes == 0 && plan->stride == plan->rowBytes;
  unsigned char trailer[kTgaExtensionBytes + kTgaFooterBytes];
  size_t pixelBytes = plan->rowBytes * plan->height;
  if (plan->trailerBytes > 0) MakeTgaTrailer(plan->headerBytes + pixelBytes, trailer);
  Scratch<unsigned char> staging;
  size_t capacity = static_cast<size_t>(std::min<uint64_t>(plan->fileBytes, kStagingBytes));
  // A run-length packet is reserved whole.
  capacity = std::max(capacity, 1 + kPacketPixels * 4 + kTgaExtensionBytes + kTgaFooterBytes);
  if (!direct && !AllocateScratch(&staging, capacity)) return ENOMEM;
  FileReplacement replacement;
  FILE* stream = BeginReplacement(path, &replacement);
  if (stream == nullptr) return errno ? errno : EIO;
  bool ok = fflush(stream) == 0;
  int error = 0;
  if (ok && direct) {
    // Already the file's bytes, in the file's order: written from where they lie.
    ok = WriteBlockInPieces(stream, {marked, plan->headerBytes}, plan->pixels, pixelBytes,
                            {trailer, plan->trailerBytes}) != 0;
  } else if (ok) {
    Output out = {stream, staging.data, 0, capacity, 0, true, capacity};
    memcpy(out.data, marked, plan->headerBytes);
    out.used = plan->headerBytes;
    error = PutPixels(plan, layout, bands, &out);
    if (error == 0) Flush(&out);
    ok = error == 0 && out.ok;
  }
  ok = ok && WriteFileAt(stream, 0, plan->header, kTempMarkLength) != 0;
  if (error != 0) errno = error;
  if (!EndReplacement(&replacement, ok)) return errno ? errno : EIO;
  return 0;
}

}  // namespace

int PixelopsWriteFile(const char* path, PixelopsFormat format, const PixelopsPixels* pixels,
                      unsigned options) {
  Plan plan;
  if (path == nullptr) return Fail(EINVAL);
  if (int error = MakePlan(format, pixels, options, &plan)) return Fail(error);
  if (int error = WriteFile(path, &plan, pixels->layout, nullptr)) return Fail(error);
  return 0;
}

int PixelopsWriteFileRows(const char* path, PixelopsFormat format, const PixelopsRowSource* source,
                          unsigned options) {
  if (path == nullptr || source == nullptr || source->getRows == nullptr) return Fail(EINVAL);
  // The rows are asked into a packed band of ours; the plan's checks need a block to point at.
  PixelopsPixels shape = {source, source->width, source->height, 0, source->layout};
  Plan plan;
  if (int error = MakePlan(format, &shape, options, &plan)) return Fail(error);
  Bands bands;
  bands.source = source;
  bands.bandRows = std::min(plan.height, std::max<size_t>(1, kBandBytes / plan.stride));
  Scratch<unsigned char> band;
  if (!AllocateScratch(&band, bands.bandRows * plan.stride)) return Fail(ENOMEM);
  bands.band = band.data;
  if (int error = WriteFile(path, &plan, source->layout, &bands)) return Fail(error);
  return 0;
}

int PixelopsWriteMemory(PixelopsFormat format, const PixelopsPixels* pixels, unsigned options,
                        void** bytes, size_t* length) {
  if (bytes != nullptr) *bytes = nullptr;
  if (length != nullptr) *length = 0;
  Plan plan;
  if (bytes == nullptr || length == nullptr) return Fail(EINVAL);
  if (int error = MakePlan(format, pixels, options, &plan)) return Fail(error);
  if (plan.fileBytes > SIZE_MAX) return Fail(ENOMEM);
  size_t capacity = static_cast<size_t>(plan.fileBytes);
  // Large pages for a large block, as the decoders have them: fewer faults as it fills.
  unsigned char* block = AllocateBlock(capacity);
  if (block == nullptr) return Fail(ENOMEM);
  Output out = {nullptr, block, 0, capacity, 0, true, capacity};
  memcpy(block, plan.header, plan.headerBytes);
  out.used = plan.headerBytes;
  if (int error = PutPixels(&plan, pixels->layout, nullptr, &out)) {
    free(block);
    return Fail(error);
  }
  // Packets mostly take less than the room made for them.
  if (out.used < capacity) {
    void* smaller = realloc(block, out.used);
    if (smaller != nullptr) block = static_cast<unsigned char*>(smaller);
  }
  *bytes = block;
  *length = out.used;
  return 0;
}
