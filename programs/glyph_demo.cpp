// SPDX-License-Identifier: Zlib
#include "glyph_scene.h"
#include "shell.h"

const ShellProgram kProgram = {
    "Bitmap Example 0: Using the glBitmap() Function",
    InitScene,
    RenderFrame,
    NULL,
    ReleaseScene,
    "\n\n"
    "Draws 70 white capital As with glBitmap at new places every frame.\n"
    "Escape or closing the window ends it.",
    NULL,
};
