// SPDX-License-Identifier: Zlib
// Records behind the handles of windows.h, and what a backend (SDL2 or null) provides to the
// backend-neutral user32/gdi32/WGL code in winshim_win32.cpp.
#pragma once

#include <string>

#include "windows.h"

struct HDC__ {
  HWND window;
  int pixelFormat;  // 0 until SetPixelFormat
  PIXELFORMATDESCRIPTOR format;
};

struct HWND__ {
  WNDPROC proc;
  std::string title;
  DWORD style;
  DWORD exStyle;
  int x, y;
  int clientWidth, clientHeight;
  bool shown;
  bool sizeSent;
  bool destroyed;
  HDC__ dc;
  void* native;                        // the backend's window
  PIXELFORMATDESCRIPTOR nativeFormat;  // the buffers it was made with
};

struct HGLRC__ {
  HDC dc;
  void* native;  // the backend's context
};

// Backend interface. Each returns false (or null) on failure.
bool BackendCreateWindow(HWND window);  // native window, hidden, client size as recorded
void BackendDestroyWindow(HWND window);
void BackendShowWindow(HWND window, bool show);
bool BackendSetPixelFormat(HDC dc);              // the surface takes dc->format
void* BackendCreateContext(HDC dc);              // leaves the current context as it was
bool BackendMakeCurrent(HDC dc, void* context);  // context null: none current
void BackendDeleteContext(void* context);
void BackendSwapBuffers(HDC dc);
// Turns pending window-system events into input (ShimQueueInput) and sent messages (SendMessageA).
void BackendPumpEvents();
void BackendMessageBox(const char* text, const char* caption);
void BackendShowPointer(bool show);
void BackendShutdown();

// The program's arguments, from the layer's main, for GetCommandLineW; and the command line after
// the program's name in UTF-8, for WinMain's.
void ShimSetCommandLine(int count, char** arguments);
std::string ShimGetCommandTail();
// The program's name as it was started, without its folder ("program" before the layer's main).
std::string ShimGetProgramName();

// Backend-neutral services for the backends.
// Records a failure for GetLastError, with the layer's own account of it for FormatMessageA
// (null: the code's short text).
void ShimSetError(DWORD code, const char* text);
void ShimQueueInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Input for a key going down or up, with Windows' lParam bits and the system-key rules (Alt, F10).
void ShimQueueKey(HWND window, UINT virtualKey, UINT scanCode, bool down, bool repeat);
// Delivers a new client size as Windows does during a resize: WM_SIZE, sent.
void ShimResize(HWND window, int width, int height, WPARAM kind);
HWND ShimMainWindow();
// Forgets every class, window, message and key state (tests only).
void ShimReset();
// Called at each API entry with its name when set (tests only).
extern void (*g_shimTrace)(const char* call);
