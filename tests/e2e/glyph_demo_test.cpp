// SPDX-License-Identifier: Zlib
// glyph_demo end to end: the real program on the private display, its window's pixels checked
// exactly against a reference frame rendered here, its exit codes after real key and close
// events.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <tuple>
#include <ostream>

#include "program_fixture.h"

namespace {

using e2e::Seconds;

using e2e::Build;
using e2e::kTimeout;

std::vector<Build> Builds() { return e2e::ProgramBuilds("glyph_demo"); }

// Independent reference of what the program draws: the glyph, bottom row first, 2 bytes a row,
// most significant bit leftmost, and the generator behind the positions.
const uint8_t kReferenceGlyph[32] = {
    0xC0, 0x03, 0xC0, 0x03, 0xC0, 0x03, 0xC0, 0x03, 0xC0, 0x03, 0xDF, 0xFB, 0x7F, 0xFE, 0x60, 0x06,
    0x30, 0x0C, 0x30, 0x0C, 0x18, 0x18, 0x18, 0x18, 0x0C, 0x30, 0x0C, 0x30, 0x07, 0xE0, 0x07, 0xE0};
const int kGlyphsPerFrame = 70;
const int kPositionWidth = 800;
const int kPositionHeight = 600;

bool GlyphBit(int column, int row) {
  return (kReferenceGlyph[row * 2 + column / 8] >> (7 - column % 8)) & 1;
}

uint32_t Advance(uint32_t state) { return state * 214013u + 2531011u; }

int Draw(uint32_t* state) {
  *state = Advance(*state);
  return static_cast<int>((*state >> 16) & 0x7FFF);
}

struct GlyphAt {
  int x;
  int y;
};

// Positions of the frame that starts at generator state *state; leaves *state after the frame.
std::vector<GlyphAt> FramePositions(uint32_t* state) {
  std::vector<GlyphAt> glyphs;
  for (int i = 0; i < kGlyphsPerFrame; ++i) {
    int y = Draw(state) % kPositionHeight;
    int x = Draw(state) % kPositionWidth;
    glyphs.push_back({x, y});
  }
  return glyphs;
}

// The state change of a whole frame (2 draws a glyph) as one step s -> a*s + c.
struct FrameStep {
  uint32_t a = 1;
  uint32_t c = 0;
};

FrameStep MakeFrameStep() {
  FrameStep step;
  for (int i = 0; i < 2 * kGlyphsPerFrame; ++i) {
    step.a *= 214013u;
    step.c = step.c * 214013u + 2531011u;
  }
  return step;
}

const FrameStep kFrameStep = MakeFrameStep();

// Window column (or row) of a position: a projection spanning 0 to size - 1 over size pixels
// puts position p at p * size / (size - 1), inside the pixel below that.
int PixelOf(int position, int size) { return position * size / (size - 1); }

bool IsWhite(const uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

// The frame as drawn into a width x height window whose viewport and projection were fitted to
// a projectionWidth x projectionHeight client area.
e2e::RgbImage RenderReference(const std::vector<GlyphAt>& glyphs, int width, int height,
                              int projectionWidth, int projectionHeight) {
  e2e::RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  for (const GlyphAt& g : glyphs) {
    int left = PixelOf(g.x, projectionWidth), bottom = PixelOf(g.y, projectionHeight);
    for (int row = 0; row < 16; ++row) {
      for (int column = 0; column < 16; ++column) {
        int x = left + column, y = bottom + row;
        if (x < width && y < height && GlyphBit(column, row)) {
          std::memset(&image.rgb[(static_cast<size_t>(y) * width + x) * 3], 255, 3);
        }
      }
    }
  }
  return image;
}

e2e::RgbImage RenderReference(const std::vector<GlyphAt>& glyphs, int width, int height) {
  return RenderReference(glyphs, width, height, width, height);
}

// Cheap test of a candidate frame: the corners of its first few whole glyphs must be white.
bool CornersMatch(const e2e::RgbImage& image, uint32_t state) {
  int checked = 0;
  for (int i = 0; i < kGlyphsPerFrame && checked < 4; ++i) {
    int y = Draw(&state) % kPositionHeight;
    int x = Draw(&state) % kPositionWidth;
    int left = PixelOf(x, image.width), bottom = PixelOf(y, image.height);
    if (left + 15 >= image.width || bottom + 15 >= image.height) continue;
    if (!IsWhite(image.At(left, bottom)) || !IsWhite(image.At(left + 15, bottom)) ||
        !IsWhite(image.At(left + 5, bottom + 15))) {
      return false;
    }
    ++checked;
  }
  return true;
}

long CountWhite(const e2e::RgbImage& image) {
  long white = 0;
  for (size_t i = 0; i < image.rgb.size(); i += 3) white += IsWhite(&image.rgb[i]);
  return white;
}

struct FrameFound {
  long frame = 0;  // counted from 1, the first frame the program draws
  std::vector<GlyphAt> glyphs;
};

// Looks for the frame, from frame `from` on, that the image shows exactly.
bool FindFrame(const e2e::RgbImage& image, long from, FrameFound* found) {
  // Far more frames than the program draws during a test, at any speed it can reach here.
  const long kSearchFrames = 5000000;
  // More white than 70 whole glyphs can make would let every candidate through the quick test.
  if (CountWhite(image) > kGlyphsPerFrame * 16 * 16) return false;
  uint32_t state = 1;
  for (long k = 1; k < from; ++k) state = state * kFrameStep.a + kFrameStep.c;
  for (long k = from; k < from + kSearchFrames; ++k) {
    if (CornersMatch(image, state)) {
      uint32_t s = state;
      std::vector<GlyphAt> glyphs = FramePositions(&s);
      if (RenderReference(glyphs, image.width, image.height).rgb == image.rgb) {
        found->frame = k;
        found->glyphs = glyphs;
        return true;
      }
    }
    state = state * kFrameStep.a + kFrameStep.c;
  }
  return false;
}

// Whether a frame has a glyph at position x 799 or y 599, which an 800 x 600 window shows no
// part of.
bool HasGlyphAtFarEdge(const std::vector<GlyphAt>& glyphs) {
  for (const GlyphAt& g : glyphs) {
    if (g.x == kPositionWidth - 1 || g.y == kPositionHeight - 1) return true;
  }
  return false;
}

// Whether a frame looks different in a resized window than it would if viewport and projection
// had stayed those of the 800 x 600 client area.
bool ShowsRefittedProjection(const std::vector<GlyphAt>& glyphs, int width, int height) {
  return RenderReference(glyphs, width, height).rgb !=
         RenderReference(glyphs, width, height, kPositionWidth, kPositionHeight).rgb;
}

TEST(GlyphReference, MatchesTheDocumentedSequence) {
  uint32_t state = 1;
  EXPECT_EQ(Draw(&state), 41);
  EXPECT_EQ(Draw(&state), 18467);
  EXPECT_EQ(Draw(&state), 6334);
  EXPECT_EQ(Draw(&state), 26500);
  state = 1;
  std::vector<GlyphAt> first = FramePositions(&state);
  EXPECT_EQ(first[0].x, 67);
  EXPECT_EQ(first[0].y, 41);
  EXPECT_EQ(first[1].x, 100);
  EXPECT_EQ(first[1].y, 334);
  EXPECT_EQ(first[2].x, 524);
  EXPECT_EQ(first[2].y, 569);
  std::vector<GlyphAt> second = FramePositions(&state);
  EXPECT_EQ(second[0].x, 287);
  EXPECT_EQ(second[0].y, 457);
  uint32_t jumped = 1 * kFrameStep.a + kFrameStep.c;
  uint32_t walked = 1;
  FramePositions(&walked);
  EXPECT_EQ(jumped, walked);
  // Bottom row first: the bottom row is the letter's two feet, the top row its apex.
  EXPECT_TRUE(GlyphBit(0, 0) && GlyphBit(15, 0) && !GlyphBit(2, 0));
  EXPECT_TRUE(GlyphBit(5, 15) && GlyphBit(10, 15) && !GlyphBit(4, 15));
}

// Starts the program in a fresh directory and finds its window.
class GlyphDemoFixture : public e2e::ProgramFixture {
 protected:
  virtual const Build& build() const = 0;

  void SetUp() override {
    ProgramFixture::SetUp();
    if (HasFatalFailure()) return;
    if (resized_ && !PrepareToResize(build())) return;
    StartProgram(build(), e2e::kGlyphDemo);
  }

  bool resized_ = false;  // whether the case resizes the window

  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove(dir_ + "-mismatch.ppm");
    ProgramFixture::TearDown();
  }

  // Grabs the window and finds the frame it shows, from frame `from` on. On a mismatch, keeps
  // the grab as a PPM and says what it held.
  bool GrabFrame(long from, FrameFound* found, std::string* why) {
    e2e::RgbImage image;
    if (!e2e::GrabWindow(display_, run_.window, &image)) {
      *why = "window cannot be grabbed";
      return false;
    }
    if (FindFrame(image, from, found)) {
      why->clear();
      return true;
    }
    long other = 0;
    for (size_t i = 0; i < image.rgb.size(); i += 3) {
      other += !IsWhite(&image.rgb[i]) && (image.rgb[i] || image.rgb[i + 1] || image.rgb[i + 2]);
    }
    // Beside the working directory, which is the program's alone.
    std::string path = dir_ + "-mismatch.ppm";
    e2e::WritePpm(path, image);
    *why = "a " + std::to_string(image.width) + "x" + std::to_string(image.height) + " grab with " +
           std::to_string(CountWhite(image)) + " white and " + std::to_string(other) +
           " coloured pixels is no frame from " + std::to_string(from) + " on (" + path + ")";
    return false;
  }

  // Waits for a grab that shows an exact frame for which `telling` holds. Before the first swap,
  // and until a resize has been taken in, the window may show something else.
  bool WaitForExactFrame(
      FrameFound* found, std::string* why,
      const std::function<bool(const FrameFound&)>& telling = [](const FrameFound&) {
        return true;
      }) {
    return e2e::WaitUntil([&] { return GrabFrame(1, found, why) && telling(*found); }, kTimeout);
  }

  // Grabs until `count` new frames have been seen, at least one of them `telling`; every grab
  // must show an exact frame, none earlier than the one before.
  void ExpectExactFrames(int count, long from,
                         const std::function<bool(const FrameFound&)>& telling) {
    int seen = 0;
    bool told = false;
    long last = from;
    std::string why;
    bool done = e2e::WaitUntil(
        [&] {
          FrameFound found;
          if (!GrabFrame(last, &found, &why)) return true;
          if (found.frame != last) ++seen;
          last = found.frame;
          told = told || telling(found);
          return seen >= count && told;
        },
        kTimeout);
    ASSERT_TRUE(why.empty()) << why;
    EXPECT_TRUE(done) << "saw " << seen << " new frames up to frame " << last
                      << (told ? "" : ", none of the kind looked for");
  }

  void ExpectOnlyOutputFiles() {
    EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"stderr.txt", "stdout.txt"}));
  }
};

class GlyphDemoTest : public GlyphDemoFixture, public ::testing::WithParamInterface<Build> {
 protected:
  const Build& build() const override { return GetParam(); }
};

bool AtFarEdge(const FrameFound& f) { return HasGlyphAtFarEdge(f.glyphs); }

TEST_P(GlyphDemoTest, ClientAreaIs800x600AtTopLeftAndResizable) {
  e2e::WindowGeometry geometry;
  ASSERT_TRUE(e2e::GetWindowGeometry(display_, run_.window, &geometry));
  EXPECT_EQ(geometry.width, 800);
  EXPECT_EQ(geometry.height, 600);
  // The outer window sits at the screen's corner; allow for a frame drawn around the client area.
  // Our layer leaves the frame to the window manager, so with none the client area is at (0, 0).
  // Wine draws its own frame and puts it at (4, 23); Windows 10 at 96 DPI would put it at (8, 31).
  const int kMaxFrame = 64;
  EXPECT_GE(geometry.x, 0);
  EXPECT_LE(geometry.x, kMaxFrame);
  EXPECT_GE(geometry.y, 0);
  EXPECT_LE(geometry.y, kMaxFrame);
  EXPECT_TRUE(e2e::IsResizable(display_, run_.window));
}

TEST_P(GlyphDemoTest, ShowsExactFramesOfTheSequence) {
  FrameFound first;
  std::string why;
  ASSERT_TRUE(WaitForExactFrame(&first, &why)) << why;
  ExpectExactFrames(5, first.frame, AtFarEdge);
}

TEST_P(GlyphDemoTest, HeldSKeyChangesNothing) {
  FrameFound first;
  std::string why;
  ASSERT_TRUE(WaitForExactFrame(&first, &why)) << why;
  e2e::FocusWindow(display_, run_.window);
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, true));
  ExpectExactFrames(3, first.frame, [](const FrameFound&) { return true; });
  ASSERT_TRUE(e2e::SendKey(display_, XK_s, false));
  EXPECT_TRUE(run_.process.IsRunning());
  ExpectOnlyOutputFiles();
}

// The cases that resize the window.
class GlyphDemoResizeTest : public GlyphDemoTest {
 protected:
  GlyphDemoResizeTest() { resized_ = true; }
};

TEST_P(GlyphDemoResizeTest, ResizedWindowShowsExactFramesAndEscapeStillEnds) {
  struct Size {
    int width;
    int height;
  };
  const Size kSizes[] = {{1024, 768}, {640, 480}};
  FrameFound first;
  std::string why;
  ASSERT_TRUE(WaitForExactFrame(&first, &why)) << why;
  for (const Size& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    e2e::ResizeWindow(display_, run_.window, size.width, size.height);
    e2e::WindowGeometry geometry;
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
          return e2e::GetWindowGeometry(display_, run_.window, &geometry) &&
                 geometry.width == size.width && geometry.height == size.height;
        },
        kTimeout));
    auto refitted = [&](const FrameFound& f) {
      return ShowsRefittedProjection(f.glyphs, size.width, size.height);
    };
    FrameFound found;
    ASSERT_TRUE(WaitForExactFrame(&found, &why, refitted)) << why;
    ExpectExactFrames(3, found.frame, refitted);
  }
  EndWithEscape();
}

enum class Ending { kEscapeTapped, kEscapeHeld, kCloseRequest };

struct ExitCase {
  const char* name;
  Ending ending;
  int exitCode;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class GlyphDemoExitTest : public GlyphDemoFixture,
                          public ::testing::WithParamInterface<std::tuple<Build, ExitCase>> {
 protected:
  const Build& build() const override { return std::get<0>(GetParam()); }
};

TEST_P(GlyphDemoExitTest, EndsWithItsExitCode) {
  const ExitCase& how = std::get<1>(GetParam());
  FrameFound first;
  std::string why;
  ASSERT_TRUE(WaitForExactFrame(&first, &why)) << why;
  if (how.ending != Ending::kCloseRequest) {
    e2e::FocusWindow(display_, run_.window);
    ASSERT_TRUE(e2e::SendKey(display_, XK_Escape, true));
    if (how.ending == Ending::kEscapeTapped) {
      ASSERT_TRUE(e2e::SendKey(display_, XK_Escape, false));
    }
  } else {
    ASSERT_TRUE(e2e::SendCloseRequest(display_, run_.window)) << "window takes no WM_DELETE_WINDOW";
  }
  ASSERT_TRUE(e2e::ExpectExit(&run_, how.exitCode, &why)) << how.name << ": " << why;
  ExpectOnlyOutputFiles();
}

INSTANTIATE_TEST_SUITE_P(Builds, GlyphDemoTest, ::testing::ValuesIn(Builds()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Builds, GlyphDemoResizeTest, ::testing::ValuesIn(Builds()),
                         [](const auto& info) { return info.param.name; });
const ExitCase kExitCases[] = {{"EscapeTapped", Ending::kEscapeTapped, 27},
                               {"EscapeHeld", Ending::kEscapeHeld, 27},
                               {"CloseRequest", Ending::kCloseRequest, 0}};

INSTANTIATE_TEST_SUITE_P(Builds, GlyphDemoExitTest,
                         ::testing::Combine(::testing::ValuesIn(Builds()),
                                            ::testing::ValuesIn(kExitCases)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
