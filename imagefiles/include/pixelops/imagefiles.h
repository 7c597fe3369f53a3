// SPDX-License-Identifier: Zlib
// BMP and Targa files to and from pixel blocks of 8-bit red, green, blue components, bottom row
// first. No window, GL or other platform code: standard streams, the heap and the file system.
// Blocks handed out by the readers are allocated with malloc and released by the caller with free.
// The header is C as well as C++; every function has C linkage, and no C++ exception leaves one:
// when memory runs out, each gives its failure (kDecodeNoMemory, or 0 or null with errno ENOMEM).
#ifndef PIXELOPS_IMAGEFILES_H
#define PIXELOPS_IMAGEFILES_H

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

// The two file formats, as the Pixelops calls name them.
typedef enum PixelopsFormat {
  kPixelopsBmp = 1,
  kPixelopsTga = 2,
} PixelopsFormat;

// Row order of a Pixelops call's pixel block: bottom row first unless this flag is given, as the
// older calls have it; with it, top row first, as most other image libraries have it. A flag of
// its own that goes with DecodeImage's flags too.
enum { kPixelopsTopFirst = 8 };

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
// errno set on 0 as for WriteBmp; a negative width or height gives EINVAL.
int WriteTga(const char* path, int16_t width, int16_t height, unsigned char* pixels);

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
// kDecodeOnlyBmp and kDecodeOnlyTga together are as neither. Other bits give kDecodeBadFlags.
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

// A short text for a status, such as "BMP with embedded PNG", to tell a user why a file is not
// shown: the one quoted beside each DecodeStatus value; "cannot be shown" for any other number.
const char* GetDecodeStatusText(int status);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PIXELOPS_IMAGEFILES_H
