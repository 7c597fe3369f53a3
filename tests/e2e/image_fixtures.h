// Image files for the image programs' end-to-end tests, written and read back byte by byte here
// so that the tests do not rely on the image file library they are testing.
//
// Fixture pixels are red on blue with no symmetry: red grows to the right, green upwards, blue is
// full. A flipped, mirrored, shifted or red/blue-exchanged image differs at almost every pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "x11_harness.h"

namespace e2e {

struct Rgb {
  uint8_t r;
  uint8_t g;
  uint8_t b;
};

// Colour of the fixture pixel at column x, row y counted from the bottom.
inline Rgb FixtureColour(int x, int y) {
  return {static_cast<uint8_t>(x), static_cast<uint8_t>(y * 3), 255};
}

// Grey level of a black-and-white fixture pixel; it changes differently across and upwards.
inline uint8_t FixtureGrey(int x, int y) { return static_cast<uint8_t>(x * 5 + y * 17 + 9); }

// Alpha of a fixture pixel that has one; never what a draw should show.
inline uint8_t FixtureAlpha(int x, int y) { return static_cast<uint8_t>(x * 3 + y * 7 + 1); }

inline void PutLe16(std::vector<uint8_t>* bytes, uint32_t value) {
  bytes->push_back(static_cast<uint8_t>(value));
  bytes->push_back(static_cast<uint8_t>(value >> 8));
}

inline void PutLe32(std::vector<uint8_t>* bytes, uint32_t value) {
  PutLe16(bytes, value);
  PutLe16(bytes, value >> 16);
}

struct BmpFixture {
  bool topDown = false;        // negative biHeight, top row stored first
  bool zeroSizeImage = false;  // biSizeImage 0, as uncompressed files may have it
  uint16_t bitCount = 24;      // 24, or 32 for four bytes a pixel
  size_t truncatedBy = 0;      // bytes cut off the end of the file
};

// A BMP file of FixtureColour pixels: 14-byte file header, 40-byte info header, rows padded to
// 4 bytes with non-zero padding (so that padding taken for pixels shows).
inline std::vector<uint8_t> MakeBmpFile(int width, int height, const BmpFixture& options) {
  size_t pixelBytes = options.bitCount / 8;
  size_t stride = (width * pixelBytes + 3) / 4 * 4;
  uint32_t dataBytes = static_cast<uint32_t>(stride * height);
  std::vector<uint8_t> file;
  file.push_back('B');
  file.push_back('M');
  PutLe32(&file, 54 + dataBytes);
  PutLe32(&file, 0);
  PutLe32(&file, 54);
  PutLe32(&file, 40);
  PutLe32(&file, static_cast<uint32_t>(width));
  PutLe32(&file, static_cast<uint32_t>(options.topDown ? -height : height));
  PutLe16(&file, 1);
  PutLe16(&file, options.bitCount);
  PutLe32(&file, 0);
  PutLe32(&file, options.zeroSizeImage ? 0 : dataBytes);
  for (int i = 0; i < 4; ++i) PutLe32(&file, 0);
  for (int stored = 0; stored < height; ++stored) {
    int y = options.topDown ? height - 1 - stored : stored;
    size_t rowStart = file.size();
    for (int x = 0; x < width; ++x) {
      Rgb c = FixtureColour(x, y);
      file.insert(file.end(), {c.b, c.g, c.r});
      if (pixelBytes == 4) file.push_back(FixtureAlpha(x, y));
    }
    while (file.size() - rowStart < stride) file.push_back(0xA5);
  }
  file.resize(file.size() - options.truncatedBy);
  return file;
}

struct TgaFixture {
  uint8_t imageType = 2;  // 2 true-colour, 3 black-and-white
  uint8_t bits = 24;      // 24 or 32 true-colour (16 for 5-5-5); 8, or 16 with alpha, grey
  std::string imageId;    // bytes between the header and the pixels
  bool topLeft = false;   // top row stored first, as the image descriptor declares
};

// An uncompressed Targa file of FixtureColour (true-colour) or FixtureGrey (black-and-white)
// pixels, with an alpha byte from FixtureAlpha where the depth has one.
inline std::vector<uint8_t> MakeTgaFile(int width, int height, const TgaFixture& options) {
  std::vector<uint8_t> file = {static_cast<uint8_t>(options.imageId.size()),
                               0,
                               options.imageType,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0};
  PutLe16(&file, static_cast<uint32_t>(width));
  PutLe16(&file, static_cast<uint32_t>(height));
  bool grey = options.imageType == 3;
  uint8_t alphaBits = (options.bits == 32 || (grey && options.bits == 16)) ? 8 : 0;
  file.push_back(options.bits);
  file.push_back(static_cast<uint8_t>(alphaBits | (options.topLeft ? 0x20 : 0)));
  file.insert(file.end(), options.imageId.begin(), options.imageId.end());
  for (int stored = 0; stored < height; ++stored) {
    int y = options.topLeft ? height - 1 - stored : stored;
    for (int x = 0; x < width; ++x) {
      Rgb c = FixtureColour(x, y);
      if (grey) {
        file.push_back(FixtureGrey(x, y));
        if (options.bits == 16) file.push_back(FixtureAlpha(x, y));
      } else if (options.bits == 16) {
        PutLe16(&file, static_cast<uint32_t>((c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3));
      } else {
        file.insert(file.end(), {c.b, c.g, c.r});
        if (options.bits == 32) file.push_back(FixtureAlpha(x, y));
      }
    }
  }
  return file;
}

// The headers a capture file of the window's 800 x 600 pixels begins with.
inline std::vector<uint8_t> CaptureBmpHeader() {
  const uint32_t kPixelBytes = 800 * 600 * 3;
  std::vector<uint8_t> header = {'B', 'M'};
  PutLe32(&header, 54 + kPixelBytes);
  PutLe32(&header, 0);
  PutLe32(&header, 54);
  PutLe32(&header, 40);
  PutLe32(&header, 800);
  PutLe32(&header, 600);
  PutLe16(&header, 1);
  PutLe16(&header, 24);
  PutLe32(&header, 0);
  PutLe32(&header, kPixelBytes);
  for (int i = 0; i < 4; ++i) PutLe32(&header, 0);
  return header;
}

inline std::vector<uint8_t> CaptureTgaHeader() {
  return {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x03, 0x58, 0x02, 24, 0};
}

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

}  // namespace e2e
