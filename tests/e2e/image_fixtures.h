// SPDX-License-Identifier: Zlib
// Image files for the image programs' end-to-end tests, written with the tests' own encoder
// (image_encoder.h) and read back byte by byte here, so that the tests do not rely on the image
// file library they are testing.
//
// Fixture pixels are those of TestColour, red on blue with no symmetry: a flipped, mirrored,
// shifted or red/blue-exchanged image differs at almost every pixel. The pictures the windows and
// capture files must show are made here too: black, with the image's lower-left corner at window
// pixel (200, 200).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image_encoder.h"
#include "test_files.h"
#include "test_pattern.h"
#include "programs.h"
#include "x11_harness.h"

namespace e2e {

// Grey level of a black-and-white fixture pixel; it changes differently across and upwards.
inline uint8_t FixtureGrey(int x, int y) { return static_cast<uint8_t>(x * 5 + y * 17 + 9); }

// Alpha of a fixture pixel that has one; never what a draw should show.
inline uint8_t FixtureAlpha(int x, int y) { return static_cast<uint8_t>(x * 3 + y * 7 + 1); }

struct BmpFixture {
  bool topDown = false;        // negative biHeight, top row stored first
  bool zeroSizeImage = false;  // biSizeImage 0, as uncompressed files may have it
  uint16_t bitCount = 24;      // 24, or 32 for four bytes a pixel
  size_t truncatedBy = 0;      // bytes cut off the end of the file
};

// A BMP file of TestColour pixels: 14-byte file header, 40-byte info header, rows padded to
// 4 bytes with non-zero padding (so that padding taken for pixels shows).
inline std::vector<uint8_t> MakeBmpFile(int width, int height, const BmpFixture& options) {
  std::vector<uint32_t> values;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb c = TestColour(x, y);
      uint32_t alpha = options.bitCount == 32 ? FixtureAlpha(x, y) : 0;
      values.push_back(alpha << 24 | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b);
    }
  }
  BmpLayout layout;
  layout.bits = options.bitCount;
  layout.topDown = options.topDown;
  layout.pixelsPerMetre = 0;
  if (options.zeroSizeImage) layout.sizeImage = 0;
  std::vector<uint8_t> file =
      EncodeBmp(layout, width, height,
                StoreBmpRows(values, width, height, options.bitCount, options.topDown, 0xA5));
  file.resize(file.size() - options.truncatedBy);
  return file;
}

struct TgaFixture {
  uint8_t imageType = 2;  // 2 true-colour, 3 black-and-white
  uint8_t bits = 24;      // 24 or 32 true-colour (16 for 5-5-5); 8, or 16 with alpha, grey
  std::string imageId;    // bytes between the header and the pixels
  bool topLeft = false;   // top row stored first, as the image descriptor declares
};

// An uncompressed Targa file of TestColour (true-colour) or FixtureGrey (black-and-white)
// pixels, with an alpha byte from FixtureAlpha where the depth has one. True colour of a depth
// below 15 bits, which no file has, is stored in 3 bytes a pixel all the same.
inline std::vector<uint8_t> MakeTgaFile(int width, int height, const TgaFixture& options) {
  bool grey = options.imageType == 3;
  bool alpha = options.bits == 32 || (grey && options.bits == 16);
  TgaLayout layout;
  layout.type = options.imageType;
  layout.bits = options.bits;
  layout.descriptor = static_cast<uint8_t>((alpha ? 8 : 0) | (options.topLeft ? kTgaTopLeft : 0));
  layout.id = options.imageId;
  std::vector<uint8_t> file = EncodeTgaHeaders(layout, width, height);
  for (int stored = 0; stored < height; ++stored) {
    int y = options.topLeft ? height - 1 - stored : stored;
    for (int x = 0; x < width; ++x) {
      Rgb c = TestColour(x, y);
      if (grey) {
        file.push_back(FixtureGrey(x, y));
      } else if (options.bits == 16) {
        AppendLe16(&file, static_cast<uint32_t>((c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3));
      } else {
        file.insert(file.end(), {c.b, c.g, c.r});
      }
      if (alpha) file.push_back(FixtureAlpha(x, y));
    }
  }
  return file;
}

// The headers a capture file of the window's 800 x 600 pixels begins with: those the library's
// writers make.
inline std::vector<uint8_t> CaptureBmpHeader() {
  BmpLayout layout;
  layout.pixelsPerMetre = 0;
  return EncodeBmpHeaders(layout, 800, 600, 800 * 600 * 3);
}

inline std::vector<uint8_t> CaptureTgaHeader() { return EncodeTgaHeaders(TgaLayout(), 800, 600); }

// Decodes a capture file: exactly the expected header, then 800 x 600 blue, green, red pixels,
// bottom row first, nothing after them. Returns false with the reason in *why otherwise.
inline bool DecodeCapture(const std::string& contents, const std::vector<uint8_t>& header,
                          RgbImage* image, std::string* why) {
  const size_t kPixelBytes = 800 * 600 * 3;
  if (contents.size() != header.size() + kPixelBytes) {
    *why = "file of " + std::to_string(contents.size()) + " bytes, not " +
           std::to_string(header.size() + kPixelBytes);
    return false;
  }
  for (size_t i = 0; i < header.size(); ++i) {
    if (static_cast<uint8_t>(contents[i]) != header[i]) {
      *why = "header byte " + std::to_string(i) + " is " +
             std::to_string(static_cast<uint8_t>(contents[i])) + ", not " +
             std::to_string(header[i]);
      return false;
    }
  }
  image->width = 800;
  image->height = 600;
  image->rgb.resize(kPixelBytes);
  const char* pixels = contents.data() + header.size();
  for (size_t i = 0; i < kPixelBytes; i += 3) {
    image->rgb[i] = static_cast<uint8_t>(pixels[i + 2]);
    image->rgb[i + 1] = static_cast<uint8_t>(pixels[i + 1]);
    image->rgb[i + 2] = static_cast<uint8_t>(pixels[i]);
  }
  return true;
}

// A file of the image kind the program loads, width x height fixture pixels in colour.
inline std::vector<uint8_t> MakeImageFileFor(const ProgramInfo& program, int width, int height) {
  return program.format == ImageFormat::kTga ? MakeTgaFile(width, height, {})
                                             : MakeBmpFile(width, height, {});
}

// The headers of the capture file the program writes.
inline std::vector<uint8_t> CaptureHeaderOf(const ProgramInfo& program) {
  return program.format == ImageFormat::kTga ? CaptureTgaHeader() : CaptureBmpHeader();
}

const int kImageX = 200;
const int kImageY = 200;

// The picture of a windowWidth x windowHeight client area with an image drawn at (200, 200) as
// far as the area reaches: `rgbTopFirst` is width x height packed red, green, blue pixels, top
// row first; null for a black window.
inline RgbImage PictureWithImage(const uint8_t* rgbTopFirst, int width, int height,
                                 int windowWidth = 800, int windowHeight = 600) {
  RgbImage picture;
  picture.width = windowWidth;
  picture.height = windowHeight;
  picture.rgb.assign(static_cast<size_t>(windowWidth) * windowHeight * 3, 0);
  if (!rgbTopFirst) return picture;
  for (int row = 0; row < height; ++row) {
    int y = kImageY + (height - 1 - row);
    if (y >= windowHeight) continue;
    for (int x = 0; x < width && kImageX + x < windowWidth; ++x) {
      std::memcpy(&picture.rgb[(static_cast<size_t>(y) * windowWidth + kImageX + x) * 3],
                  rgbTopFirst + (static_cast<size_t>(row) * width + x) * 3, 3);
    }
  }
  return picture;
}

// The picture of the width x height fixture image, in colour or (as a black-and-white Targa file
// shows) in its grey levels.
inline RgbImage FixturePicture(int width, int height, bool grey = false, int windowWidth = 800,
                               int windowHeight = 600) {
  std::vector<uint8_t> rgb;
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      int y = height - 1 - row;
      if (grey) {
        rgb.insert(rgb.end(), 3, FixtureGrey(x, y));
      } else {
        Rgb c = TestColour(x, y);
        rgb.insert(rgb.end(), {c.r, c.g, c.b});
      }
    }
  }
  return PictureWithImage(rgb.data(), width, height, windowWidth, windowHeight);
}

inline bool SamePicture(const RgbImage& a, const RgbImage& b) {
  return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// Compares the lower-left width x height pixels of two pictures; says how they differ, or
// nothing when they agree.
inline std::string Mismatch(const RgbImage& got, const RgbImage& want, int width, int height) {
  if (got.width < width || got.height < height || want.width < width || want.height < height) {
    return "a " + std::to_string(got.width) + "x" + std::to_string(got.height) +
           " picture, compared over " + std::to_string(width) + "x" + std::to_string(height);
  }
  long differ = 0;
  std::string first;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* g = got.At(x, y);
      const uint8_t* w = want.At(x, y);
      if (std::memcmp(g, w, 3) == 0) continue;
      if (differ++ == 0) {
        first = " first at (" + std::to_string(x) + ", " + std::to_string(y) + "): (" +
                std::to_string(g[0]) + ", " + std::to_string(g[1]) + ", " + std::to_string(g[2]) +
                ") instead of (" + std::to_string(w[0]) + ", " + std::to_string(w[1]) + ", " +
                std::to_string(w[2]) + ")";
      }
    }
  }
  return differ ? std::to_string(differ) + " pixels differ," + first : std::string();
}

// Waits until run's window shows `want` exactly (before the first frame, and until a resize has
// been taken in, it may show something else). False, with what it showed last in *why, when it
// does not within kTimeout.
inline bool WaitForPicture(Display* display, ProgramRun& run, const RgbImage& want,
                           std::string* why) {
  return WaitUntil(
      [&] {
        RgbImage got;
        if (!GrabWindow(display, run.window, &got)) {
          *why = std::string("the window cannot be grabbed") +
                 (run.process.IsRunning()
                      ? ""
                      : "; the program ended with " + std::to_string(run.process.exitCode()));
          return false;
        }
        if (got.width != want.width || got.height != want.height) {
          *why = "the window is " + std::to_string(got.width) + "x" + std::to_string(got.height);
          return false;
        }
        *why = Mismatch(got, want, want.width, want.height);
        return why->empty();
      },
      kTimeout);
}

// Whether the capture file at `path` is one whole capture of the program showing `want`; *why
// says otherwise.
inline bool IsWholeCapture(const std::string& path, const ProgramInfo& program,
                           const RgbImage& want, std::string* why) {
  RgbImage got;
  if (!DecodeCapture(ReadFileText(path), CaptureHeaderOf(program), &got, why)) return false;
  if (!SamePicture(got, want)) {
    *why = "a whole file, but not the picture of the window";
    return false;
  }
  return true;
}

}  // namespace e2e
