#include "glyph_scene.h"
#include "shell.h"

const ShellProgram kProgram = {
    "Bitmap Example 0: Using the glBitmap() Function", InitScene, RenderFrame, NULL, ReleaseScene,
};
