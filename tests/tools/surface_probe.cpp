// SPDX-License-Identifier: Zlib
// A program on the shell that writes, to "surface.txt" in its working directory, the GL surface
// and state that the scenes find, then ends. It runs on both builds, so the two can be compared.
#include <stdio.h>

#include <windows.h>

#include <GL/gl.h>

#include "shell.h"

namespace {

int g_frames;

void WriteSurface() {
  FILE* file = fopen("surface.txt", "w");
  if (!file) return;
  GLint bits[6] = {};
  const GLenum kBits[] = {GL_RED_BITS,   GL_GREEN_BITS, GL_BLUE_BITS,
                          GL_ALPHA_BITS, GL_DEPTH_BITS, GL_STENCIL_BITS};
  for (int i = 0; i < 6; ++i) glGetIntegerv(kBits[i], &bits[i]);
  GLboolean doubleBuffer = GL_FALSE;
  glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffer);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  GLdouble projection[16] = {};
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  GLint matrixMode = 0, unpack = 0, pack = 0;
  glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  fprintf(file, "current %d\n", wglGetCurrentContext() != NULL && g_glContext != NULL);
  fprintf(file, "bits %d %d %d %d %d %d\n", bits[0], bits[1], bits[2], bits[3], bits[4], bits[5]);
  fprintf(file, "double %d\n", doubleBuffer ? 1 : 0);
  GLint drawBuffer = 0, readBuffer = 0;
  glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
  glGetIntegerv(GL_READ_BUFFER, &readBuffer);
  fprintf(file, "buffers %s %s\n", drawBuffer == GL_BACK ? "back" : "other",
          readBuffer == GL_BACK ? "back" : "other");
  fprintf(file, "viewport %d %d %d %d\n", viewport[0], viewport[1], viewport[2], viewport[3]);
  // glOrtho(0, r, 0, t, -1, 1) gives m[0] = 2/r, m[5] = 2/t: the right and top edges back.
  fprintf(file, "edges %.3f %.3f\n", 2.0 / projection[0], 2.0 / projection[5]);
  fprintf(file, "modelview %d\n", matrixMode == GL_MODELVIEW);
  fprintf(file, "alignment %d %d\n", unpack, pack);
  const GLubyte* renderer = glGetString(GL_RENDERER);
  fprintf(file, "renderer %s\n", renderer ? reinterpret_cast<const char*>(renderer) : "none");
  fclose(file);
}

void InitProbe() { WriteSurface(); }

void RenderProbe() {
  if (++g_frames == 3) PostQuitMessage(0);
}

void ReleaseProbe() {}

}  // namespace

const ShellProgram kProgram = {"Surface probe", InitProbe, RenderProbe, NULL,
                               ReleaseProbe,    NULL,      NULL};
