// SPDX-License-Identifier: Zlib
// The header's name in version 1.0; new code includes <pixelops/imagefiles.h>.
#pragma once

#include "pixelops/imagefiles.h"
