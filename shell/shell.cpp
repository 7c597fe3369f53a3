// SPDX-License-Identifier: Zlib
#include "shell.h"

#include <stdio.h>
#include <string.h>

#include <GL/gl.h>

#ifndef SHELL_FULL_SCREEN
#define SHELL_FULL_SCREEN 0
#endif

unsigned char g_keyDown[256];
unsigned long g_capturePresses;
const char* g_programName = "program";
HDC g_windowDC;
HGLRC g_glContext;
bool g_fullScreen = SHELL_FULL_SCREEN;

// Double-buffered RGBA with 32 colour bits and a 16-bit depth buffer.
// clang-format off
const PIXELFORMATDESCRIPTOR kSurfaceFormat = {
    sizeof(PIXELFORMATDESCRIPTOR), 1,
    PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER,
    PFD_TYPE_RGBA,
    32,                // colour bits
    0, 0, 0, 0, 0, 0,  // red, green, blue bits and shifts
    0, 0,              // alpha
    0, 0, 0, 0, 0,     // accumulation
    16,                // depth
    0,                 // stencil
    0,                 // auxiliary buffers
    PFD_MAIN_PLANE, 0,
    0, 0, 0,
};
// clang-format on

namespace {

const char kClassName[] = "MyClass";
const int kFullScreenBits = 32;

// Fits viewport and projection to a client area: one unit a pixel, origin at the lower left.
void FitProjection(int width, int height) {
  if (height == 0) height = 1;
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, width - 1.0, 0.0, height - 1.0, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// Says on standard error, in one line after the program's name, why the program could not start,
// with the system's account of the last failure, and gives the exit code for it.
int ReportStartFailure(const char* what) {
  char reason[512] = "";
  DWORD code = GetLastError();
  // Wine, for one, fails without a display giving no error, and has no text for the error a
  // display without OpenGL gives.
  if (code == ERROR_SUCCESS) {
    snprintf(reason, sizeof reason, "the system gave no reason");
  } else if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code,
                             0, reason, sizeof reason, NULL)) {
    snprintf(reason, sizeof reason, "%s (error %lu)",
             code == ERROR_INVALID_PIXEL_FORMAT ? "the display offers no OpenGL pixel format"
                                                : "the system has no text for it",
             static_cast<unsigned long>(code));
  }
  // The system's texts end in a full stop and a line break.
  size_t length = strlen(reason);
  while (length > 0 && (reason[length - 1] == '\n' || reason[length - 1] == '\r' ||
                        reason[length - 1] == ' ' || reason[length - 1] == '.')) {
    reason[--length] = 0;
  }
  fprintf(stderr, "%s: %s: %s\n", g_programName, what, reason);
  return 1;
}

}  // namespace

void SetSurfaceFormat(HDC dc) {
  int index = ChoosePixelFormat(dc, &kSurfaceFormat);
  SetPixelFormat(dc, index, &kSurfaceFormat);
}

LRESULT CALLBACK ShellWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      g_windowDC = GetDC(window);
      SetSurfaceFormat(g_windowDC);
      g_glContext = wglCreateContext(g_windowDC);
      // Without a current context nothing could ever be drawn: creation fails instead.
      if (!g_glContext) return -1;
      if (!wglMakeCurrent(g_windowDC, g_glContext)) {
        wglDeleteContext(g_glContext);
        g_glContext = NULL;
        return -1;
      }
      return 0;
    case WM_SIZE:
      FitProjection(LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_CLOSE:
      if (g_glContext) {
        wglMakeCurrent(g_windowDC, NULL);
        wglDeleteContext(g_glContext);
        g_glContext = NULL;
      }
      PostQuitMessage(0);
      return 0;
    case WM_KEYDOWN:
      if (wParam == kCaptureKey && !g_keyDown[kCaptureKey]) ++g_capturePresses;
      if (wParam < 256) g_keyDown[wParam] = 1;
      return 0;
    case WM_KEYUP:
      if (wParam < 256) g_keyDown[wParam] = 0;
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

int RunShell(HINSTANCE instance, const ShellProgram* program) {
  WNDCLASSEX windowClass;
  memset(&windowClass, 0, sizeof(windowClass));
  windowClass.cbSize = sizeof(WNDCLASSEX);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = ShellWindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconA(NULL, IDI_APPLICATION);
  windowClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
  windowClass.hbrBackground = NULL;
  windowClass.lpszMenuName = NULL;
  windowClass.lpszClassName = kClassName;
  windowClass.hIconSm = LoadIconA(NULL, IDI_WINLOGO);
  if (!RegisterClassExA(&windowClass))
    return ReportStartFailure("cannot register the window class");

  DWORD style = WS_OVERLAPPEDWINDOW;
  DWORD exStyle = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;
  if (g_fullScreen) {
    DEVMODE mode;
    memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    mode.dmBitsPerPel = kFullScreenBits;
    mode.dmPelsWidth = kClientWidth;
    mode.dmPelsHeight = kClientHeight;
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    if (ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) != DISP_CHANGE_SUCCESSFUL) {
      MessageBoxA(NULL, "Display mode failed", NULL, MB_OK);
      g_fullScreen = false;
    } else {
      ShowCursor(FALSE);
      style = WS_POPUP;
      exStyle = WS_EX_APPWINDOW;
    }
  }

  RECT rect = {0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&rect, style, FALSE, exStyle);
  // The extended style only served the size computation above.
  HWND window = CreateWindowExA(
      0, kClassName, program->title, style | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0,
      rect.right - rect.left, rect.bottom - rect.top, NULL, NULL, instance, NULL);
  if (!window) return ReportStartFailure("cannot open a window");
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  program->InitScene();

  MSG msg;
  memset(&msg, 0, sizeof(msg));
  // A capture reads the frame drawn before it, so none is made before the first frame; and a
  // press of S that begins and ends within one iteration's messages still gets its capture.
  bool rendered = false;
  bool capture = false;
  for (;;) {
    bool quit = false;
    capture = capture || g_keyDown[kCaptureKey];
    // Every waiting message is taken before the next frame, so that input never falls behind the
    // frames. Escape ends the loop as soon as its key-down is dispatched, whatever follows it.
    while (!g_keyDown[VK_ESCAPE] && PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      capture = capture || g_keyDown[kCaptureKey];
    }
    if (quit || g_keyDown[VK_ESCAPE]) break;
    if (capture && rendered) {
      if (program->CaptureFrame) program->CaptureFrame();
      capture = false;
    }
    program->RenderFrame();
    rendered = true;
  }

  program->ReleaseScene();
  if (g_fullScreen) {
    ChangeDisplaySettingsA(NULL, 0);
    ShowCursor(TRUE);
  }
  return static_cast<int>(msg.wParam);
}
