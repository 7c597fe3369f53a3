// SPDX-License-Identifier: Zlib
// A scripted backend with no display and no GL, so the frame loop can be tested in a unit test.
// Each time PeekMessageA asks the backend for window-system events, the next step of the script
// is played: a key, a close request, a resize, or nothing.
#pragma once

#include "windows.h"

void NullReset();
void NullScriptKey(UINT virtualKey, bool down, bool repeat = false);
void NullScriptClose();
void NullScriptResize(int width, int height);
void NullScriptIdle(int steps);
// Makes the next native window fail to open, so that CreateWindowExA fails.
void NullFailNextWindow();
// Makes the next GL context fail to be made, so that wglCreateContext fails.
void NullFailNextContext();
int NullSwapCount();
// Calls `trace` with the name of each layer call as it is entered; null stops tracing.
void NullSetTrace(void (*trace)(const char* call));
// True once the script ran out and the backend had to close the window itself.
bool NullScriptOverrun();
