// SPDX-License-Identifier: Zlib
// Frame capture: the window's lower-left 800 x 600 pixels, written to "writeout.bmp" or, with
// IMAGE_SCENE_TARGA set to 1, to "writeout.tga".
//
// One buffer serves every capture of the run, and it is not cleared between captures: each
// capture checks that its read reached the far corner of the rectangle, which a read clipped by a
// smaller window or made without a GL context does not, and only then clears the buffer and reads
// again, so that what the read leaves out is black and never a byte of an earlier capture.
//
// A capture that cannot be written says so in one line on standard error, naming the file and
// the writer's reason, at the first failure of each press of the capture key: the capture runs
// in every frame while the key is held, and a line a frame would bury the one that matters.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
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

// Where the pixels start in the file the writer makes.
const size_t kFileHeaderBytes = IMAGE_SCENE_TARGA ? 18 : 54;

const char* const kCaptureFile = IMAGE_SCENE_TARGA ? "writeout.tga" : "writeout.bmp";

const uintptr_t kPageBytes = 4096;

// The heap block that holds the capture buffer, kept for the whole run.
unsigned char* g_captureBlock;

// The press of the capture key whose failure was told last (g_capturePresses counts from 1).
unsigned long g_toldPress;

// The capture buffer, made by the first capture. It starts as far into a page as the pixels lie
// into the file, so that the system copies it into the file's pages page by page (the copy runs
// several times slower on some processors when its destination lies just past its source).
unsigned char* GetCaptureBuffer() {
  if (g_captureBuffer == NULL) {
    g_captureBlock = static_cast<unsigned char*>(malloc(kCaptureLength + kPageBytes + 64));
    if (g_captureBlock == NULL) return NULL;
    uintptr_t page =
        (reinterpret_cast<uintptr_t>(g_captureBlock) + kPageBytes - 1) & ~(kPageBytes - 1);
    g_captureBuffer = reinterpret_cast<unsigned char*>(page + kFileHeaderBytes);
  }
  return g_captureBuffer;
}

void ReadCapture(unsigned char* buffer) {
  glReadPixels(0, 0, kClientWidth, kClientHeight, GL_RGB, GL_UNSIGNED_BYTE, buffer);
}

}  // namespace

void CaptureFrame() {
  unsigned char* buffer = GetCaptureBuffer();
  if (buffer == NULL) return;
  // Mesa's software rasterizer clips a read against the surface size it had before the last
  // swap and learns of a resize only inside the read, then reads past the smaller surface. A
  // read of one pixel, inside any window, lets it learn the size first.
  unsigned char first[4];
  glReadPixels(0, 0, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, first);
  // The far corner alone, then the buffer's last pixel set to anything else: after the whole
  // read it holds the corner only if that read delivered every pixel.
  unsigned char corner[4] = {0, 0, 0, 0};
  glReadPixels(kClientWidth - 1, kClientHeight - 1, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, corner);
  unsigned char* last = buffer + kCaptureLength - 3;
  for (int i = 0; i < 3; ++i) last[i] = static_cast<unsigned char>(~corner[i]);
  ReadCapture(buffer);
  if (memcmp(last, corner, 3) != 0) {
    memset(buffer, 0, kCaptureLength);
    ReadCapture(buffer);
  }
#if IMAGE_SCENE_TARGA
  int written = WriteTga(kCaptureFile, kClientWidth, kClientHeight, buffer);
#else
  int written = WriteBmp(kCaptureFile, kClientWidth, kClientHeight, buffer);
#endif
  if (!written && g_toldPress != g_capturePresses) {
    // EEXIST: the name the writer writes the capture under first is another file's, which it
    // leaves alone.
    if (errno == EEXIST) {
      fprintf(stderr, "%s: cannot write '%s': another file has its temporary name, '%s.tmp'\n",
              g_programName, kCaptureFile, kCaptureFile);
    } else {
      fprintf(stderr, "%s: cannot write '%s': %s\n", g_programName, kCaptureFile, strerror(errno));
    }
    fflush(stderr);
    g_toldPress = g_capturePresses;
  }
}
