// Image display: one image file, drawn unscaled with glDrawPixels with its lower-left corner at
// window pixel (200, 200) on black. Built as the bitmap variant ("test.bmp") or, with
// IMAGE_SCENE_TARGA set to 1, the Targa variant ("test.tga").
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <windows.h>

#include <GL/gl.h>

#include "imagefiles.h"
#include "scene_hooks.h"

const int kImageX = 200;
const int kImageY = 200;

// The bytes a draw of width x height pixels of bytesPerPixel reads with rows aligned to
// rowAlignment, or 0 for an empty image; UINT64_MAX when a size is negative.
uint64_t DrawLength(int32_t width, int32_t height, int bytesPerPixel, int rowAlignment);

// Draws width x height pixels of the given GL format from pixels at (200, 200).
void BlitImage(int32_t width, int32_t height, const unsigned char* pixels, int rowAlignment,
               GLenum format);

// Bitmap variant: the file's info header and the pixel block.
extern BITMAPINFOHEADER g_imageInfo;
extern unsigned char* g_imagePixels;
// Targa variant: the record and its block.
extern TgaImage* g_tgaImage;
