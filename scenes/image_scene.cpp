// SPDX-License-Identifier: Zlib
#include "image_scene.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "shell.h"

#ifndef IMAGE_SCENE_TARGA
#define IMAGE_SCENE_TARGA 0
#endif

const char* g_imageFile;
DecodedImage g_image;

namespace {

#if IMAGE_SCENE_TARGA
const char kDefaultImage[] = "test.tga";
int DecodeSceneImage(const char* path, DecodedImage* image) { return DecodeTga(path, image); }
#else
const char kDefaultImage[] = "test.bmp";
int DecodeSceneImage(const char* path, DecodedImage* image) { return DecodeBmp(path, image); }
#endif

// The file given on the command line.
std::string g_givenFile;

}  // namespace

int TakeImageArguments(const char* name, int count, const char* const* arguments) {
  bool options = true;
  int files = 0;
  for (int i = 0; i < count; ++i) {
    const char* argument = arguments[i];
    if (options && strcmp(argument, "--") == 0) {
      options = false;
    } else if (options && argument[0] == '-' && argument[1] != '\0') {
      fprintf(stderr, "%s: unknown option %s (see %s --help)\n", name, argument, name);
      return 2;
    } else if (++files > 1) {
      fprintf(stderr, "%s: one FILE at most (see %s --help)\n", name, name);
      return 2;
    } else {
      g_givenFile = argument;
      g_imageFile = g_givenFile.c_str();
    }
  }
  return -1;
}

void BlitImage(int32_t width, int32_t height, const unsigned char* pixels) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glRasterPos2i(kImageX, kImageY);
  glDrawPixels(width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
}

void InitScene() {
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  const char* path = g_imageFile ? g_imageFile : kDefaultImage;
  int status = DecodeSceneImage(path, &g_image);
  // The default file as much as one the user named: a black window alone does not say why.
  if (status != kDecodeOk) {
    fprintf(stderr, "%s: cannot show '%s': %s\n", g_programName, path, GetDecodeStatusText(status));
    fflush(stderr);
  }
}

void RenderFrame() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (g_image.pixels) BlitImage(g_image.width, g_image.height, g_image.pixels);
  glFlush();
  SwapBuffers(g_windowDC);
}

void ReleaseScene() {
  free(g_image.pixels);
  g_image = DecodedImage{0, 0, NULL};
}
