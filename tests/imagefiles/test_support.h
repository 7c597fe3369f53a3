// Helpers shared by the image file tests: scratch directories, test pictures, the location of the
// shared corpus and Pillow as a decoder; whole-file reads and writes and byte fields come from
// test_files.h.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "test_files.h"

// Frees a block handed out by a reader.
struct FreeDeleter {
  void operator()(unsigned char* block) const { free(block); }
};
using Block = std::unique_ptr<unsigned char, FreeDeleter>;

// A fresh directory under the system's temporary directory, removed with its contents at exit of
// scope.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  std::string Path(const std::string& name) const { return path + "/" + name; }
  std::vector<std::string> List() const { return ListDir(path); }
  std::string path;
};

// width x height packed red, green, blue pixels with no symmetry: a red ramp across, a blue ramp
// up, green from both, so flips, mirrors and red/blue swaps all show.
Bytes MakePicture(int width, int height);

// The same pixels with rows padded to 4 bytes, as a BMP block holds them.
Bytes PadRows(const Bytes& packed, int width, int height);

// The shared corpus directory, or empty when it is not there.
std::string GetCorpusDir();

// Decodes an image file with Pillow into packed RGB rows, top row first. Returns false when
// Pillow is not available or refuses the file; `error` then says why.
bool DecodeWithPillow(const std::string& path, int* width, int* height, Bytes* rgb,
                      std::string* error);

// Flips packed rows top to bottom.
Bytes FlipRows(const Bytes& rows, size_t rowBytes);
