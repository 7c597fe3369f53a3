// SPDX-License-Identifier: Zlib
// Read first by every source of the library (-include), which is built with hidden visibility
// outside Windows: the public header's functions, declared here before anything else can declare
// them, are the ones it exports.
#pragma once

#pragma GCC visibility push(default)
#include "pixelops/imagefiles.h"
#pragma GCC visibility pop
