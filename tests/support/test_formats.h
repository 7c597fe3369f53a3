// SPDX-License-Identifier: Zlib
// The two file formats as the tests, the benchmark and the fuzz seeds see them: each one's writer,
// reader and decoder, and the shape of the files its writer makes. A test that runs for both
// formats takes this table; a file of one format names its entry.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
// For BITMAPINFOHEADER, which the library's header names but leaves to <windows.h> there.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Macros of 16-bit Windows that take ordinary words.
#undef near
#undef far
#endif

#include "image_encoder.h"
#include "imagefiles.h"
#include "test_files.h"

// What a format's reader gave for a file: the size it reports, whether it handed out a block,
// and the block's bytes, as many as the reader says it holds.
struct ReadBack {
  int width = 0;
  int height = 0;
  bool block = false;
  Bytes pixels;
};

struct FormatCase {
  const char* name;       // "bmp", "tga": in test names and folder names
  const char* title;      // "BMP", "Targa": in messages
  const char* extension;  // ".bmp", ".tga"
  // The format's writer: width x |height| packed red, green, blue pixels; 1 on success.
  int (*write)(const char* path, int width, int height, unsigned char* pixels);
  // The format's reader; false when it refuses the file.
  bool (*read)(const std::string& path, ReadBack* back);
  // The format's decoder (DecodeBmp, DecodeTga), and DecodeImage's flag for it alone.
  int (*decode)(const char* path, DecodedImage* image);
  unsigned onlyFlag;
  int otherDecoderStatus;  // what the other format's decoder says of a file of this one
  // The tests' encoder (image_encoder.h) making the file the writer makes of the same width x
  // |height| pixels.
  Bytes (*encode)(int width, int height, const Bytes& pixels);
  size_t headerBytes;  // before the pixels, in the files the writer makes
  bool padsRows;       // rows padded to 4 bytes, in the file and in the block read back
  bool negativeHeightIsTopDown;
  // Sizes the writer refuses, writing nothing.
  std::vector<std::pair<int, int>> refusedSizes;
};

// BMP and Targa, and each by name.
extern const FormatCase kFormats[2];
inline const FormatCase& kBmpFormat = kFormats[0];
inline const FormatCase& kTgaFormat = kFormats[1];

// The other of the two.
inline const FormatCase& GetOtherFormat(const FormatCase& format) {
  return &format == &kBmpFormat ? kTgaFormat : kBmpFormat;
}

inline void PrintTo(const FormatCase& format, std::ostream* out) { *out << format.name; }
