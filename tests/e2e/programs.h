// SPDX-License-Identifier: Zlib
// The four programs as the end-to-end tests, the Wine cases and the frame benchmark know them:
// the one table to extend when a program is added.
#pragma once

#include <ostream>
#include <vector>

namespace e2e {

enum class ImageFormat { kNone, kBmp, kTga };

struct ProgramInfo {
  const char* name;     // target name: bin/NAME, NAME.exe in the Windows build
  const char* title;    // its window's title
  ImageFormat format;   // what it loads
  const char* image;    // the file it loads from its working directory; null for none
  const char* capture;  // the file it writes while S is held; null for none
};

const ProgramInfo kGlyphDemo = {"glyph_demo", "Bitmap Example 0: Using the glBitmap() Function",
                                ImageFormat::kNone, nullptr, nullptr};
const ProgramInfo kBmpViewer = {"bmp_viewer", "Bitmap Example 1: Displaying a bitmap",
                                ImageFormat::kBmp, "test.bmp", nullptr};
const ProgramInfo kBmpCapture = {"bmp_capture", "Bitmap Example 3: Writing to a .BMP file",
                                 ImageFormat::kBmp, "test.bmp", "writeout.bmp"};
const ProgramInfo kTgaCapture = {"tga_capture",
                                 "Bitmap Example 4: Displaying and writing to a .TGA file",
                                 ImageFormat::kTga, "test.tga", "writeout.tga"};

const ProgramInfo* const kPrograms[] = {&kGlyphDemo, &kBmpViewer, &kBmpCapture, &kTgaCapture};

// The programs that load an image, and those of them that write a capture while S is held.
inline std::vector<const ProgramInfo*> ImagePrograms() {
  std::vector<const ProgramInfo*> programs;
  for (const ProgramInfo* program : kPrograms) {
    if (program->image) programs.push_back(program);
  }
  return programs;
}
inline std::vector<const ProgramInfo*> CapturePrograms() {
  std::vector<const ProgramInfo*> programs;
  for (const ProgramInfo* program : kPrograms) {
    if (program->capture) programs.push_back(program);
  }
  return programs;
}

inline void PrintTo(const ProgramInfo* program, std::ostream* out) { *out << program->name; }

}  // namespace e2e
