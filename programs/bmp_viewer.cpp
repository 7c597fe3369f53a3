#include "image_scene.h"
#include "shell.h"

const ShellProgram kProgram = {
    "Bitmap Example 1: Displaying a bitmap", InitScene, RenderFrame, NULL, ReleaseScene,
};
