// SPDX-License-Identifier: Zlib
#include "test_support.h"

#include "imagefiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

ScratchDir::ScratchDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/imagefiles_test.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) != nullptr) path = name.data();
}

ScratchDir::~ScratchDir() {
  for (const std::string& name : List()) unlink(Path(name).c_str());
  rmdir(path.c_str());
}

Bytes MakePicture(int width, int height) {
  Bytes rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<unsigned char>(255 * (x + 1) / width);
      p[1] = static_cast<unsigned char>(x * 7 + y * 13);
      p[2] = static_cast<unsigned char>(255 * (y + 1) / height / 2 + 17);
    }
  }
  return rgb;
}

Bytes PadRows(const Bytes& packed, int width, int height) {
  size_t rowBytes = static_cast<size_t>(width) * 3;
  size_t stride = (rowBytes + 3) & ~size_t{3};
  Bytes padded(stride * height, 0);
  for (int y = 0; y < height; ++y) {
    std::copy_n(packed.begin() + y * rowBytes, rowBytes, padded.begin() + y * stride);
  }
  return padded;
}

size_t FileBytes(const FormatCase& format, int width, int height) {
  size_t rowBytes = static_cast<size_t>(width) * 3;
  if (format.padsRows) rowBytes = (rowBytes + 3) & ~size_t{3};
  return format.headerBytes + rowBytes * std::abs(height);
}

Bytes BlockOf(const FormatCase& format, const Bytes& packed, int width, int rows) {
  return format.padsRows ? PadRows(packed, width, rows) : packed;
}

std::string GetCorpusDir() {
  struct stat st;
  std::string dir = IMAGEFILES_CORPUS_DIR;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : std::string();
}

bool RunForOutput(const std::string& command, Bytes* out, int* status) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  out->clear();
  unsigned char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
    out->insert(out->end(), chunk, chunk + got);
  *status = pclose(pipe);
  return true;
}

namespace {

// Runs the Pillow script on `path` with `mode` ("" or "rgba") and gives the numbers of its first
// line and the pixels after it.
bool RunPillow(const std::string& path, const char* mode, int* numbers, int count, Bytes* pixels,
               std::string* error) {
  std::string python = IMAGEFILES_PILLOW_PYTHON;
  if (python.empty() || python.find("NOTFOUND") != std::string::npos) {
    *error = "no python3 found";
    return false;
  }
  std::string command =
      python + " " + IMAGEFILES_PILLOW_SCRIPT + " '" + path + "' " + mode + " 2>&1";
  Bytes out;
  int status = 0;
  if (!RunForOutput(command, &out, &status)) {
    *error = "cannot run " + command;
    return false;
  }
  // The script prints the numbers, a newline and the raw pixels, or a message on failure.
  auto newline = std::find(out.begin(), out.end(), '\n');
  std::string first(out.begin(), newline);
  if (status != 0 || newline == out.end() ||
      sscanf(first.c_str(), "%d %d %d", &numbers[0], &numbers[1], &numbers[2]) != count) {
    *error = std::string(out.begin(), out.end());
    return false;
  }
  pixels->assign(newline + 1, out.end());
  return true;
}

}  // namespace

bool DecodeWithPillow(const std::string& path, int* width, int* height, Bytes* rgb,
                      std::string* error) {
  int numbers[3] = {};
  if (!RunPillow(path, "", numbers, 2, rgb, error)) return false;
  *width = numbers[0];
  *height = numbers[1];
  return true;
}

bool DecodeWithPillowRgba(const std::string& path, int* width, int* height, Bytes* rgba,
                          bool* alpha, std::string* error) {
  int numbers[3] = {};
  if (!RunPillow(path, "rgba", numbers, 3, rgba, error)) return false;
  *width = numbers[0];
  *height = numbers[1];
  *alpha = numbers[2] != 0;
  return true;
}

Bytes FlipRows(const Bytes& rows, size_t rowBytes) {
  Bytes flipped(rows.size());
  size_t count = rowBytes ? rows.size() / rowBytes : 0;
  for (size_t r = 0; r < count; ++r) {
    std::copy_n(rows.begin() + r * rowBytes, rowBytes,
                flipped.begin() + (count - 1 - r) * rowBytes);
  }
  return flipped;
}

std::vector<int> GetCpuLevels() {
  std::vector<int> levels;
  for (int level = pixelops::kCpuScalar; level <= pixelops::GetSupportedCpuLevel(); ++level) {
    levels.push_back(level);
  }
  return levels;
}
