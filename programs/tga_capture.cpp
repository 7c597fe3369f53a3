// SPDX-License-Identifier: Zlib
#include "image_scene.h"
#include "shell.h"

const ShellProgram kProgram = {
    "Bitmap Example 4: Displaying and writing to a .TGA file",
    InitScene,
    RenderFrame,
    CaptureFrame,
    ReleaseScene,
    "[FILE]\n\n"
    "Shows FILE, or test.tga in the working directory, with glDrawPixels, its lower-left\n"
    "corner at (200, 200). Reads Targa files colour-mapped, true-colour and grey, run-length\n"
    "encoded or not. While S is held, writes the window's lower-left 800 x 600 pixels to\n"
    "writeout.tga in the working directory. Escape or closing the window ends it.",
    TakeImageArguments,
};
