// SPDX-License-Identifier: Zlib
#include "reference_decode.h"

#include <cstdio>
#include <cstring>

#include "test_support.h"

bool IsClassedBad(const std::string& path) {
  return path.find("/bmpsuite/b/") != std::string::npos;
}

bool IsRunLengthBmp(const Bytes& file) {
  return file.size() >= 34 && file[0] == 'B' && file[1] == 'M' && GetLe32(file, 14) >= 40 &&
         (GetLe32(file, 30) == 1 || GetLe32(file, 30) == 2);
}

bool DecodeWithImageMagick(const std::string& path, int* width, int* height, Bytes* rgb,
                           std::string* error) {
  std::string convert = IMAGEFILES_IMAGEMAGICK_CONVERT;
  if (convert.empty() || convert.find("NOTFOUND") != std::string::npos) {
    *error = "ImageMagick is not installed";
    return false;
  }
  // A binary PPM: "P6", width, height, 255, then the pixels, top row first.
  std::string command = convert + " '" + path + "' -depth 8 ppm:- 2>/dev/null";
  // It ends with 1 after a warning (such as for a run-length file that ends before its last
  // row), having given the whole picture, so its status is not looked at; a picture cut short is
  // caught below.
  Bytes out;
  int status = 0;
  if (!RunForOutput(command, &out, &status)) {
    *error = "cannot run " + command;
    return false;
  }
  int maximum = 0, consumed = 0;
  std::string head(out.begin(), out.begin() + std::min<size_t>(out.size(), 64));
  if (sscanf(head.c_str(), "P6 %d %d %d%n", width, height, &maximum, &consumed) != 3 ||
      maximum != 255) {
    *error = "ImageMagick refused the file";
    return false;
  }
  size_t start = static_cast<size_t>(consumed) + 1;  // one white space after the maximum
  size_t length = size_t{3} * *width * *height;
  if (out.size() < start + length) {
    *error = "ImageMagick gave too few pixels";
    return false;
  }
  rgb->assign(out.begin() + start, out.begin() + start + length);
  return true;
}

bool DecodeReference(const std::string& path, const std::string& scratchDir,
                     ReferenceDecode* reference, std::string* error) {
  Bytes file = ReadWholeFile(path);
  reference->file = path;
  if (!IsRunLengthBmp(file)) {
    reference->decoder = "Pillow";
    return DecodeWithPillow(path, &reference->width, &reference->height, &reference->rgb, error);
  }
  // Palette entry 0 behind the info header: 4 bytes an entry after the headers that RLE takes.
  size_t entry = 14 + GetLe32(file, 14);
  if (entry + 3 > file.size()) {
    *error = "no palette";
    return false;
  }
  std::memset(&file[entry], 0, 3);
  reference->file = scratchDir + "/" + path.substr(path.rfind('/') + 1);
  reference->decoder = "ImageMagick";
  if (!WriteWholeFile(reference->file, file)) {
    *error = "cannot write " + reference->file;
    return false;
  }
  return DecodeWithImageMagick(reference->file, &reference->width, &reference->height,
                               &reference->rgb, error);
}
