// SPDX-License-Identifier: Zlib
// Glyph scatter: 70 white capital As with glBitmap at pseudo-random positions, new every frame.
#pragma once

#include <stdint.h>

#include "scene_hooks.h"

const int kGlyphsPerFrame = 70;

// 16 x 16 one-bit glyph, bottom row first, 2 bytes a row, most significant bit leftmost.
extern const unsigned char kGlyphA[32];
extern uint32_t g_randomState;

// The next value, 0 to 32767, of a fixed linear congruential sequence that starts anew each run.
int NextRandom();
