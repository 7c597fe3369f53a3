// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>

#include <random>

#include "imagefiles.h"
#include "test_support.h"

namespace {

// The definition, one byte at a time: every whole group from byte 0 has bytes 0 and 2 exchanged.
void SwapByBytes(unsigned char* block, size_t length, size_t stride) {
  if (stride < 3) return;
  for (size_t i = 0; i + stride <= length; i += stride) std::swap(block[i], block[i + 2]);
}

// Every length up to a few vector steps, every stride from 0 to 9 and several start offsets (so
// the vector paths see unaligned blocks), against the byte loop, at every processor level. Bytes
// around the run must stay.
TEST(SwapRedBlueTest, MatchesByteLoopForEveryLengthStrideAndAlignment) {
  std::mt19937 random(7);
  const size_t kGuard = 64;
  for (int level : GetCpuLevels()) {
    ScopedCpuLevel scoped(level);
    for (size_t stride = 0; stride <= 9; ++stride) {
      for (size_t offset = 0; offset < 4; ++offset) {
        for (size_t length = 0; length <= 800; ++length) {
          Bytes buffer(kGuard + offset + length + kGuard);
          for (unsigned char& b : buffer) b = static_cast<unsigned char>(random());
          Bytes expected = buffer;
          SwapRedBlue(buffer.data() + kGuard + offset, length, stride);
          SwapByBytes(expected.data() + kGuard + offset, length, stride);
          ASSERT_EQ(buffer, expected) << pixelops::GetCpuLevelName(level) << ": stride " << stride
                                      << " offset " << offset << " length " << length;
        }
      }
    }
  }
}

// At every level: a block of several megabytes (past the 2 MiB up to which the AVX-512 step
// runs), and one of a few hundred kilobytes ending in a group cut short, which a second exchange
// restores.
TEST(SwapRedBlueTest, LargeBlockMatchesByteLoopAndTwiceRestores) {
  for (int level : GetCpuLevels()) {
    ScopedCpuLevel scoped(level);
    SCOPED_TRACE(pixelops::GetCpuLevelName(level));
    Bytes big = MakePicture(1001, 999);
    Bytes bigExpected = big;
    SwapRedBlue(big.data(), big.size(), 3);
    SwapByBytes(bigExpected.data(), bigExpected.size(), 3);
    EXPECT_TRUE(big == bigExpected);

    Bytes block = MakePicture(4099, 61);  // not a multiple of any vector step
    block.push_back(1);                   // a last group cut short
    Bytes original = block;
    Bytes expected = block;
    SwapRedBlue(block.data(), block.size(), 3);
    SwapByBytes(expected.data(), expected.size(), 3);
    EXPECT_EQ(block, expected);
    EXPECT_EQ(block[block.size() - 1], 1);
    SwapRedBlue(block.data(), block.size(), 3);
    EXPECT_EQ(block, original);
  }
}

TEST(SwapRedBlueTest, ExchangesFirstAndThirdByteOfEachPixel) {
  unsigned char rgb[] = {10, 20, 30, 40, 50, 60};
  SwapRedBlue(rgb, sizeof rgb, 3);
  EXPECT_EQ(Bytes(rgb, rgb + 6), (Bytes{30, 20, 10, 60, 50, 40}));
  unsigned char rgba[] = {1, 2, 3, 4, 5, 6, 7, 8};
  SwapRedBlue(rgba, sizeof rgba, 4);
  EXPECT_EQ(Bytes(rgba, rgba + 8), (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));
}

}  // namespace
