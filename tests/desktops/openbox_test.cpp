// SPDX-License-Identifier: Zlib
// The programs under a real X11 window manager, openbox, on the private Xvfb: the manager frames
// the window, which keeps its 800 x 600 client area and exact pixels; it gives the window the
// focus, closes it (by the close a taskbar asks for, and by its own Alt+F4) and resizes it.
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_fixtures.h"
#include "program_fixture.h"

namespace {

using e2e::ProgramInfo;
using e2e::RgbImage;

const int kImageWidth = 100;
const int kImageHeight = 50;

// A CARDINAL list property of a window; empty when absent.
std::vector<long> Cardinals(Display* display, Window window, const char* name) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 16, False,
                         AnyPropertyType, &actualType, &format, &count, &after, &data) == Success &&
      data) {
    if (format == 32) {
      const long* longs = reinterpret_cast<const long*>(data);
      values.assign(longs, longs + count);
    }
    XFree(data);
  }
  return values;
}

// Sends an EWMH request to the root window, as a pager or taskbar does (source 2).
void SendRootMessage(Display* display, Window window, const char* type, std::vector<long> data) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.format = 32;
  for (size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

class OpenboxTest : public e2e::ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    if (HasFatalFailure()) return;
    StartWindowManager();
  }

  void Start(const ProgramInfo& program) {
    if (program.image) {
      ASSERT_TRUE(WriteWholeFile(dir_ + "/" + program.image,
                                 e2e::MakeImageFileFor(program, kImageWidth, kImageHeight)));
    }
    StartProgram(e2e::NativeBuild(program.name), program);
  }

  // Waits until openbox has made the window the active one, as it does with a new window.
  void WaitUntilActive() {
    Window root = DefaultRootWindow(display_);
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
          std::vector<long> active = Cardinals(display_, root, "_NET_ACTIVE_WINDOW");
          return !active.empty() && static_cast<Window>(active[0]) == run_.window;
        },
        e2e::kTimeout))
        << "openbox never activates the window";
  }

  void ExpectExit(int code) {
    std::string why;
    EXPECT_TRUE(e2e::ExpectExit(&run_, code, &why)) << why;
  }
};

// Framed with a title bar and borders, the client area still 800 x 600 with exactly the picture;
// S captures it, through the focus openbox gave; the close a taskbar asks for gives 0.
TEST_F(OpenboxTest, FramesTheWindowAndItsCloseEndsWithZero) {
  ASSERT_NO_FATAL_FAILURE(Start(e2e::kBmpCapture));
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  ASSERT_TRUE(XQueryTree(display_, run_.window, &root, &parent, &children, &count));
  if (children) XFree(children);
  EXPECT_NE(parent, root) << "not reparented into a frame";
  std::vector<long> extents;
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        return (extents = Cardinals(display_, run_.window, "_NET_FRAME_EXTENTS")).size() == 4;
      },
      e2e::kTimeout));
  EXPECT_GT(extents[2], 0) << "no title bar";
  e2e::WindowGeometry geometry;
  ASSERT_TRUE(e2e::GetWindowGeometry(display_, run_.window, &geometry));
  EXPECT_EQ(geometry.width, 800);
  EXPECT_EQ(geometry.height, 600);
  RgbImage want = e2e::FixturePicture(kImageWidth, kImageHeight);
  std::string why;
  ASSERT_TRUE(e2e::WaitForPicture(display_, run_, want, &why)) << "window: " << why;

  ASSERT_NO_FATAL_FAILURE(WaitUntilActive());
  ASSERT_TRUE(e2e::TapKey(display_, XK_s));
  std::string capture = dir_ + "/writeout.bmp";
  ASSERT_TRUE(e2e::WaitUntil([&] { return FileExists(capture); }, e2e::kTimeout));
  RgbImage got;
  ASSERT_TRUE(e2e::DecodeCapture(ReadFileText(capture), e2e::CaptureBmpHeader(), &got, &why))
      << why;
  EXPECT_EQ(e2e::Mismatch(got, want, 800, 600), "") << "capture";

  SendRootMessage(display_, run_.window, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
  ExpectExit(0);
}

// Resized by the manager, the program follows: the picture stays at (200, 200) from the
// lower-left corner of the new client area. Escape, through openbox's focus, gives 27.
TEST_F(OpenboxTest, ResizeByTheManagerIsFollowed) {
  ASSERT_NO_FATAL_FAILURE(Start(e2e::kTgaCapture));
  std::string why;
  ASSERT_TRUE(
      e2e::WaitForPicture(display_, run_, e2e::FixturePicture(kImageWidth, kImageHeight), &why))
      << "window: " << why;
  const long kWidthAndHeight = (1 << 10) | (1 << 11);
  const long kFromPager = 2 << 12;
  for (int width : {640, 1024}) {
    int height = width * 3 / 4;
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    SendRootMessage(display_, run_.window, "_NET_MOVERESIZE_WINDOW",
                    {kWidthAndHeight | kFromPager, 0, 0, width, height});
    ASSERT_TRUE(e2e::WaitForPicture(
        display_, run_, e2e::FixturePicture(kImageWidth, kImageHeight, false, width, height), &why))
        << "window: " << why;
  }
  ASSERT_NO_FATAL_FAILURE(WaitUntilActive());
  ASSERT_TRUE(e2e::TapKey(display_, XK_Escape));
  ExpectExit(27);
}

// openbox's own Alt+F4, which it takes before the window does, closes it: 0. The viewer shows
// its picture in the frame first.
TEST_F(OpenboxTest, AltF4OfTheManagerEndsWithZero) {
  for (const ProgramInfo* program : {&e2e::kGlyphDemo, &e2e::kBmpViewer}) {
    SCOPED_TRACE(program->name);
    ASSERT_NO_FATAL_FAILURE(Start(*program));
    if (program->image) {
      std::string why;
      ASSERT_TRUE(
          e2e::WaitForPicture(display_, run_, e2e::FixturePicture(kImageWidth, kImageHeight), &why))
          << "window: " << why;
    }
    ASSERT_NO_FATAL_FAILURE(WaitUntilActive());
    ASSERT_TRUE(e2e::SendKey(display_, XK_Alt_L, true));
    ASSERT_TRUE(e2e::TapKey(display_, XK_F4));
    ASSERT_TRUE(e2e::SendKey(display_, XK_Alt_L, false));
    ExpectExit(0);
  }
}

}  // namespace
