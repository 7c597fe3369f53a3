// SPDX-License-Identifier: Zlib
// The program fixture for tests that drive a capture program showing a fixture image: S held and
// released in its window, and frames of a new size waited for, by each of which the program has
// captured again while S is held.
#pragma once

#include <X11/keysym.h>

#include <string>

#include "image_fixtures.h"
#include "program_fixture.h"

namespace e2e {

class CaptureFixture : public ProgramFixture {
 protected:
  // The program shows the fixture image of that size (FixturePicture).
  CaptureFixture(int imageWidth, int imageHeight)
      : imageWidth_(imageWidth), imageHeight_(imageHeight) {}

  // Presses or releases S in the program's window.
  void HoldS(bool down) {
    FocusWindow(display_, run_.window);
    ASSERT_TRUE(SendKey(display_, XK_s, down));
  }

  // Resizes the window and waits for a frame of that size. The resize comes after S in the
  // queue, so with S held the program has captured at least once before that frame.
  void ExpectFrameOfSize(int width, int height) {
    ResizeWindow(display_, run_.window, width, height);
    std::string why;
    ASSERT_TRUE(WaitForPicture(
        display_, run_, FixturePicture(imageWidth_, imageHeight_, false, width, height), &why))
        << "no frame of " << width << "x" << height << ": " << why << run_.Output();
  }

 private:
  int imageWidth_;
  int imageHeight_;
};

}  // namespace e2e
