// SPDX-License-Identifier: Zlib
// The picture independent decoders make of a file from elsewhere, for the corpus tests of the
// decoders and of the image programs. Pillow is the reference, except for run-length BMP files:
// Debian's Pillow 9.4 misreads their delta codes and odd RLE4 runs and paints the pixels no code
// sets with palette entry 0. For those ImageMagick is the reference, decoding a copy of the file
// whose palette entry 0 is black, so that the pixels no code sets come out black in its picture
// as in ours, while every pixel a code sets keeps its colour.
#pragma once

#include <string>

#include "test_files.h"

struct ReferenceDecode {
  std::string file;     // the file the picture is of: the one given, or the copy made of it
  std::string decoder;  // "Pillow" or "ImageMagick"
  int width = 0;
  int height = 0;
  Bytes rgb;  // packed red, green, blue rows, top row first
};

// Whether a corpus file is of its suite's bad class, which no decoder need show.
bool IsClassedBad(const std::string& path);

// Whether `file` is a BMP file with RLE8 or RLE4 compression.
bool IsRunLengthBmp(const Bytes& file);

// Decodes with ImageMagick's convert into packed RGB rows, top row first. False, with `error`
// saying why, when it is missing or refuses the file.
bool DecodeWithImageMagick(const std::string& path, int* width, int* height, Bytes* rgb,
                           std::string* error);

// The reference picture of `path`; a copy, when one is made, goes into `scratchDir`. False when
// the reference decoder refuses the file (or is missing), with `error` saying why.
bool DecodeReference(const std::string& path, const std::string& scratchDir,
                     ReferenceDecode* reference, std::string* error);
