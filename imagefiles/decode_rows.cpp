// SPDX-License-Identifier: Zlib
// The decoders' shared parts: row converters for every kind of stored pixel, the tables they
// work from, the picture block, and the reading of stored rows and run-length data.
#include "decode_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "file_io.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define IMAGEFILES_SSSE3 1
#include <immintrin.h>
#endif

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

// Pixels of 1, 2 or 4 bits: every whole byte gives its pixels from the byte table at once.
template <unsigned kBits>
void ConvertPacked(const PixelFormat& format, const unsigned char* source, unsigned char* target,
                   size_t width) {
  const size_t kPerByte = 8 / kBits;
  const unsigned char* table = format.bytePixels.data();
  size_t whole = width / kPerByte;
  for (size_t i = 0; i < whole; ++i) {
    memcpy(target, table + source[i] * kPerByte * 3, kPerByte * 3);
    target += kPerByte * 3;
  }
  size_t rest = width % kPerByte;
  if (rest > 0) memcpy(target, table + source[whole] * kPerByte * 3, rest * 3);
}

// Indices of 8 or 16 bits. Each group of 4 pixels goes out as one 8-byte and one 4-byte store.
template <unsigned kBytes>
void ConvertIndexed(const PixelFormat& format, const unsigned char* source, unsigned char* target,
                    size_t width) {
  const uint32_t* palette = format.palette.data();
  auto index = [source](size_t i) {
    return kBytes == 1 ? size_t{source[i]} : size_t{source[2 * i]} | size_t{source[2 * i + 1]} << 8;
  };
  size_t i = 0;
#if IMAGEFILES_LITTLE_ENDIAN
  for (; i + 4 <= width; i += 4, target += 12) {
    uint64_t c0 = palette[index(i)], c1 = palette[index(i + 1)];
    uint64_t c2 = palette[index(i + 2)], c3 = palette[index(i + 3)];
    uint64_t first = c0 | c1 << 24 | c2 << 48;
    uint32_t second = static_cast<uint32_t>(c2 >> 16 | c3 << 8);
    memcpy(target, &first, 8);
    memcpy(target + 8, &second, 4);
  }
#endif
  for (; i < width; ++i, target += 3) memcpy(target, &palette[index(i)], 3);
}

// Blue, green, red: a copy, then the vector exchange of SwapRedBlue; a few pixels (run-length
// packets) byte by byte.
void ConvertBgr(const PixelFormat&, const unsigned char* source, unsigned char* target,
                size_t width) {
  if (width < 16) {
    for (size_t i = 0; i < width; ++i, source += 3, target += 3) {
      target[0] = source[2];
      target[1] = source[1];
      target[2] = source[0];
    }
    return;
  }
  memcpy(target, source, width * 3);
  SwapRedBlue(target, width * 3, 3);
}

template <unsigned kBytes>
void ConvertBytes(const PixelFormat& format, const unsigned char* source, unsigned char* target,
                  size_t width) {
  const unsigned red = format.offsets[0], green = format.offsets[1], blue = format.offsets[2];
  for (size_t i = 0; i < width; ++i, source += kBytes, target += 3) {
    target[0] = source[red];
    target[1] = source[green];
    target[2] = source[blue];
  }
}

// Grey in the first of each pixel's bytes: that byte three times, each pixel stored as 4 bytes
// (the fourth overwritten by the next pixel), the last one as 3.
template <unsigned kBytes>
void ConvertGrey(const PixelFormat&, const unsigned char* source, unsigned char* target,
                 size_t width) {
  if (width == 0) return;
  for (size_t i = 0; i + 1 < width; ++i, source += kBytes, target += 3) {
    uint32_t grey = source[0] * 0x01010101u;
    memcpy(target, &grey, 4);
  }
  memset(target, source[0], 3);
}

template <unsigned kBytes>
void ConvertMasked(const PixelFormat& format, const unsigned char* source, unsigned char* target,
                   size_t width) {
  const unsigned s0 = format.shift[0], s1 = format.shift[1], s2 = format.shift[2];
  const uint32_t m0 = format.mask[0], m1 = format.mask[1], m2 = format.mask[2];
  for (size_t i = 0; i < width; ++i, source += kBytes, target += 3) {
    uint32_t pixel = uint32_t{source[0]} | uint32_t{source[1]} << 8;
    if (kBytes > 2) pixel |= uint32_t{source[2]} << 16;
    if (kBytes > 3) pixel |= uint32_t{source[3]} << 24;
    target[0] = format.widen[0][(pixel >> s0) & m0];
    target[1] = format.widen[1][(pixel >> s1) & m1];
    target[2] = format.widen[2][(pixel >> s2) & m2];
  }
}

#ifdef IMAGEFILES_SSSE3
#define IMAGEFILES_SSSE3_FUNCTION __attribute__((target("ssse3")))

bool HasSsse3() { return __builtin_cpu_supports("ssse3"); }

// Byte kinds of 4 bytes a pixel, 4 pixels a step: one shuffle takes each pixel's red, green and
// blue bytes to 12 packed bytes. The 16-byte store is made only where the row holds 16 more bytes.
IMAGEFILES_SSSE3_FUNCTION void ConvertBytes4Ssse3(const PixelFormat& format,
                                                  const unsigned char* source,
                                                  unsigned char* target, size_t width) {
  const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(format.order));
  size_t i = 0;
  for (; width - i >= 6; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 3 * i), _mm_shuffle_epi8(v, shuffle));
  }
  ConvertBytes<4>(format, source + 4 * i, target + 3 * i, width - i);
}

#define IMAGEFILES_VBMI_FUNCTION __attribute__((target("avx512f,avx512bw,avx512vbmi")))

bool HasVbmi() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

// Where each byte of 64 pixels' 192 RGB bytes comes from, for the three 64-byte stores: byte j of
// store k is channel (64k + j) % 3 of pixel (64k + j) / 3. Red and green come from one two-table
// byte permute (green's indices 64 up), blue from a masked one-table permute.
struct PlaneOrder {
  unsigned char redGreen[3][64];
  unsigned char blue[3][64];
  uint64_t blueMask[3];
};

constexpr PlaneOrder MakePlaneOrder() {
  PlaneOrder order = {};
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 64; ++j) {
      int byte = 64 * k + j, pixel = byte / 3, channel = byte % 3;
      order.redGreen[k][j] = static_cast<unsigned char>(channel == 1 ? 64 + pixel : pixel);
      order.blue[k][j] = static_cast<unsigned char>(pixel);
      if (channel == 2) order.blueMask[k] |= uint64_t{1} << j;
    }
  }
  return order;
}

alignas(64) constexpr PlaneOrder kPlaneOrder = MakePlaneOrder();

// 8-bit indices, 64 pixels a step, with 256-byte tables of each channel held in registers: a
// channel of 64 pixels is two two-table byte permutes (indices below and from 128) and a blend,
// and three permutes interleave the channels to 192 bytes of pixels.
IMAGEFILES_VBMI_FUNCTION void ConvertIndexed8Vbmi(const PixelFormat& format,
                                                  const unsigned char* source,
                                                  unsigned char* target, size_t width) {
  const unsigned char* planes = format.planes.data();
  __m512i table[3][4];
  for (int c = 0; c < 3; ++c) {
    for (int q = 0; q < 4; ++q) table[c][q] = _mm512_loadu_si512(planes + 256 * c + 64 * q);
  }
  size_t i = 0;
  for (; width - i >= 64; i += 64) {
    __m512i indices = _mm512_loadu_si512(source + i);
    __mmask64 high = _mm512_movepi8_mask(indices);
    __m512i channel[3];
    for (int c = 0; c < 3; ++c) {
      __m512i low = _mm512_permutex2var_epi8(table[c][0], indices, table[c][1]);
      __m512i upper = _mm512_permutex2var_epi8(table[c][2], indices, table[c][3]);
      channel[c] = _mm512_mask_blend_epi8(high, low, upper);
    }
    for (int k = 0; k < 3; ++k) {
      __m512i redGreen = _mm512_permutex2var_epi8(
          channel[0], _mm512_load_si512(kPlaneOrder.redGreen[k]), channel[1]);
      __m512i out = _mm512_mask_permutexvar_epi8(
          redGreen, kPlaneOrder.blueMask[k], _mm512_load_si512(kPlaneOrder.blue[k]), channel[2]);
      _mm512_storeu_si512(target + 3 * i + 64 * k, out);
    }
  }
  ConvertIndexed<1>(format, source + i, target + 3 * i, width - i);
}

// Exact v * 255 / (2^n - 1) for a value v of n bits as (v * multiply + add) >> shift in 16 bits.
struct WidenStep {
  uint16_t multiply;
  uint16_t add;
  int shift;
};
const WidenStep kWidenSteps[9] = {{0, 0, 0},    {255, 0, 0}, {85, 0, 0},  {583, 0, 4}, {17, 0, 0},
                                  {1053, 0, 7}, {259, 3, 6}, {257, 1, 7}, {1, 0, 0}};

// 16-bit masked pixels, 8 a step: each channel shifted, masked and widened in 16-bit lanes, then
// interleaved to red, green, blue, 0 words and shuffled to 3 bytes a pixel. The two 16-byte stores
// write 28 bytes, so they are made only where the row holds 28 more bytes.
IMAGEFILES_SSSE3_FUNCTION void ConvertMasked2Ssse3(const PixelFormat& format,
                                                   const unsigned char* source,
                                                   unsigned char* target, size_t width) {
  if (width < 10) {
    ConvertMasked<2>(format, source, target, width);
    return;
  }
  __m128i shift[3], mask[3], multiply[3], add[3], widen[3];
  for (int c = 0; c < 3; ++c) {
    unsigned bits = 0;
    while (bits < 8 && (format.mask[c] >> bits) & 1) ++bits;
    shift[c] = _mm_cvtsi32_si128(static_cast<int>(format.shift[c]));
    mask[c] = _mm_set1_epi16(static_cast<short>(format.mask[c]));
    multiply[c] = _mm_set1_epi16(static_cast<short>(kWidenSteps[bits].multiply));
    add[c] = _mm_set1_epi16(static_cast<short>(kWidenSteps[bits].add));
    widen[c] = _mm_cvtsi32_si128(kWidenSteps[bits].shift);
  }
  const __m128i pack =
      _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  size_t i = 0;
  for (; width - i >= 10; i += 8) {
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
    __m128i v[3];
    for (int c = 0; c < 3; ++c) {
      __m128i raw = _mm_and_si128(_mm_srl_epi16(p, shift[c]), mask[c]);
      v[c] = _mm_srl_epi16(_mm_add_epi16(_mm_mullo_epi16(raw, multiply[c]), add[c]), widen[c]);
    }
    __m128i redGreen = _mm_or_si128(v[0], _mm_slli_epi16(v[1], 8));
    __m128i low = _mm_shuffle_epi8(_mm_unpacklo_epi16(redGreen, v[2]), pack);
    __m128i high = _mm_shuffle_epi8(_mm_unpackhi_epi16(redGreen, v[2]), pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 3 * i), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 3 * i + 12), high);
  }
  ConvertMasked<2>(format, source + 2 * i, target + 3 * i, width - i);
}
#define IMAGEFILES_AVX2_FUNCTION __attribute__((target("avx2")))

bool HasAvx2() { return __builtin_cpu_supports("avx2"); }

// Four 12-byte groups, one at each 16-byte half of two 256-bit vectors, stored in the order
// first.low, second.low, first.high, second.high.
IMAGEFILES_AVX2_FUNCTION inline void StoreGroups(unsigned char* target, __m256i first,
                                                 __m256i second) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm256_castsi256_si128(first));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 12), _mm256_castsi256_si128(second));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 24), _mm256_extracti128_si256(first, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 36), _mm256_extracti128_si256(second, 1));
}

// ConvertBytes4Ssse3 8 pixels a step; the last store ends 4 bytes past its group.
IMAGEFILES_AVX2_FUNCTION void ConvertBytes4Avx2(const PixelFormat& format,
                                                const unsigned char* source, unsigned char* target,
                                                size_t width) {
  __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(format.order));
  const __m256i shuffle = _mm256_broadcastsi128_si256(order);
  size_t i = 0;
  for (; width - i >= 10; i += 8) {
    __m256i v = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 4 * i)), shuffle);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 3 * i), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 3 * i + 12),
                     _mm256_extracti128_si256(v, 1));
  }
  ConvertBytes4Ssse3(format, source + 4 * i, target + 3 * i, width - i);
}

// ConvertMasked2Ssse3 16 pixels a step, the 16-bit lanes of each half holding 8 of them; the
// last store ends 4 bytes past its group.
IMAGEFILES_AVX2_FUNCTION void ConvertMasked2Avx2(const PixelFormat& format,
                                                 const unsigned char* source, unsigned char* target,
                                                 size_t width) {
  __m128i shift[3], widen[3];
  __m256i mask[3], multiply[3], add[3];
  for (int c = 0; c < 3; ++c) {
    unsigned bits = 0;
    while (bits < 8 && (format.mask[c] >> bits) & 1) ++bits;
    shift[c] = _mm_cvtsi32_si128(static_cast<int>(format.shift[c]));
    mask[c] = _mm256_set1_epi16(static_cast<short>(format.mask[c]));
    multiply[c] = _mm256_set1_epi16(static_cast<short>(kWidenSteps[bits].multiply));
    add[c] = _mm256_set1_epi16(static_cast<short>(kWidenSteps[bits].add));
    widen[c] = _mm_cvtsi32_si128(kWidenSteps[bits].shift);
  }
  const __m256i pack =
      _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128, 0, 1, 2, 4,
                       5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  size_t i = 0;
  for (; width - i >= 18; i += 16) {
    __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 2 * i));
    __m256i v[3];
    for (int c = 0; c < 3; ++c) {
      __m256i raw = _mm256_and_si256(_mm256_srl_epi16(p, shift[c]), mask[c]);
      v[c] = _mm256_srl_epi16(_mm256_add_epi16(_mm256_mullo_epi16(raw, multiply[c]), add[c]),
                              widen[c]);
    }
    __m256i redGreen = _mm256_or_si256(v[0], _mm256_slli_epi16(v[1], 8));
    StoreGroups(target + 3 * i, _mm256_shuffle_epi8(_mm256_unpacklo_epi16(redGreen, v[2]), pack),
                _mm256_shuffle_epi8(_mm256_unpackhi_epi16(redGreen, v[2]), pack));
  }
  ConvertMasked2Ssse3(format, source + 2 * i, target + 3 * i, width - i);
}

#endif

// A colour as the 4 bytes red, green, blue, 0 in memory, whatever the byte order of integers.
uint32_t GetMemoryColour(uint32_t colour) {
  unsigned char bytes[4] = {static_cast<unsigned char>(colour),
                            static_cast<unsigned char>(colour >> 8),
                            static_cast<unsigned char>(colour >> 16), 0};
  uint32_t stored;
  memcpy(&stored, bytes, 4);
  return stored;
}

}  // namespace

unsigned char pixelops::WidenChannel(uint32_t value, unsigned bits) {
  return static_cast<unsigned char>(value * 255 / ((1u << bits) - 1));
}

void pixelops::SetIndexedFormat(PixelFormat* format, unsigned indexBits, const uint32_t* colours,
                                size_t count) {
  format->byteKind = false;
  size_t entries = size_t{1} << indexBits;
  format->palette.assign(entries, 0);
  for (size_t i = 0; i < std::min(count, entries); ++i) {
    format->palette[i] = GetMemoryColour(colours[i]);
  }
  if (indexBits < 8) {
    size_t perByte = 8 / indexBits;
    format->bytePixels.resize(256 * perByte * 3);
    for (unsigned byte = 0; byte < 256; ++byte) {
      for (size_t p = 0; p < perByte; ++p) {
        // The first pixel is in the highest bits.
        size_t index = (byte >> (8 - indexBits * (p + 1))) & (entries - 1);
        memcpy(&format->bytePixels[(byte * perByte + p) * 3], &format->palette[index], 3);
      }
    }
  }
  switch (indexBits) {
    case 1:
      format->convert = ConvertPacked<1>;
      break;
    case 2:
      format->convert = ConvertPacked<2>;
      break;
    case 4:
      format->convert = ConvertPacked<4>;
      break;
    case 8:
      format->convert = ConvertIndexed<1>;
#ifdef IMAGEFILES_SSSE3
      if (HasVbmi()) {
        format->planes.resize(3 * 256);
        for (size_t i = 0; i < 256; ++i) {
          const unsigned char* colour = reinterpret_cast<const unsigned char*>(&format->palette[i]);
          for (size_t c = 0; c < 3; ++c) format->planes[256 * c + i] = colour[c];
        }
        format->convert = ConvertIndexed8Vbmi;
      }
#endif
      break;
    default:
      format->convert = ConvertIndexed<2>;
      break;
  }
}

void pixelops::SetByteFormat(PixelFormat* format, unsigned bytes, unsigned red, unsigned green,
                             unsigned blue) {
  format->byteKind = true;
  format->offsets[0] = red;
  format->offsets[1] = green;
  format->offsets[2] = blue;
  bool grey = red == 0 && green == 0 && blue == 0;
  memset(format->order, 0x80, sizeof format->order);  // a shuffle gives 0 for these
  for (unsigned k = 0; k < 4; ++k) {
    for (unsigned c = 0; c < 3; ++c) {
      format->order[3 * k + c] = static_cast<unsigned char>(4 * k + format->offsets[c]);
    }
  }
  switch (bytes) {
    case 1:
      format->convert = grey ? ConvertGrey<1> : ConvertBytes<1>;
      break;
    case 2:
      format->convert = grey ? ConvertGrey<2> : ConvertBytes<2>;
      break;
    case 3:
      format->convert = red == 2 && green == 1 && blue == 0 ? ConvertBgr : ConvertBytes<3>;
      break;
    default:
      format->convert = ConvertBytes<4>;
#ifdef IMAGEFILES_SSSE3
      if (HasSsse3()) format->convert = ConvertBytes4Ssse3;
      if (HasAvx2()) format->convert = ConvertBytes4Avx2;
#endif
      break;
  }
}

int pixelops::SetMaskedFormat(PixelFormat* format, unsigned bytes, const uint32_t masks[3]) {
  format->byteKind = false;
  unsigned byteOffsets[3];
  bool wholeBytes = true;
  for (int c = 0; c < 3; ++c) {
    uint64_t mask = masks[c];
    if (bytes < 4 && (mask >> (8 * bytes)) != 0) return 0;
    unsigned shift = 0, bits = 0;
    if (mask != 0) {
      while (!((mask >> shift) & 1)) ++shift;
      while ((mask >> (shift + bits)) & 1) ++bits;
      if ((mask >> shift) != (uint64_t{1} << bits) - 1) return 0;
    }
    wholeBytes = wholeBytes && bits == 8 && shift % 8 == 0;
    byteOffsets[c] = shift / 8;
    // Of a channel wider than 8 bits, its top 8 bits.
    if (bits > 8) {
      shift += bits - 8;
      bits = 8;
    }
    format->shift[c] = shift;
    format->mask[c] = (1u << bits) - 1;
    format->widen[c][0] = 0;
    for (uint32_t v = 1; bits > 0 && v <= format->mask[c]; ++v) {
      format->widen[c][v] = WidenChannel(v, bits);
    }
  }
  if (wholeBytes) {
    SetByteFormat(format, bytes, byteOffsets[0], byteOffsets[1], byteOffsets[2]);
    return 1;
  }
  switch (bytes) {
    case 2:
      format->convert = ConvertMasked<2>;
#ifdef IMAGEFILES_SSSE3
      if (HasSsse3()) format->convert = ConvertMasked2Ssse3;
      if (HasAvx2()) format->convert = ConvertMasked2Avx2;
#endif
      break;
    case 3:
      format->convert = ConvertMasked<3>;
      break;
    default:
      format->convert = ConvertMasked<4>;
      break;
  }
  return 1;
}

int pixelops::DecodeImageFile(const char* path, int (*decodeStream)(FILE*, int64_t, DecodedImage*),
                              DecodedImage* image) {
  *image = DecodedImage{0, 0, nullptr};
  int status;
  FILE* stream = OpenRegularFile(path, &status);
  if (stream == nullptr) return status;
  FileVersion version;
  status = GetFileVersion(stream, &version) ? decodeStream(stream, version.length, image)
                                            : kDecodeNotRegular;
  // A file rewritten while it was read may have given parts of two pictures.
  if (status == kDecodeOk && !IsSameFileVersion(stream, &version)) {
    status = DropPicture(image, kDecodeChanged);
  }
  fclose(stream);
  return status;
}

int pixelops::AllocatePicture(uint64_t width, uint64_t height, DecodedImage* image) {
  if (width > INT32_MAX || height > INT32_MAX || width * height * 3 > kMaxPictureBytes) {
    return kDecodeTooLarge;
  }
  uint64_t length = width * height * 3;
  // Nothing is read straight into a picture, so a small one needs no page of its own (which the
  // allocator may give from fresh memory each time); a large one asks for large pages.
  image->pixels = length >= kLargePictureBytes
                      ? AllocateBlock(length)
                      : static_cast<unsigned char*>(malloc(length > 0 ? length : 1));
  if (image->pixels == nullptr) return kDecodeNoMemory;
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

void pixelops::MirrorRow(unsigned char* row, size_t width) {
  for (size_t left = 0, right = width - 1; left < right && width > 0; ++left, --right) {
    std::swap_ranges(row + left * 3, row + left * 3 + 3, row + right * 3);
  }
}

int pixelops::ReadStoredRows(FILE* stream, uint64_t offset, size_t stride,
                             const PixelFormat& format, bool topFirst, bool mirror,
                             DecodedImage* image) {
  size_t width = static_cast<size_t>(image->width);
  size_t rows = static_cast<size_t>(image->height);
  size_t rowBytes = width * 3;
  if (!SeekStream(stream, static_cast<int64_t>(offset))) return kDecodeTruncated;
  // Blue, green, red rows stored packed and bottom row first are the picture but for the
  // exchange: the readers' row loop puts them straight into it.
  if (format.convert == ConvertBgr && stride == rowBytes && !topFirst && !mirror) {
    return ReadPixelRows(stream, image->pixels, rowBytes, rowBytes, rows, 3) ? kDecodeOk
                                                                             : kDecodeTruncated;
  }
  size_t sliceRows = std::min(rows, std::max<size_t>(1, kSliceBytes / stride));
  // The slice sits at the same place within a page as the file position it is read from: the
  // kernel copies from its page cache several times faster so.
  unsigned char* buffer = static_cast<unsigned char*>(malloc(sliceRows * stride + 2 * kPageBytes));
  if (buffer == nullptr) return kDecodeNoMemory;
  uintptr_t page = (reinterpret_cast<uintptr_t>(buffer) + kPageBytes - 1) & ~(kPageBytes - 1);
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
      format.convert(format, slice + i * stride, target, width);
      if (mirror) MirrorRow(target, width);
    }
  }
  free(buffer);
  return status;
}

int pixelops::StartByteReader(ByteReader* reader, FILE* stream, uint64_t offset, uint64_t length) {
  reader->stream = stream;
  reader->buffer.resize(kReaderBytes);
  reader->position = 0;
  reader->end = 0;
  reader->left = length;
  return SeekStream(stream, static_cast<int64_t>(offset));
}

int pixelops::RefillByteReader(ByteReader* reader) {
  size_t wanted = static_cast<size_t>(std::min<uint64_t>(reader->left, reader->buffer.size()));
  size_t got = wanted > 0 ? fread(reader->buffer.data(), 1, wanted, reader->stream) : 0;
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
    memcpy(target + done, reader->buffer.data() + reader->position, take);
    reader->position += take;
    done += take;
  }
  return done;
}

const char* GetDecodeStatusText(int status) {
  switch (status) {
    case kDecodeOk:
      return "shown";
    case kDecodeMissing:
      return "no such file";
    case kDecodeNotRegular:
      return "not a regular file";
    case kDecodeCannotOpen:
      return "cannot be opened";
    case kDecodeChanged:
      return "rewritten while it was read";
    case kDecodeNotBmp:
      return "not a BMP file";
    case kDecodeNotTga:
      return "not a Targa file";
    case kDecodeTruncated:
      return "truncated";
    case kDecodeBadSize:
      return "its header gives sizes its bytes cannot hold";
    case kDecodeTooLarge:
      return "too large (more than 1 GiB of pixels)";
    case kDecodeEmpty:
      return "an image with no pixels";
    case kDecodeNoMemory:
      return "not enough memory";
    case kDecodeBmpHeaderSize:
      return "BMP with an info header of unknown size";
    case kDecodeBmpDepth:
      return "BMP with an unsupported number of bits per pixel";
    case kDecodeBmpCompression:
      return "BMP with an unknown compression";
    case kDecodeBmpJpeg:
      return "BMP with embedded JPEG";
    case kDecodeBmpPng:
      return "BMP with embedded PNG";
    case kDecodeBmpHuffman:
      return "BMP with OS/2 Huffman compression";
    case kDecodeBmpRle24:
      return "BMP with OS/2 RLE24 compression";
    case kDecodeBmpMasks:
      return "BMP with bit masks that are not contiguous";
    case kDecodeBmpRleDepth:
      return "BMP with run-length compression at the wrong depth";
    case kDecodeTgaType:
      return "Targa of an unsupported image type";
    case kDecodeTgaDepth:
      return "Targa with an unsupported pixel depth";
    case kDecodeTgaColourMap:
      return "Targa with a missing or unsupported colour map";
    default:
      return "cannot be shown";
  }
}
