#include "image_scene.h"
#include "shell.h"

const ShellProgram kProgram = {
    "Bitmap Example 4: Displaying and writing to a .TGA file",
    InitScene,
    RenderFrame,
    CaptureFrame,
    ReleaseScene,
};
