// SPDX-License-Identifier: Zlib
// The independent decoder and encoder that the cross-checks compare against.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image.h"
#include "stb_image_write.h"
