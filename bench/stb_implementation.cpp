// SPDX-License-Identifier: Zlib
// The peer decoder and encoder the benchmark compares against.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image.h"
#include "stb_image_write.h"
