// SPDX-License-Identifier: Zlib
// GetDecodeStatusText: the words for each DecodeStatus, as the public header quotes them beside
// each value (tests/imagefiles/status_text_test.cpp reads the header and compares).
#include "imagefiles.h"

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
    case kDecodeUnknownFormat:
      return "neither a BMP nor a Targa file";
    case kDecodeBadFlags:
      return "unknown decode flags";
    case kDecodeBmpFile:
      return "a BMP file";
    case kDecodePng:
      return "a PNG file";
    case kDecodeJpeg:
      return "a JPEG file";
    case kDecodeGif:
      return "a GIF file";
    case kDecodeWebp:
      return "a WebP file";
    case kDecodeTiff:
      return "a TIFF file";
    case kDecodeQoi:
      return "a QOI file";
    case kDecodeIcon:
      return "a Windows icon or cursor file";
    case kDecodeDds:
      return "a DDS texture file";
    case kDecodePsd:
      return "a Photoshop file";
    case kDecodeHeif:
      return "a HEIF or AVIF file";
    case kDecodeBlockTooSmall:
      return "the picture does not fit the block given";
    default:
      return "cannot be shown";
  }
}
