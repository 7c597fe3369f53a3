// SPDX-License-Identifier: Zlib
#include "image_scene.h"
#include "shell.h"

const ShellProgram kProgram = {
    "Bitmap Example 3: Writing to a .BMP file",
    InitScene,
    RenderFrame,
    CaptureFrame,
    ReleaseScene,
    "[FILE]\n\n"
    "Shows FILE, or test.bmp in the working directory, with glDrawPixels, its lower-left\n"
    "corner at (200, 200). Reads BMP files of 1, 2, 4, 8, 16, 24 and 32 bits a pixel,\n"
    "RLE8 and RLE4 too. While S is held, writes the window's lower-left 800 x 600 pixels\n"
    "to writeout.bmp in the working directory. Escape or closing the window ends it.",
    TakeImageArguments,
};
