// SPDX-License-Identifier: Zlib
// Files of kinds the writers do not make, from the tests' encoder (formats_test.cpp checks them),
// also written out by imagefiles_reference_tool for the stored reference pictures.
#pragma once

#include <ostream>
#include <vector>

#include "test_files.h"
#include "test_formats.h"

// A file from the tests' encoder, the bytes the format lays out for it (laid out by hand), and the
// picture Pillow showed of it: width x height packed red, green, blue rows, top row first (empty
// where Pillow refused the kind).
struct EncodedFile {
  const char* name;
  const FormatCase* format;
  Bytes encoded;
  Bytes expected;
  int width;
  int height;
  Bytes shown;
};

inline void PrintTo(const EncodedFile& f, std::ostream* out) { *out << f.name; }

std::vector<EncodedFile> EncodedFiles();
