// SPDX-License-Identifier: Zlib
// The pictures independent decoders made of the corpus files and the decode fixtures, stored in
// tests/references/ (its README.md says by which decoder and version, and where they disagree),
// for the tests of the decoders and of the image programs: the tests judge by these, not by the
// decoders installed today, whose answers change with the release. scripts/references remakes
// them and says what changed; `scripts/references --check` says how today's decoders differ.
//
// Pillow is the reference, except for run-length BMP files: Debian 12's Pillow 9.4 misreads their
// delta codes and odd RLE4 runs and paints the pixels no code sets with palette entry 0. For those
// the reference is ImageMagick's picture of a copy of the file whose palette entry 0 is black, so
// that the pixels no code sets come out black in its picture as in ours, while every pixel a code
// sets keeps its colour; where ImageMagick refuses such a file, the picture derived from its twin
// that sets every pixel.
#pragma once

#include <string>

#include "test_files.h"

// One stored picture: a line of tests/references/manifest.txt.
struct StoredPicture {
  std::string decoder;    // what made it: "Pillow-9.4.0", "stb_image-2.27", "derived", ...
  bool refused = false;   // the decoder refused the file
  bool unsteady = false;  // its picture depended on memory it never set
  int width = 0;
  int height = 0;
  std::string sha256;       // of the packed pixels, top row first
  bool alpha = false;       // "pillow.rgba": whether Pillow's picture has alpha
  std::string alphaSha256;  // "pillow.rgba": of the alpha bytes alone
  std::string picture;      // the path of the picture itself (a PAM file), where one is stored
  bool Shown() const { return !refused && !unsteady; }
};

// The SHA-256 of `data`, in lower-case hex.
std::string Sha256Hex(const Bytes& data);

// The stored picture of an input by one view of one decoder: `key` is the input's name in the
// store ("corpus/bmpsuite/g/pal8.bmp", "fixture/Bmp8Bit.bmp", "encoded/TgaGrey16RightToLeft.tga"),
// `file` its bytes, `view` "pillow.rgb", "pillow.rgba", "runlength.rgb", "stb.rgb", "stb.rgba" or
// "stb.grey". False, with `error` saying why, when none is stored or `file` is not the file the
// references were made of.
bool FindStoredPicture(const std::string& key, const Bytes& file, const std::string& view,
                       StoredPicture* picture, std::string* error);

// The store's name of a file of the shared corpus: "corpus/" and its path inside the corpus.
std::string CorpusKey(const std::string& path);

// The pixels of a stored PAM picture, with its size and its bytes a pixel. False when it cannot
// be read.
bool ReadStoredPam(const std::string& path, int* width, int* height, int* depth, Bytes* pixels);

// Whether a corpus file is of its suite's bad class, which no decoder need show.
bool IsClassedBad(const std::string& path);

// Whether `file` is a BMP file with RLE8 or RLE4 compression.
bool IsRunLengthBmp(const Bytes& file);

struct ReferenceDecode {
  std::string file;     // the file the picture is of: the one given, or the copy made of it
  std::string decoder;  // what made the stored picture
  int width = 0;
  int height = 0;
  std::string sha256;  // of its packed red, green, blue rows, top row first
};

enum ReferenceStatus {
  kReferenceShown,    // the reference decoder showed the file: *reference is its picture
  kReferenceRefused,  // it refused the file
  kReferenceMissing,  // nothing is stored for the file, or it is not the one stored: a fault
};

// The reference picture of corpus file `path`; a copy, when one is made, goes into `scratchDir`.
// `error` says why for kReferenceMissing.
ReferenceStatus FindReference(const std::string& path, const std::string& scratchDir,
                              ReferenceDecode* reference, std::string* error);
