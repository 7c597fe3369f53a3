#include "image_scene.h"
#include "shell.h"

const ShellProgram kProgram = {
    "Bitmap Example 3: Writing to a .BMP file", InitScene, RenderFrame, CaptureFrame, ReleaseScene,
};
