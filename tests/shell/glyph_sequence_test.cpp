// The glyph scene's fixed position sequence.
#include <gtest/gtest.h>

#include "glyph_scene.h"

namespace {

TEST(GlyphSequence, FirstValuesAndPositions) {
  g_randomState = 1;
  EXPECT_EQ(NextRandom(), 41);
  EXPECT_EQ(NextRandom(), 18467);
  EXPECT_EQ(NextRandom(), 6334);
  EXPECT_EQ(NextRandom(), 26500);

  g_randomState = 1;
  const int kFirstFrame[][2] = {{67, 41},  {100, 334}, {524, 569},
                                {558, 78}, {464, 562}, {145, 305}};
  for (int i = 0; i < kGlyphsPerFrame; ++i) {
    int y = NextRandom() % 600;
    int x = NextRandom() % 800;
    if (i < 6) {
      EXPECT_EQ(x, kFirstFrame[i][0]) << i;
      EXPECT_EQ(y, kFirstFrame[i][1]) << i;
    }
  }
  int y = NextRandom() % 600;
  int x = NextRandom() % 800;
  EXPECT_EQ(x, 287);
  EXPECT_EQ(y, 457);
}

}  // namespace
