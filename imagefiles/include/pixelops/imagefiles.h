// SPDX-License-Identifier: Zlib
// BMP and Targa files to and from pixel blocks of 8-bit red, green, blue components, bottom row
// first (the newer calls also top row first, blue first). No window, GL or other platform code:
// standard streams, the heap and the file system.
// Blocks handed out by the readers are allocated with malloc and released by the caller with free.
// The header is C as well as C++; every function has C linkage, and no C++ exception leaves one:
// when memory runs out, each gives its failure (kDecodeNoMemory, or 0 or null with errno ENOMEM).
#ifndef PIXELOPS_IMAGEFILES_H
#define PIXELOPS_IMAGEFILES_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Names. The calls of version 1.0 and 1.1 (ReadBmp, WriteBmp, ReadTga, WriteTga, DecodeImage and
// the rest) keep their names. Everything added since carries the package's prefix so that it
// cannot clash with a caller's own names: functions and types start with "Pixelops", constants
// with "kPixelops". Every Pixelops call returns 0 on success: the readers a DecodeStatus, the
// writers an errno value (also left in errno).
//
// Threads: every call may run on any thread, many at once, on different files and blocks; nothing
// is shared between calls but the processor's level, found once.
//
// Example: a BMP or Targa file of any kind, top row first with its alpha, written as a run-length
// Targa file with that alpha:
//   DecodedImage image;
//   int status = DecodeImage("in.bmp", kDecodeRgba | kPixelopsTopFirst, &image);
//   if (status != kDecodeOk) return fprintf(stderr, "%s\n", GetDecodeStatusText(status)), 1;
//   PixelopsPixels pixels = {image.pixels, image.width, image.height, 0,
//                            kPixelopsRgba | kPixelopsTopFirst};
//   int error = PixelopsWriteFile("out.tga", kPixelopsTga, &pixels, kPixelopsWriteRle);
//   free(image.pixels);
//   if (error != 0) return fprintf(stderr, "%s\n", strerror(error)), 1;

// The two file formats, as the Pixelops calls name them.
typedef enum PixelopsFormat {
  kPixelopsBmp = 1,
  kPixelopsTga = 2,
} PixelopsFormat;

// Row order of a Pixelops call's pixel block: bottom row first unless this flag is given, as the
// older calls have it; with it, top row first, as most other image libraries have it. A flag of
// its own that goes with DecodeImage's flags too.
enum { kPixelopsTopFirst = 8 };

// A flag of DecodeImage's: pixels come out blue, green, red (with kDecodeRgba: blue, green, red,
// alpha), as Windows DIBs and GL_BGR/GL_BGRA have them, and as a block of layout kPixelopsBgr or
// kPixelopsBgra is written. The pixels of 24-bit files, and of 32-bit ones with alpha decoded
// with kDecodeRgba, are then read into the picture as they lie, with no exchange of red and blue.
enum { kPixelopsBlueFirst = 16 };

// ReadBmp's record of a BMP info header, PixelopsBitmapInfoHeader, is also named BITMAPINFOHEADER,
// the platform's name for it, unless the includer defines PIXELOPS_NO_BITMAPINFOHEADER first: a
// file with a BITMAPINFOHEADER of its own (code that reads BMP files on every system) defines it,
// and passes ReadBmp a PixelopsBitmapInfoHeader, which has the same fields.
#ifdef _WIN32
// The platform's own BITMAPINFOHEADER, named but not defined here so that this header does not
// bring in <windows.h> and its macros; a caller that fills or reads the record includes
// <windows.h> itself, before or after this header.
struct tagBITMAPINFOHEADER;
typedef struct tagBITMAPINFOHEADER PixelopsBitmapInfoHeader;
#if !defined(_WINGDI_) && !defined(PIXELOPS_NO_BITMAPINFOHEADER)
typedef struct tagBITMAPINFOHEADER BITMAPINFOHEADER;
#endif
#else
// The 40-byte BMP info header, field for field as the platform headers of Windows define it. Its
// tag is BITMAPINFOHEADER, as in 1.0, unless the includer keeps that name for its own.
#ifdef PIXELOPS_NO_BITMAPINFOHEADER
#define PIXELOPS_BITMAPINFOHEADER_TAG PixelopsBitmapInfoHeader
#else
#define PIXELOPS_BITMAPINFOHEADER_TAG BITMAPINFOHEADER
#endif
typedef struct PIXELOPS_BITMAPINFOHEADER_TAG {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
} PixelopsBitmapInfoHeader;
#ifndef PIXELOPS_NO_BITMAPINFOHEADER
typedef struct BITMAPINFOHEADER BITMAPINFOHEADER;
#endif
#undef PIXELOPS_BITMAPINFOHEADER_TAG
#endif

// Exchanges the first and third byte of every group of `stride` bytes that starts below `length`,
// in place. A group that `length` cuts short, or a stride below 3, changes nothing.
void SwapRedBlue(unsigned char* block, size_t length, size_t stride);

// Reads a BMP file into a new block, red, green, blue, rows as the file stores them (padded to 4
// bytes, bottom row first for a positive height). Fills `info` from the file's info header; on
// success `info->biSizeImage` is the length of the returned block. Null when the file can't be
// opened, is not a BMP, or can't supply the pixels its header describes, or, with errno ENOMEM,
// when memory for the block runs out; `info` is then left as it was.
unsigned char* ReadBmp(const char* path, PixelopsBitmapInfoHeader* info);

// Writes width x |height| packed red, green, blue pixels as a 24-bit BMP with rows padded to 4
// bytes. Leaves `pixels` converted to blue, green, red. Returns 1 on success, 0 when the file
// can't be created or written; a failed write leaves any earlier file of that name as it was.
// The file is written whole under a temporary name beside it ("<name>.tmp"), then renamed over
// it; only regular files are replaced, and a symbolic link is followed. A temporary file that a
// writer killed at work left at that name is removed first; anything else there (a user's own
// file of that name) is left as it is, and the write gives 0. On 0, errno says why, on Windows
// too: EISDIR for a directory, EINVAL for another kind of file that is not regular (a pipe, a
// device) or a negative width, EACCES for a file the caller may not write or a folder where
// nothing may be created, EROFS, ENOSPC, ENOENT for a missing folder, EFBIG for a picture whose
// file would pass 4 GiB, EBUSY when another writer is writing the same file, EEXIST when the
// temporary name is taken by anything but a writer's temporary file, ENOMEM when memory runs out.
int WriteBmp(const char* path, int32_t width, int32_t height, unsigned char* pixels);

// What ReadTga fills.
typedef struct TgaImage {
  unsigned char imageType;  // 2 true-colour, 3 black-and-white
  int16_t width;
  int16_t height;
  unsigned char bitsPerPixel;
  unsigned char* pixels;  // width * height * (bitsPerPixel / 8) bytes, packed, bottom row first
} TgaImage;

// Reads an uncompressed Targa file (type 2 or 3). Pixels of 3 or 4 bytes come out red, green,
// blue (, alpha). Returns 1 on success; 0 leaves no block to release and `image` as it was, with
// errno ENOMEM when memory for the block runs out.
int ReadTga(const char* path, TgaImage* image);

// Writes width x height packed red, green, blue pixels as a 24-bit type-2 Targa file, bottom-left
// origin. Leaves `pixels` converted to blue, green, red. Returns 1 on success, 0 on any failure; a
// failed write leaves any earlier file of that name as it was. Written as WriteBmp writes, with
// errno set on 0 as for WriteBmp; a negative width or height gives EINVAL. The sizes are 16-bit.
// In C, where nothing stops an int from narrowing in the call (65538 would become 2), WriteTga
// is a macro that takes any integer sizes and gives 0 with EINVAL for one that does not fit; in
// C++ the narrowing is the caller's (GCC and Clang warn of it with -Wconversion).
// PixelopsWriteFile takes sizes up to 65535.
int WriteTga(const char* path, int16_t width, int16_t height, unsigned char* pixels);
#ifndef __cplusplus
static inline int PixelopsWriteTgaSizes(const char* path, long long width, long long height,
                                        unsigned char* pixels) {
  if (width < 0 || width > INT16_MAX || height < 0 || height > INT16_MAX) {
    errno = EINVAL;
    return 0;
  }
  return (WriteTga)(path, (int16_t)width, (int16_t)height, pixels);
}
#define WriteTga(path, width, height, pixels) PixelopsWriteTgaSizes(path, width, height, pixels)
#endif

// ---- Writers of any pixel layout ----

// How the pixels of a PixelopsPixels block lie: one of the four channel orders, or-ed with
// kPixelopsTopFirst for a block whose top row comes first. 8-bit channels; alpha not
// premultiplied.
enum {
  kPixelopsRgb = 1,   // red, green, blue
  kPixelopsRgba = 2,  // red, green, blue, alpha
  kPixelopsBgr = 3,   // blue, green, red
  kPixelopsBgra = 4,  // blue, green, red, alpha
};

// What PixelopsWriteFile and PixelopsWriteMemory take, or-ed together; other bits give EINVAL.
enum {
  kPixelopsWriteRle = 1,   // Targa: run-length packets (image type 10); BMP: refused, EINVAL
  kPixelopsDropAlpha = 2,  // 4-channel pixels written as 24-bit ones, their alpha left out
};

// A picture to be written, read only. Row y (0 the first in memory) starts at
// pixels + y * stride; a stride of 0 means packed rows (width * channels bytes). Rows are bottom
// row first unless `layout` has kPixelopsTopFirst.
typedef struct PixelopsPixels {
  const void* pixels;
  int32_t width;
  int32_t height;
  size_t stride;    // bytes from one row's start to the next; 0 for packed rows
  unsigned layout;  // kPixelopsRgb, kPixelopsRgba, kPixelopsBgr or kPixelopsBgra,
                    // | kPixelopsTopFirst
} PixelopsPixels;

// Writes `pixels` as a BMP or Targa file at `path`, replaced whole as WriteBmp replaces it, and
// leaves the caller's pixels as they are. Rows go into the file bottom row first whatever the
// block's order. 3-channel pixels, and 4-channel ones with kPixelopsDropAlpha, give the same
// 24-bit file that WriteBmp or WriteTga write; 4-channel ones give a 32-bit BMP (BITMAPV4
// header, BI_BITFIELDS with an alpha mask) or a 32-bit Targa file with 8 attribute bits and a
// Targa 2.0 extension area and footer that say the fourth byte is alpha. Returns 0 on success,
// else an errno value, also left in errno: those of WriteBmp, and EINVAL for a null argument, an
// unknown format, layout or option, a width or height of 0 or below, a stride shorter than a
// row, rows that would reach past the address space, or a size the format cannot hold (a Targa
// side above 65535); EFBIG for a BMP file, or a 32-bit Targa file (run-length packets counted at
// their longest), that would pass 4 GiB.
int PixelopsWriteFile(const char* path, PixelopsFormat format, const PixelopsPixels* pixels,
                      unsigned options);

// The same file as PixelopsWriteFile writes, in a new block from malloc, which the caller
// releases with free: `*bytes` gets the block and `*length` its length. Returns 0 on success,
// else an errno value (also left in errno) as for PixelopsWriteFile, ENOMEM when memory runs out,
// leaving `*bytes` null and `*length` 0.
int PixelopsWriteMemory(PixelopsFormat format, const PixelopsPixels* pixels, unsigned options,
                        void** bytes, size_t* length);

// Where PixelopsWriteFileRows takes its pixels: a picture of `width` x `height` pixels in
// `layout` (as for PixelopsPixels), whose rows `getRows` gives a band at a time. `getRows` puts
// the `count` rows from row `first` on (rows numbered as they lie in the layout: 0 the bottom
// row, or the top one with kPixelopsTopFirst) at `pixels`, `stride` bytes apart, row `first`
// first. It returns 0, or an errno value that ends the write, which returns it, with the file as
// it was. Each row is asked for once, bottom row first, in bands of about a megabyte.
typedef int (*PixelopsGetRows)(void* context, int32_t first, int32_t count, void* pixels,
                               size_t stride);
typedef struct PixelopsRowSource {
  int32_t width;
  int32_t height;
  unsigned layout;  // kPixelopsRgb, kPixelopsRgba, kPixelopsBgr or kPixelopsBgra,
                    // | kPixelopsTopFirst
  PixelopsGetRows getRows;
  void* context;
} PixelopsRowSource;

// Writes the file that PixelopsWriteFile writes of the same pixels, holding only a band of their
// rows at a time: for pictures made or read in pieces, such as one file's rows written as
// another. Returns 0, or an errno value (also left in errno) as for PixelopsWriteFile (EINVAL for
// a null `getRows` too), ENOMEM, or the error `getRows` returned.
int PixelopsWriteFileRows(const char* path, PixelopsFormat format, const PixelopsRowSource* source,
                          unsigned options);

// A picture as the decoders give it: width x height pixels of 8-bit red, green, blue, rows packed
// (width * 3 bytes each, no padding), bottom row first, pixels of a row left to right; with
// kDecodeRgba, red, green, blue, alpha (width * 4 bytes a row), alpha not premultiplied.
// Channels narrower than 8 bits, alpha too, are widened to the full range (value * 255 / largest
// value); of channels wider than 8 bits the top 8 bits are kept. A block is at most 1 GiB, so an
// RGBA picture holds at most about 268 million pixels, an RGB one about 358 million.
typedef struct DecodedImage {
  int32_t width;
  int32_t height;
  unsigned char* pixels;  // from malloc, released by the caller with free
} DecodedImage;

// What DecodeImage and DecodeImageMemory read and give, or-ed together; 0 decodes a BMP or Targa
// file, told apart by its bytes whatever its name (a BMP file by its "BM" signature, anything else
// as a Targa file if its header holds fields a Targa file has), to 3-byte red, green, blue pixels.
// kDecodeOnlyBmp and kDecodeOnlyTga together are as neither. kPixelopsTopFirst and
// kPixelopsBlueFirst (above) go with them too. Other bits give kDecodeBadFlags.
typedef enum DecodeFlags {
  kDecodeRgba = 1,     // 4-byte pixels with the file's alpha; 255 where the file has none
  kDecodeOnlyBmp = 2,  // refuse anything but a BMP file, as DecodeBmp does
  kDecodeOnlyTga = 4,  // refuse anything but a Targa file, as DecodeTga does
} DecodeFlags;

// The result of a decode: kDecodeOk, or why the file can't be shown. Each value's comment starts
// with its text as GetDecodeStatusText gives it, in quotes (a unit test holds the two together).
typedef enum DecodeStatus {
  kDecodeOk = 0,          // "shown"
  kDecodeMissing,         // "no such file": no file by that name
  kDecodeNotRegular,      // "not a regular file": a directory, device or pipe
  kDecodeCannotOpen,      // "cannot be opened": there, but not readable
  kDecodeChanged,         // "rewritten while it was read"
  kDecodeNotBmp,          // "not a BMP file": no "BM" signature
  kDecodeNotTga,          // "not a Targa file": header fields no Targa file has
  kDecodeTruncated,       // "truncated": the file ends before its pixels do
  kDecodeBadSize,         // "its header gives sizes its bytes cannot hold", or negative ones
  kDecodeTooLarge,        // "too large (more than 1 GiB of pixels)": more than a decode allocates
  kDecodeEmpty,           // "an image with no pixels"
  kDecodeNoMemory,        // "not enough memory": the pixel block, or what the decode needs
                          // beside it, can't be allocated
  kDecodeBmpHeaderSize,   // "BMP with an info header of unknown size": no BMP version has it
  kDecodeBmpDepth,        // "BMP with an unsupported number of bits per pixel": other than 1, 2,
                          // 4, 8, 16, 24, 32, 64, or bit masks below 16 bits or at 64
  kDecodeBmpCompression,  // "BMP with an unknown compression": one no BMP version has
  kDecodeBmpJpeg,         // "BMP with embedded JPEG"
  kDecodeBmpPng,          // "BMP with embedded PNG"
  kDecodeBmpHuffman,      // "BMP with OS/2 Huffman compression": Huffman 1D
  kDecodeBmpRle24,        // "BMP with OS/2 RLE24 compression": no longer given, since RLE24 is
                          // decoded
  kDecodeBmpMasks,        // "BMP with bit masks that are not contiguous", or wider than the pixel
  kDecodeBmpRleDepth,     // "BMP with run-length compression at the wrong depth": a pixel depth
                          // the RLE compression does not go with
  kDecodeTgaType,         // "Targa of an unsupported image type": Huffman-compressed (32, 33) or
                          // unknown
  kDecodeTgaDepth,        // "Targa with an unsupported pixel depth": one the image type does not
                          // have
  kDecodeTgaColourMap,    // "Targa with a missing or unsupported colour map": missing, or with an
                          // entry size the format does not have
  kDecodeUnknownFormat,   // "neither a BMP nor a Targa file", with neither kDecodeOnlyBmp nor
                          // kDecodeOnlyTga
  kDecodeBadFlags,        // "unknown decode flags": flags other than those of DecodeFlags
  kDecodeBmpFile,         // "a BMP file", with kDecodeOnlyTga
  // Another image format, told by its signature at the start of the file; a file whose first
  // bytes are a Targa header as well is taken for a Targa file instead.
  kDecodePng,   // "a PNG file": "\x89PNG\r\n\x1A\n"
  kDecodeJpeg,  // "a JPEG file": FF D8 FF
  kDecodeGif,   // "a GIF file": "GIF87a", "GIF89a"
  kDecodeWebp,  // "a WebP file": "RIFF", 4 bytes, "WEBP"
  kDecodeTiff,  // "a TIFF file": "II*\0", "MM\0*", and BigTIFF's "II+\0", "MM\0+"
  kDecodeQoi,   // "a QOI file": "qoif"
  kDecodeIcon,  // "a Windows icon or cursor file": 0, 1 or 2, and an image count above 0, as
                // 16-bit words
  kDecodeDds,   // "a DDS texture file": "DDS " and a header size of 124
  kDecodePsd,   // "a Photoshop file": "8BPS", version 1 or 2
  kDecodeHeif,  // "a HEIF or AVIF file": an "ftyp" box of a HEIF, HEIC or AVIF brand
  kDecodeBlockTooSmall,  // "the picture does not fit the block given": PixelopsDecodeInto's
                         // block is null, or its rows too short or too few for the picture
} DecodeStatus;

// Decodes a BMP file, as DecodeImage with kDecodeOnlyBmp: palettes of 1, 2, 4 and 8 bits (also
// 3-byte OS/2 entries, short palettes; indices past the palette are black), 16 and 32 bits with
// default or any contiguous bit masks, 24 bits, 64 bits, RLE8, RLE4 and OS/2 RLE24 (pixels the
// runs never set are black), rows bottom-up or top-down, info headers of 12 to 124 bytes. Returns
// kDecodeOk and fills `image`; otherwise `image` gets 0 sizes and null pixels. Every pixel comes
// from the file's own bytes, and the block is no larger than those bytes can describe.
//
// 64-bit pixels (BI_RGB only) are blue, green, red, alpha, each a signed 16-bit s2.13 fixed-point
// value in linear light (8192 is 1.0), alpha not premultiplied: each is clamped to 0 to 1, the
// colours go through the sRGB transfer function, and all four are rounded to 8 bits.
//
// With kDecodeRgba, alpha where the file declares it (for 32-bit files, what Pillow takes for
// alpha): under the alpha mask of BI_BITFIELDS files with an info header of 56 bytes or more (V3,
// V4, V5) and of BI_ALPHABITFIELDS files (the fourth mask, after a shorter header), at 16 and 32
// bits; and the alpha channel of 64-bit files. The fourth byte of a 32-bit BI_RGB pixel, the
// unused bit of a 16-bit one, a fourth mask after a 40-byte BI_BITFIELDS header and the fourth
// byte of a palette entry are not alpha. Every other pixel gets 255, the black of pixels an RLE
// file never sets as well. An alpha mask that is not one run of contiguous bits is refused
// (kDecodeBmpMasks); without kDecodeRgba it is not looked at.
int DecodeBmp(const char* path, DecodedImage* image);

// Decodes a Targa file, as DecodeImage with kDecodeOnlyTga: colour-mapped (types 1 and 9; 8- or
// 16-bit indices, 15-, 16-, 24- or 32-bit map entries, a first entry index; indices outside the
// map are black), true-colour (2 and 10; 15, 16, 24 and 32 bits) and grey (3 and 11; 8 bits, or
// 16 with alpha), run-length packets that run across row ends, all four origins. Results as for
// DecodeBmp.
//
// Alpha, with kDecodeRgba, where the image descriptor declares attribute bits (its bits 0 to 3
// not 0): the fourth byte of a 32-bit pixel or map entry, the top bit of a 16-bit pixel or map
// entry (0 or 255), the second byte of a 16-bit grey pixel. Without attribute bits, and for 15-
// and 24-bit pixels and entries and 8-bit grey, alpha is 255; so is the black outside the map.
int DecodeTga(const char* path, DecodedImage* image);

// Decodes the file at `path` as `flags` say. Results as for DecodeBmp; a file rewritten while it
// is read gives kDecodeChanged.
int DecodeImage(const char* path, unsigned flags, DecodedImage* image);

// Decodes the `length` bytes at `bytes`, a whole BMP or Targa file in memory, as `flags` say,
// reading them where they lie (null `bytes` reads as no bytes). Results as for DecodeBmp; the
// caller keeps the bytes unchanged while the call runs.
int DecodeImageMemory(const void* bytes, size_t length, unsigned flags, DecodedImage* image);

// ---- Image information, top-first rows, and decoding from a read callback ----

// What the headers of a BMP or Targa file say, without its pixels.
typedef struct PixelopsImageInfo {
  int32_t width;  // as a decode gives it
  int32_t height;
  int32_t format;        // a PixelopsFormat, told from the bytes as DecodeImage tells it
  int32_t bitsPerPixel;  // as stored: 1 to 64; for colour-mapped Targa files, of the index
  int32_t hasAlpha;      // 1 when the file declares alpha that kDecodeRgba would give (see
                         // DecodeBmp and DecodeTga); 0 when every alpha would be 255
  int32_t topFirst;      // 1 when the file stores its top row first
  // For a file whose stored rows already are, byte for byte, the pixels a kPixelopsBlueFirst
  // decode gives (24-bit BMP and Targa rows without compression, left to right): kPixelopsBgr,
  // | kPixelopsTopFirst when the top row is stored first; the rows lie `rowStride` bytes apart
  // from `pixelOffset` on, if the file is that long. 0 in all three for any other kind.
  int32_t storedLayout;
  int64_t pixelOffset;
  int64_t rowStride;
} PixelopsImageInfo;

// Fills `info` from the headers of the file at `path`, reading no pixels (for a BMP file, its
// first 154 bytes; for a Targa file, its first 18). `flags` as for DecodeImage (kDecodeRgba makes
// the checks of an RGBA decode, such as that of a BMP alpha mask). Gives the status a decode gives
// for a header it refuses (kDecodeNotBmp, kDecodeBmpDepth, kDecodePng, ...); what only the pixels
// or the file's length can tell (kDecodeTruncated for a file that ends after its headers,
// kDecodeBadSize for one far too short, kDecodeTooLarge) is left to the decode. On failure `info`
// is all 0.
int PixelopsGetImageInfo(const char* path, unsigned flags, PixelopsImageInfo* info);

// The same for the `length` bytes at `bytes`.
int PixelopsGetImageInfoMemory(const void* bytes, size_t length, unsigned flags,
                               PixelopsImageInfo* info);

// A source of bytes read forward, such as a pipe, an archive member or a network buffer. `read`
// copies up to `count` bytes to `buffer` and returns how many: fewer than `count` (0 included)
// means the data ends there, and `read` is not called again. A read error is an early end too:
// the callback returns 0 (keeping its reason in `context` if the caller wants it), and the decode
// gives kDecodeTruncated. `size` is the data's length when known, for the checks a file's length
// makes; -1 when it is not known.
typedef struct PixelopsReader {
  size_t (*read)(void* context, void* buffer, size_t count);
  void* context;
  int64_t size;
} PixelopsReader;

// Decodes the bytes `reader` gives, as DecodeImageMemory decodes them, without holding them all:
// the headers, palette or colour map (a Targa colour map: up to 256 KiB) are kept, and the pixels
// decoded as they arrive, through a buffer of 256 KiB at most. Of data of unknown size the
// picture's block grows as its rows arrive (from 8 MiB, eightfold at a time), so that a header
// claiming more rows than follow costs little more memory than the rows that came; rows that
// arrive in the other order than `flags` asks for are then put in order once at the end. Of BMP
// run-length data of unknown size, the fewest bytes its header needs (under 3 MB) are read and
// kept before the picture is allocated, and data that ends before them is refused as a file of
// its length. Stored rows of unknown length cannot be checked against it before the data ends:
// data that a file's length check refuses (kDecodeBadSize, kDecodeTruncated) fails all the same,
// as kDecodeTruncated, kDecodeTooLarge, or a header's status that the check comes before. Results
// otherwise as for DecodeImageMemory.
int PixelopsDecodeReader(const PixelopsReader* reader, unsigned flags, DecodedImage* image);

// PixelopsGetImageInfo of the bytes `reader` gives: reads no further than the headers.
int PixelopsGetImageInfoReader(const PixelopsReader* reader, unsigned flags,
                               PixelopsImageInfo* info);

// ---- Decoding into the caller's block ----

// A block of the caller's to decode into: `length` bytes at `pixels`, rows `stride` bytes apart
// (0: packed rows, width * 3 bytes, or width * 4 with kDecodeRgba).
typedef struct PixelopsBlock {
  void* pixels;
  size_t length;
  size_t stride;
} PixelopsBlock;

// Decodes the file at `path` as DecodeImage does, with the same flags, into the caller's block
// rather than a new one: a caller that decodes picture after picture into one block (a texture's
// buffer, the frames of a sequence) spares the making and faulting in of fresh memory for each,
// which for a large picture costs about what the decode itself does. The sizes are those the
// info call gives. On success `image` gets the sizes and `block->pixels`, which stay the caller's
// (not to be freed by the library's rules); the bytes between rows are left as they were. Gives
// kDecodeBlockTooSmall, writing nothing, when the picture does not fit: a null block or pixels, a
// stride shorter than a row, or fewer than (height - 1) * stride + a row's bytes. On any failure
// `image` is all 0 and the block may hold some of the picture's rows.
int PixelopsDecodeInto(const char* path, unsigned flags, const PixelopsBlock* block,
                       DecodedImage* image);

// The same for the `length` bytes at `bytes`, and for the bytes `reader` gives.
int PixelopsDecodeIntoMemory(const void* bytes, size_t length, unsigned flags,
                             const PixelopsBlock* block, DecodedImage* image);
int PixelopsDecodeIntoReader(const PixelopsReader* reader, unsigned flags,
                             const PixelopsBlock* block, DecodedImage* image);

// A short text for a status, such as "BMP with embedded PNG", to tell a user why a file is not
// shown: the one quoted beside each DecodeStatus value; "cannot be shown" for any other number.
const char* GetDecodeStatusText(int status);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PIXELOPS_IMAGEFILES_H
