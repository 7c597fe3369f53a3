// SPDX-License-Identifier: Zlib
// The colours of the end-to-end tests' pictures: the test window's pattern and the image files
// written for the image programs.
#pragma once

#include <cstdint>

namespace e2e {

struct Rgb {
  uint8_t r;
  uint8_t g;
  uint8_t b;
};

// Colour of the pixel at column x, row y counted from the bottom. Red grows to the right and
// green upwards, blue stays full, so flips, transpositions and red/blue swaps all show.
inline Rgb TestColour(int x, int y) {
  return {static_cast<uint8_t>(x), static_cast<uint8_t>(y * 3), 255};
}

}  // namespace e2e
