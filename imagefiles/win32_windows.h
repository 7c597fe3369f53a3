// SPDX-License-Identifier: Zlib
// Internal to imagefiles, on Windows: <windows.h> as the library's sources include it, without
// the parts of the API they do not use and without the min and max macros.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
