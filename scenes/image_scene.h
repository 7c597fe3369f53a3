// SPDX-License-Identifier: Zlib
// Image display: one image file, decoded once into 3-byte RGB rows and drawn unscaled with one
// glDrawPixels a frame, its lower-left corner at window pixel (200, 200) on black. Built as the
// bitmap variant (BMP files, "test.bmp" by default) or, with IMAGE_SCENE_TARGA set to 1, the
// Targa variant (Targa files, "test.tga").
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <windows.h>

#include <GL/gl.h>

#include "imagefiles.h"
#include "scene_hooks.h"

const int kImageX = 200;
const int kImageY = 200;

// Takes the image programs' command line: at most one FILE, the image to show in place of the
// default (a name that begins with "-" after "--"). Returns -1 to run, or 2 after a line on
// standard error for anything else.
int TakeImageArguments(const char* name, int count, const char* const* arguments);

// Draws width x height packed 3-byte red, green, blue pixels from pixels at (200, 200).
void BlitImage(int32_t width, int32_t height, const unsigned char* pixels);

// The image given on the command line (null: the default file), and the decoded picture (null
// pixels: nothing to draw).
extern const char* g_imageFile;
extern DecodedImage g_image;
