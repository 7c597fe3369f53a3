// SPDX-License-Identifier: Zlib
#include "glyph_scene.h"

#include <windows.h>

#include <GL/gl.h>

#include "shell.h"

const unsigned char kGlyphA[32] = {
    0xC0, 0x03, 0xC0, 0x03, 0xC0, 0x03, 0xC0, 0x03, 0xC0, 0x03, 0xDF, 0xFB, 0x7F, 0xFE, 0x60, 0x06,
    0x30, 0x0C, 0x30, 0x0C, 0x18, 0x18, 0x18, 0x18, 0x0C, 0x30, 0x0C, 0x30, 0x07, 0xE0, 0x07, 0xE0,
};

uint32_t g_randomState = 1;

int NextRandom() {
  g_randomState = g_randomState * 214013u + 2531011u;
  return static_cast<int>((g_randomState >> 16) & 0x7FFF);
}

void InitScene() {
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

void RenderFrame() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // The glyph's rows are 2 bytes with no padding.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Before the first raster position, which takes its colour from the current one.
  glColor3f(1.0f, 1.0f, 1.0f);
  for (int i = 0; i < kGlyphsPerFrame; ++i) {
    int y = NextRandom() % kClientHeight;
    int x = NextRandom() % kClientWidth;
    glRasterPos2i(x, y);
    glBitmap(16, 16, 0.0f, 0.0f, 0.0f, 0.0f, kGlyphA);
  }
  glFlush();
  SwapBuffers(g_windowDC);
}

void ReleaseScene() {}
