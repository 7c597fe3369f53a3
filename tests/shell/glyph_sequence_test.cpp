// SPDX-License-Identifier: Zlib
// The glyph scene's frames against positions known independently of the scene's code. The GL
// calls RenderFrame makes are recorded by entry points of the same names defined here, which the
// linker takes ahead of the GL library's; the real pixels are checked end to end.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "glyph_scene.h"

namespace {

struct GlCall {
  std::string name;
  int x = 0;
  int y = 0;
};

std::vector<GlCall> g_calls;
bool g_glyphDrawn = true;  // every glBitmap drew the 16 x 16 glyph

}  // namespace

extern "C" {
void GLAPIENTRY glClear(GLbitfield) { g_calls.push_back({"glClear"}); }
void GLAPIENTRY glPixelStorei(GLenum, GLint) { g_calls.push_back({"glPixelStorei"}); }
void GLAPIENTRY glColor3f(GLfloat, GLfloat, GLfloat) { g_calls.push_back({"glColor3f"}); }
void GLAPIENTRY glFlush() { g_calls.push_back({"glFlush"}); }
void GLAPIENTRY glRasterPos2i(GLint x, GLint y) { g_calls.push_back({"glRasterPos2i", x, y}); }
void GLAPIENTRY glBitmap(GLsizei width, GLsizei height, GLfloat, GLfloat, GLfloat xmove,
                         GLfloat ymove, const GLubyte* bitmap) {
  g_glyphDrawn =
      g_glyphDrawn && width == 16 && height == 16 && xmove == 0 && ymove == 0 && bitmap == kGlyphA;
  g_calls.push_back({"glBitmap"});
}
}

namespace {

struct Position {
  int x;
  int y;
};

// Renders one frame and returns the raster positions it drew at, in order; every position must
// be followed by a glBitmap, and the frame must clear, set the colour before the first position,
// and flush.
std::vector<Position> RenderedPositions() {
  g_calls.clear();
  RenderFrame();
  std::vector<Position> positions;
  bool colourSet = false, cleared = false;
  for (size_t i = 0; i < g_calls.size(); ++i) {
    const GlCall& call = g_calls[i];
    cleared = cleared || call.name == "glClear";
    colourSet = colourSet || call.name == "glColor3f";
    if (call.name != "glRasterPos2i") continue;
    EXPECT_TRUE(cleared && colourSet) << "position " << positions.size();
    EXPECT_TRUE(i + 1 < g_calls.size() && g_calls[i + 1].name == "glBitmap")
        << "position " << positions.size() << " drew nothing";
    positions.push_back({call.x, call.y});
  }
  EXPECT_EQ(g_calls.back().name, "glFlush");
  return positions;
}

// The sequence: state 1 at the start; state = state * 214013 + 2531011 mod 2^32; each value is
// (state >> 16) & 0x7FFF. Its first twelve values, worked out by hand:
const int kFirstValues[] = {41,    18467, 6334,  26500, 19169, 15724,
                            11478, 29358, 26962, 24464, 5705,  28145};

TEST(GlyphSequence, FirstValues) {
  g_randomState = 1;
  for (int value : kFirstValues) EXPECT_EQ(NextRandom(), value);
}

// Each glyph draws y first (value mod 600), then x (value mod 800): the first six glyphs from
// the twelve values above, and the first of the second frame from the 141st and 142nd.
TEST(GlyphSequence, RenderFrameDrawsAtTheSequencesPositions) {
  const Position kFirstFrame[] = {{67, 41},  {100, 334}, {524, 569},
                                  {558, 78}, {464, 562}, {145, 305}};
  g_randomState = 1;
  g_glyphDrawn = true;
  std::vector<Position> first = RenderedPositions();
  ASSERT_EQ(first.size(), 70u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(first[i].x, kFirstFrame[i].x) << i;
    EXPECT_EQ(first[i].y, kFirstFrame[i].y) << i;
  }
  for (const Position& p : first) {
    EXPECT_TRUE(p.x >= 0 && p.x < 800 && p.y >= 0 && p.y < 600) << p.x << ", " << p.y;
  }
  std::vector<Position> second = RenderedPositions();
  ASSERT_EQ(second.size(), 70u);
  EXPECT_EQ(second[0].x, 287);
  EXPECT_EQ(second[0].y, 457);
  EXPECT_TRUE(g_glyphDrawn) << "a glBitmap call drew something other than the 16 x 16 glyph";
}

}  // namespace
