// SPDX-License-Identifier: Zlib
// The scripted null backend: windows and contexts exist only as records.
#include <deque>

#include "winshim_null.h"
#include "winshim_internal.h"

namespace {

enum StepKind { kStepIdle, kStepKey, kStepClose, kStepResize };

struct Step {
  StepKind kind;
  UINT key;
  bool down, repeat;
  int width, height;
};

// Pumps allowed after the script ends before the backend closes the window itself.
const int kOverrunSteps = 100000;

struct NullState {
  std::deque<Step> script;
  bool failNextWindow = false;
  bool failNextContext = false;
  int swaps = 0;
  int idleAfterScript = 0;
  bool overrun = false;
  int contextTag = 0;
};

NullState g_null;

}  // namespace

void NullReset() {
  ShimReset();
  g_shimTrace = nullptr;
  g_null = NullState();
}

void NullScriptKey(UINT virtualKey, bool down, bool repeat) {
  g_null.script.push_back(Step{kStepKey, virtualKey, down, repeat, 0, 0});
}

void NullScriptClose() { g_null.script.push_back(Step{kStepClose, 0, false, false, 0, 0}); }

void NullScriptResize(int width, int height) {
  g_null.script.push_back(Step{kStepResize, 0, false, false, width, height});
}

void NullScriptIdle(int steps) {
  for (int i = 0; i < steps; ++i) g_null.script.push_back(Step{kStepIdle, 0, false, false, 0, 0});
}

void NullFailNextWindow() { g_null.failNextWindow = true; }

void NullFailNextContext() { g_null.failNextContext = true; }

int NullSwapCount() { return g_null.swaps; }

bool NullScriptOverrun() { return g_null.overrun; }

bool BackendCreateWindow(HWND window) {
  if (g_null.failNextWindow) {
    g_null.failNextWindow = false;
    ShimSetError(ERROR_DEVICE_NOT_AVAILABLE, "no display (scripted)");
    return false;
  }
  window->native = window;
  return true;
}

void BackendDestroyWindow(HWND window) { window->native = nullptr; }

void BackendShowWindow(HWND, bool) {}

bool BackendSetPixelFormat(HDC) { return true; }

void* BackendCreateContext(HDC) {
  if (g_null.failNextContext) {
    g_null.failNextContext = false;
    ShimSetError(ERROR_NOT_SUPPORTED, "no OpenGL context (scripted)");
    return nullptr;
  }
  return &(++g_null.contextTag);
}

bool BackendMakeCurrent(HDC, void*) { return true; }

void BackendDeleteContext(void*) {}

void BackendSwapBuffers(HDC) { ++g_null.swaps; }

void BackendPumpEvents() {
  HWND window = ShimMainWindow();
  if (!window) return;
  if (g_null.script.empty()) {
    if (++g_null.idleAfterScript == kOverrunSteps) {
      g_null.overrun = true;
      ShimQueueInput(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    return;
  }
  Step step = g_null.script.front();
  g_null.script.pop_front();
  switch (step.kind) {
    case kStepKey:
      ShimQueueKey(window, step.key, 0, step.down, step.repeat);
      break;
    case kStepClose:
      ShimQueueInput(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    case kStepResize:
      ShimResize(window, step.width, step.height, SIZE_RESTORED);
      break;
    case kStepIdle:
      break;
  }
}

void BackendMessageBox(const char*, const char*) {}

void BackendShowPointer(bool) {}

void BackendShutdown() {}

void NullSetTrace(void (*trace)(const char* call)) { g_shimTrace = trace; }
