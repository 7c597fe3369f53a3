// SPDX-License-Identifier: Zlib
// One small picture in each kind of BMP and Targa file the decoders read, written here byte by
// byte from the picture it must decode to, so that the tests do not rely on the library's own
// writers or readers. Every picture is asymmetric, so that flips, mirrors, shifts and red/blue
// exchanges show, and wide enough that stored rows need padding.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "image_encoder.h"
#include "test_files.h"
#include "test_formats.h"

struct DecodeFixture {
  std::string name;          // as a test name: "Bmp8BitTopDown"
  const FormatCase* format;  // an entry of kFormats
  int width;
  int height;
  Bytes file;
  Bytes picture;  // what a decode gives: packed red, green, blue rows, bottom row first
  // Whether Pillow decodes the file to `picture` (as its picture stored in tests/references
  // shows). Where it refuses the kind, or reads it other than the format says, `pillowNote` says
  // how.
  bool pillowAgrees;
  const char* pillowNote;
  // Bytes at the end of the file that the picture does not need: a Targa footer, or the codes
  // that end the last row and the bitmap of an RLE file.
  size_t unneededTail;
  // What a decode with kDecodeRgba gives: the picture with the alpha the file declares, 255 where
  // it declares none.
  Bytes rgba;
  // Where Pillow reads the kind (pillowAgrees) but not its alpha as the file declares it, how.
  const char* pillowAlphaNote = "";
};

inline void PrintTo(const DecodeFixture& fixture, std::ostream* out) { *out << fixture.name; }

// The whole table: every kind, with a top-down and a right-to-left case, of 13 x 7 pixels or, for
// the vector kernels' main loops and tails, of another size.
std::vector<DecodeFixture> MakeDecodeFixtures(int width = 13, int height = 7);

// The fixture of that name; aborts the test program when there is none.
DecodeFixture GetDecodeFixture(const std::string& name);
