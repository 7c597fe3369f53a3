// Frame capture: the window's lower-left 800 x 600 pixels, written to "writeout.bmp" or, with
// IMAGE_SCENE_TARGA set to 1, to "writeout.tga".
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include <GL/gl.h>

#include "imagefiles.h"
#include "scene_hooks.h"
#include "shell.h"

#ifndef IMAGE_SCENE_TARGA
#define IMAGE_SCENE_TARGA 0
#endif

unsigned char* g_captureBuffer;

namespace {

// 800-pixel rows of 2,400 bytes need no padding under the default pack alignment of 4.
const size_t kCaptureLength = static_cast<size_t>(kClientWidth) * kClientHeight * 3;

}  // namespace

void CaptureFrame() {
  g_captureBuffer = static_cast<unsigned char*>(malloc(kCaptureLength));
  if (!g_captureBuffer) return;
  // Whatever the read does not deliver stays black.
  memset(g_captureBuffer, 0, kCaptureLength);
  // Mesa's software rasterizer clips a read against the surface size it had before the last
  // swap and learns of a resize only inside the read, then reads past the smaller surface. A
  // read of one pixel, inside any window, lets it learn the size first.
  unsigned char first[4];
  glReadPixels(0, 0, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, first);
  glReadPixels(0, 0, kClientWidth, kClientHeight, GL_RGB, GL_UNSIGNED_BYTE, g_captureBuffer);
#if IMAGE_SCENE_TARGA
  WriteTga("writeout.tga", kClientWidth, kClientHeight, g_captureBuffer);
#else
  WriteBmp("writeout.bmp", kClientWidth, kClientHeight, g_captureBuffer);
#endif
  free(g_captureBuffer);
  g_captureBuffer = NULL;
}
