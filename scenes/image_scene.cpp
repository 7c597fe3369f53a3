#include "image_scene.h"

#include <stdlib.h>
#include <string.h>

#include "shell.h"

#ifndef IMAGE_SCENE_TARGA
#define IMAGE_SCENE_TARGA 0
#endif

BITMAPINFOHEADER g_imageInfo;
unsigned char* g_imagePixels;
TgaImage* g_tgaImage;

namespace {

// How the loaded image is drawn; g_drawFormat 0 draws nothing.
GLenum g_drawFormat;
int32_t g_drawWidth;
int32_t g_drawHeight;
int g_drawAlignment;
const unsigned char* g_drawPixels;

// Picks the GL format for an image that GL 1.1 can draw as its file means it, and checks that
// the draw stays inside the block. Anything else leaves the window black.
void PrepareDraw(int32_t width, int32_t height, const unsigned char* pixels, size_t length,
                 int bytesPerPixel, GLenum format, int rowAlignment) {
  g_drawFormat = 0;
  if (!pixels || width <= 0 || height <= 0) return;
  if (DrawLength(width, height, bytesPerPixel, rowAlignment) > length) return;
  g_drawFormat = format;
  g_drawWidth = width;
  g_drawHeight = height;
  g_drawAlignment = rowAlignment;
  g_drawPixels = pixels;
}

#if IMAGE_SCENE_TARGA
const char kImagePath[] = "test.tga";

void LoadImage() {
  TgaImage* image = static_cast<TgaImage*>(malloc(sizeof(TgaImage)));
  if (!image) return;
  if (!ReadTga(kImagePath, image)) {
    free(image);
    return;
  }
  g_tgaImage = image;
  GLenum format = 0;
  int bytesPerPixel = image->bitsPerPixel / 8;
  if (image->imageType == 2 && image->bitsPerPixel == 24) format = GL_RGB;
  if (image->imageType == 2 && image->bitsPerPixel == 32) format = GL_RGBA;
  if (image->imageType == 3 && image->bitsPerPixel == 8) format = GL_LUMINANCE;
  if (image->imageType == 3 && image->bitsPerPixel == 16) format = GL_LUMINANCE_ALPHA;
  if (!format) return;
  size_t length = static_cast<size_t>(image->width > 0 ? image->width : 0) *
                  static_cast<size_t>(image->height > 0 ? image->height : 0) * bytesPerPixel;
  PrepareDraw(image->width, image->height, image->pixels, length, bytesPerPixel, format, 1);
}

void ReleaseImage() {
  if (!g_tgaImage) return;
  free(g_tgaImage->pixels);
  free(g_tgaImage);
  g_tgaImage = NULL;
}
#else
const char kImagePath[] = "test.bmp";

// Turns a top-down block (negative height) bottom row first, in place.
bool FlipRows(unsigned char* pixels, size_t stride, int32_t rows) {
  unsigned char* row = static_cast<unsigned char*>(malloc(stride ? stride : 1));
  if (!row) return false;
  for (int32_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    memcpy(row, pixels + top * stride, stride);
    memcpy(pixels + top * stride, pixels + bottom * stride, stride);
    memcpy(pixels + bottom * stride, row, stride);
  }
  free(row);
  return true;
}

void LoadImage() {
  g_imagePixels = ReadBmp(kImagePath, &g_imageInfo);
  if (!g_imagePixels) return;
  // Only uncompressed 24-bit pixels are 3-byte red, green, blue after reading.
  if (g_imageInfo.biBitCount != 24 || g_imageInfo.biCompression != 0) return;
  int32_t width = g_imageInfo.biWidth;
  int32_t height = g_imageInfo.biHeight;
  if (height < 0 && height != INT32_MIN) {
    height = -height;
    if (DrawLength(width, height, 3, 4) > g_imageInfo.biSizeImage) return;
    size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    if (!FlipRows(g_imagePixels, stride, height)) return;
  }
  PrepareDraw(width, height, g_imagePixels, g_imageInfo.biSizeImage, 3, GL_RGB, 4);
}

void ReleaseImage() {
  free(g_imagePixels);
  g_imagePixels = NULL;
}
#endif

}  // namespace

uint64_t DrawLength(int32_t width, int32_t height, int bytesPerPixel, int rowAlignment) {
  if (width < 0 || height < 0) return UINT64_MAX;
  if (width == 0 || height == 0) return 0;
  uint64_t row = static_cast<uint64_t>(width) * bytesPerPixel;
  uint64_t stride = (row + rowAlignment - 1) / rowAlignment * rowAlignment;
  return stride * (static_cast<uint64_t>(height) - 1) + row;
}

void BlitImage(int32_t width, int32_t height, const unsigned char* pixels, int rowAlignment,
               GLenum format) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, rowAlignment);
  glRasterPos2i(kImageX, kImageY);
  glDrawPixels(width, height, format, GL_UNSIGNED_BYTE, pixels);
}

void InitScene() {
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  LoadImage();
}

void RenderFrame() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (g_drawFormat)
    BlitImage(g_drawWidth, g_drawHeight, g_drawPixels, g_drawAlignment, g_drawFormat);
  glFlush();
  SwapBuffers(g_windowDC);
}

void ReleaseScene() { ReleaseImage(); }
