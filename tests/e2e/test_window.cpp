// SPDX-License-Identifier: Zlib
// A small Xlib program for testing the harness itself: it opens a titled window at the screen's
// top-left, fills it with a pattern that shows flips and red/blue swaps, logs key presses and
// releases to stdout, and ends with exit code 27 on Escape or 0 on a close request.
//
// Usage: e2e_test_window TITLE [--net-name-only] [--nested] [--fixed-size]
//  --net-name-only  set only _NET_WM_NAME, no WM_NAME
//  --nested         put the titled window inside an untitled top-level wrapper
//  --fixed-size     ask the window manager to keep the window at its size
// It prints "cwd=<working directory>" and "probe=<$E2E_PROBE>" at start.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "test_pattern.h"
#include "x11_harness.h"

namespace {

// Fills the whole window with the pattern, row 0 being its bottom row.
void DrawPattern(Display* display, Window window, int width, int height) {
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  int depth = DefaultDepth(display, DefaultScreen(display));
  XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  image->data =
      static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      e2e::Rgb rgb = e2e::TestColour(x, height - 1 - y);
      unsigned long pixel =
          (static_cast<unsigned long>(rgb.r) << e2e::ShiftOf(visual->red_mask)) |
          (static_cast<unsigned long>(rgb.g) << e2e::ShiftOf(visual->green_mask)) |
          (static_cast<unsigned long>(rgb.b) << e2e::ShiftOf(visual->blue_mask));
      XPutPixel(image, x, y, pixel);
    }
  }
  GC gc = XCreateGC(display, window, 0, nullptr);
  XPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  XFreeGC(display, gc);
  XDestroyImage(image);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* title = argv[1];
  bool netNameOnly = false, nested = false, fixedSize = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--net-name-only") == 0) netNameOnly = true;
    if (std::strcmp(argv[i], "--nested") == 0) nested = true;
    if (std::strcmp(argv[i], "--fixed-size") == 0) fixedSize = true;
  }
  char cwd[4096] = {};
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  const char* probe = std::getenv("E2E_PROBE");
  std::printf("cwd=%s\nprobe=%s\n", cwd, probe ? probe : "");
  std::fflush(stdout);

  Display* display = XOpenDisplay(nullptr);
  if (!display) return 3;
  Window root = DefaultRootWindow(display);
  const unsigned width = 320, height = 240;
  Window top = XCreateSimpleWindow(display, root, 0, 0, width, height, 0, 0, 0);
  Window titled = top;
  if (nested) {
    titled = XCreateSimpleWindow(display, top, 0, 0, width, height, 0, 0, 0);
  }
  if (!netNameOnly) XStoreName(display, titled, title);
  XChangeProperty(display, titled, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title),
                  static_cast<int>(std::strlen(title)));
  Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, top, &deleteWindow, 1);
  if (fixedSize) {
    XSizeHints hints = {};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = static_cast<int>(width);
    hints.min_height = hints.max_height = static_cast<int>(height);
    XSetWMNormalHints(display, top, &hints);
  }
  XSelectInput(display, titled, KeyPressMask | KeyReleaseMask | StructureNotifyMask | ExposureMask);
  if (nested) XMapWindow(display, titled);
  XMapWindow(display, top);
  XFlush(display);

  int w = static_cast<int>(width), h = static_cast<int>(height);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case Expose:
        if (event.xexpose.count == 0) DrawPattern(display, titled, w, h);
        break;
      case ConfigureNotify:
        if (event.xconfigure.width != w || event.xconfigure.height != h) {
          w = event.xconfigure.width;
          h = event.xconfigure.height;
          DrawPattern(display, titled, w, h);
        }
        break;
      case KeyPress:
      case KeyRelease: {
        KeySym keysym = XLookupKeysym(&event.xkey, 0);
        std::printf("%s %s\n", event.type == KeyPress ? "press" : "release",
                    XKeysymToString(keysym));
        std::fflush(stdout);
        if (event.type == KeyPress && keysym == XK_Escape) return 27;
        break;
      }
      case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) return 0;
        break;
    }
  }
}
