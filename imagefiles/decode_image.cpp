// SPDX-License-Identifier: Zlib
// The decoders' entry points: a path or a buffer in memory becomes a ByteSource, the format is
// told from the first bytes, and the BMP or Targa decoder does the rest.
//
// A BMP file starts with "BM"; a Targa file has no signature, so anything else is taken for one
// if its header holds fields a Targa file has. Before that the bytes are checked against the
// signatures of other common image formats, so that a PNG file named .bmp is "a PNG file": a
// signature is believed only where the bytes are not a Targa header as well, so that no Targa
// file is ever refused for its first bytes.
#include "byte_order.h"
#include "decode_rows.h"
#include "file_io.h"
#include "image_headers.h"
#include "imagefiles.h"

#include <cstring>

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

const unsigned kKnownFlags =
    kDecodeRgba | kDecodeOnlyBmp | kDecodeOnlyTga | kPixelopsTopFirst | kPixelopsBlueFirst;
// Enough of a file's start for every signature below.
const size_t kSniffBytes = 32;

bool StartsWith(const unsigned char* bytes, size_t length, const char* signature, size_t size) {
  return length >= size && memcmp(bytes, signature, size) == 0;
}

// The brands of the ISO base media file formats that hold still images: HEIF, HEIC, AVIF.
bool IsStillImageBrand(const unsigned char* brand) {
  static const char* const kBrands[] = {"heic", "heix", "heim", "heis", "hevc",
                                        "hevx", "mif1", "msf1", "avif", "avis"};
  for (const char* known : kBrands) {
    if (memcmp(brand, known, 4) == 0) return true;
  }
  return false;
}

// The status naming the format whose signature the first `length` bytes of a file carry, or
// kDecodeOk when they carry none of those known here.
int GetForeignFormat(const unsigned char* bytes, size_t length) {
  if (StartsWith(bytes, length, "\x89PNG\r\n\x1A\n", 8)) return kDecodePng;
  if (StartsWith(bytes, length, "\xFF\xD8\xFF", 3)) return kDecodeJpeg;
  if (StartsWith(bytes, length, "GIF87a", 6) || StartsWith(bytes, length, "GIF89a", 6)) {
    return kDecodeGif;
  }
  if (length >= 12 && memcmp(bytes, "RIFF", 4) == 0 && memcmp(bytes + 8, "WEBP", 4) == 0) {
    return kDecodeWebp;
  }
  // Classic and BigTIFF, either byte order.
  if (StartsWith(bytes, length, "II*\0", 4) || StartsWith(bytes, length, "MM\0*", 4) ||
      StartsWith(bytes, length, "II+\0", 4) || StartsWith(bytes, length, "MM\0+", 4)) {
    return kDecodeTiff;
  }
  if (StartsWith(bytes, length, "qoif", 4)) return kDecodeQoi;
  if (StartsWith(bytes, length, "DDS |\0\0\0", 8)) return kDecodeDds;
  if (StartsWith(bytes, length, "8BPS\0\x01", 6) || StartsWith(bytes, length, "8BPS\0\x02", 6)) {
    return kDecodePsd;
  }
  if (length >= 12 && memcmp(bytes + 4, "ftyp", 4) == 0 && IsStillImageBrand(bytes + 8)) {
    return kDecodeHeif;
  }
  // Icons (type 1) and cursors (type 2): a reserved 0, the type, at least one image, and the
  // first directory entry's reserved byte 0.
  if (length >= 22 && GetLe16(bytes) == 0 && (GetLe16(bytes + 2) == 1 || GetLe16(bytes + 2) == 2) &&
      GetLe16(bytes + 4) > 0 && bytes[9] == 0) {
    return kDecodeIcon;
  }
  return kDecodeOk;
}

// Whether a BMP version has an info header of `size` bytes.
bool IsBmpInfoSize(uint32_t size) {
  static const uint32_t kSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
  for (uint32_t known : kSizes) {
    if (size == known) return true;
  }
  return false;
}

// Which decoder takes the source as `flags` say (the flags are known ones): kDecodeOk with
// `*format` kPixelopsBmp or kPixelopsTga, or the status that refuses the source.
int TellFormat(const ByteSource& source, unsigned flags, int* format) {
  bool onlyBmp = (flags & kDecodeOnlyBmp) && !(flags & kDecodeOnlyTga);
  bool onlyTga = (flags & kDecodeOnlyTga) && !(flags & kDecodeOnlyBmp);
  unsigned char head[kSniffBytes] = {};
  size_t length = ReadSourceAt(source, 0, head, sizeof head);
  *format = kPixelopsBmp;
  if (StartsWith(head, length, "BM", 2)) {
    if (!onlyTga) return kDecodeOk;
    // "BM" is no Targa header; an info header of a size that a BMP version has after it makes
    // it a BMP file.
    uint32_t infoSize = length >= kBmpFileHeaderBytes + 4 ? GetLe32(head + kBmpFileHeaderBytes) : 0;
    return IsBmpInfoSize(infoSize) ? kDecodeBmpFile : kDecodeNotTga;
  }
  int foreign = GetForeignFormat(head, length);
  bool targa = length >= kTgaHeaderBytes && CheckTgaHeader(head) == kDecodeOk;
  if (foreign != kDecodeOk && !targa) return foreign;
  if (onlyBmp) return kDecodeNotBmp;
  *format = kPixelopsTga;
  return kDecodeOk;
}

// What the Targa decoder's status becomes: a file that is not a Targa one either, when no format
// was named, is neither.
int GetTgaStatus(int status, unsigned flags) {
  bool onlyTga = (flags & kDecodeOnlyTga) && !(flags & kDecodeOnlyBmp);
  return status == kDecodeNotTga && !onlyTga ? kDecodeUnknownFormat : status;
}

// Decodes the source as `flags` say (the flags are known ones), into `block` when it is set.
int DecodeSource(const ByteSource& source, unsigned flags, const PixelopsBlock* block,
                 DecodedImage* image) {
  int format;
  int status = TellFormat(source, flags, &format);
  if (status != kDecodeOk) return status;
  DecodeRequest request = {(flags & kDecodeRgba) != 0, (flags & kPixelopsTopFirst) != 0,
                           (flags & kPixelopsBlueFirst) != 0, block};
  if (format == kPixelopsBmp) return DecodeBmpSource(source, request, image);
  return GetTgaStatus(DecodeTgaSource(source, request, image), flags);
}

// The headers of the source as `flags` say; the flags are known ones.
int GetSourceInfo(const ByteSource& source, unsigned flags, PixelopsImageInfo* info) {
  int format;
  int status = TellFormat(source, flags, &format);
  if (status != kDecodeOk) return status;
  bool rgba = (flags & kDecodeRgba) != 0;
  info->format = format;
  if (format == kPixelopsBmp) return GetBmpSourceInfo(source, rgba, info);
  return GetTgaStatus(GetTgaSourceInfo(source, rgba, info), flags);
}

// What DecodeImage decodes a file with, and into.
struct FileDecode {
  unsigned flags;
  const PixelopsBlock* block;
  DecodedImage* image;
};

// Decodes the file open on `stream`, `length` bytes long, as `context`, a FileDecode, says.
int DecodeFile(FILE* stream, int64_t length, void* context) {
  const FileDecode* decode = static_cast<const FileDecode*>(context);
  ByteSource source = {stream, nullptr, static_cast<uint64_t>(length)};
  return DecodeSource(source, decode->flags, decode->block, decode->image);
}

// What PixelopsGetImageInfo reads a file's headers with, and into.
struct FileInfo {
  unsigned flags;
  PixelopsImageInfo* info;
};

int GetFileInfo(FILE* stream, int64_t length, void* context) {
  const FileInfo* read = static_cast<const FileInfo*>(context);
  ByteSource source = {stream, nullptr, static_cast<uint64_t>(length)};
  return GetSourceInfo(source, read->flags, read->info);
}

// The source of `length` bytes at `bytes`, read where they lie; null `bytes` are no bytes.
ByteSource MakeMemorySource(const void* bytes, size_t length) {
  return ByteSource{nullptr, static_cast<const unsigned char*>(bytes),
                    bytes != nullptr ? uint64_t{length} : 0};
}

// The source of a reader's bytes, which `bytes` keeps track of.
ByteSource MakeReaderSource(const PixelopsReader* reader, CallbackBytes* bytes) {
  bytes->reader = reader;
  bytes->keptLength = 0;
  bytes->position = 0;
  bytes->ended = reader == nullptr || reader->read == nullptr;
  bytes->outOfMemory = false;
  uint64_t length =
      reader != nullptr && reader->size >= 0 ? static_cast<uint64_t>(reader->size) : kUnknownLength;
  return ByteSource{nullptr, nullptr, length, bytes};
}

// The result of an info call: `info` all 0 unless it succeeded.
int EndInfo(int status, PixelopsImageInfo* info) {
  if (status != kDecodeOk) *info = PixelopsImageInfo{};
  return status;
}

// What a decode gives back: the picture, or on failure nothing; a new block freed, the caller's
// only let go of.
int EndDecode(int status, const PixelopsBlock* block, DecodedImage* image) {
  if (status == kDecodeOk) return kDecodeOk;
  if (block == nullptr) return DropPicture(image, status);
  *image = DecodedImage{0, 0, nullptr};
  return status;
}

int DecodeFromPath(const char* path, unsigned flags, const PixelopsBlock* block,
                   DecodedImage* image) {
  *image = DecodedImage{0, 0, nullptr};
  if (flags & ~kKnownFlags) return kDecodeBadFlags;
  FileDecode decode = {flags, block, image};
  return EndDecode(ReadRegularFile(path, DecodeFile, &decode), block, image);
}

int DecodeFromMemory(const void* bytes, size_t length, unsigned flags, const PixelopsBlock* block,
                     DecodedImage* image) {
  *image = DecodedImage{0, 0, nullptr};
  if (flags & ~kKnownFlags) return kDecodeBadFlags;
  ByteSource source = MakeMemorySource(bytes, length);
  return DecodeSource(source, flags, block, image);
}

int DecodeFromReader(const PixelopsReader* reader, unsigned flags, const PixelopsBlock* block,
                     DecodedImage* image) {
  *image = DecodedImage{0, 0, nullptr};
  if (flags & ~kKnownFlags) return kDecodeBadFlags;
  CallbackBytes bytes;
  ByteSource source = MakeReaderSource(reader, &bytes);
  int status = DecodeSource(source, flags, block, image);
  // Headers or a palette that could not be kept read as data that ends, whatever the decode made
  // of them: memory is why.
  return EndDecode(bytes.outOfMemory ? kDecodeNoMemory : status, block, image);
}

// A block to decode into, or the status that refuses it.
int CheckBlock(const PixelopsBlock* block) {
  return block == nullptr || block->pixels == nullptr ? kDecodeBlockTooSmall : kDecodeOk;
}

}  // namespace

int DecodeImage(const char* path, unsigned flags, DecodedImage* image) {
  return DecodeFromPath(path, flags, nullptr, image);
}

int DecodeImageMemory(const void* bytes, size_t length, unsigned flags, DecodedImage* image) {
  return DecodeFromMemory(bytes, length, flags, nullptr, image);
}

int PixelopsDecodeInto(const char* path, unsigned flags, const PixelopsBlock* block,
                       DecodedImage* image) {
  *image = DecodedImage{0, 0, nullptr};
  if (int status = CheckBlock(block)) return status;
  return DecodeFromPath(path, flags, block, image);
}

int PixelopsDecodeIntoMemory(const void* bytes, size_t length, unsigned flags,
                             const PixelopsBlock* block, DecodedImage* image) {
  *image = DecodedImage{0, 0, nullptr};
  if (int status = CheckBlock(block)) return status;
  return DecodeFromMemory(bytes, length, flags, block, image);
}

int PixelopsDecodeIntoReader(const PixelopsReader* reader, unsigned flags,
                             const PixelopsBlock* block, DecodedImage* image) {
  *image = DecodedImage{0, 0, nullptr};
  if (int status = CheckBlock(block)) return status;
  return DecodeFromReader(reader, flags, block, image);
}

int PixelopsGetImageInfo(const char* path, unsigned flags, PixelopsImageInfo* info) {
  *info = PixelopsImageInfo{};
  if (flags & ~kKnownFlags) return kDecodeBadFlags;
  FileInfo read = {flags, info};
  return EndInfo(ReadRegularFile(path, GetFileInfo, &read), info);
}

int PixelopsGetImageInfoMemory(const void* bytes, size_t length, unsigned flags,
                               PixelopsImageInfo* info) {
  *info = PixelopsImageInfo{};
  if (flags & ~kKnownFlags) return kDecodeBadFlags;
  ByteSource source = MakeMemorySource(bytes, length);
  return EndInfo(GetSourceInfo(source, flags, info), info);
}

int PixelopsDecodeReader(const PixelopsReader* reader, unsigned flags, DecodedImage* image) {
  return DecodeFromReader(reader, flags, nullptr, image);
}

int PixelopsGetImageInfoReader(const PixelopsReader* reader, unsigned flags,
                               PixelopsImageInfo* info) {
  *info = PixelopsImageInfo{};
  if (flags & ~kKnownFlags) return kDecodeBadFlags;
  CallbackBytes bytes;
  ByteSource source = MakeReaderSource(reader, &bytes);
  int status = GetSourceInfo(source, flags, info);
  return EndInfo(bytes.outOfMemory ? kDecodeNoMemory : status, info);
}

int DecodeBmp(const char* path, DecodedImage* image) {
  return DecodeImage(path, kDecodeOnlyBmp, image);
}

int DecodeTga(const char* path, DecodedImage* image) {
  return DecodeImage(path, kDecodeOnlyTga, image);
}
