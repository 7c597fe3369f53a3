// Helpers shared by the image file tests: scratch directories, whole-file reads and writes, test
// pictures and the location of the shared corpus.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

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
  std::vector<std::string> List() const;
  std::string path;
};

Bytes ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);

// width x height packed red, green, blue pixels with no symmetry: a red ramp across, a blue ramp
// up, green from both, so flips, mirrors and red/blue swaps all show.
Bytes MakePicture(int width, int height);

// The same pixels with rows padded to 4 bytes, as a BMP block holds them.
Bytes PadRows(const Bytes& packed, int width, int height);

// Little-endian fields of a file image.
uint32_t GetLe32(const Bytes& bytes, size_t offset);
uint16_t GetLe16(const Bytes& bytes, size_t offset);
void PutLe32(Bytes* bytes, size_t offset, uint32_t value);
void PutLe16(Bytes* bytes, size_t offset, uint16_t value);

// The shared corpus directory, or empty when it is not there.
std::string GetCorpusDir();

// Decodes an image file with Pillow into packed RGB rows, top row first. Returns false when
// Pillow is not available or refuses the file; `error` then says why.
bool DecodeWithPillow(const std::string& path, int* width, int* height, Bytes* rgb,
                      std::string* error);

// Flips packed rows top to bottom.
Bytes FlipRows(const Bytes& rows, size_t rowBytes);
