// The test window's pattern, shared by the window and the harness's own tests.
#pragma once

#include <cstdint>

namespace e2e {

// Colour of the pixel at column x, row y counted from the bottom. Red grows to the right and
// green upwards, blue stays full, so flips, transpositions and red/blue swaps all show.
inline void TestPatternPixel(int x, int y, uint8_t rgb[3]) {
  rgb[0] = static_cast<uint8_t>(x);
  rgb[1] = static_cast<uint8_t>(y * 3);
  rgb[2] = 255;
}

}  // namespace e2e
