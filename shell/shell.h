// SPDX-License-Identifier: Zlib
// The display shell: the main window on a double-buffered GL surface, the frame loop and the key
// table, shared by every program.
#pragma once

#include <windows.h>

// What a program gives the shell. CaptureFrame is null in programs without a capture step.
struct ShellProgram {
  const char* title;
  void (*InitScene)();
  void (*RenderFrame)();
  void (*CaptureFrame)();
  void (*ReleaseScene)();
  // What --help prints after "usage: NAME": the arguments the program takes, then a blank line
  // and what it does.
  const char* help;
  // Takes the program's arguments (UTF-8, after its name, --help and --version answered already)
  // before the window opens. Returns -1 to run, or the exit code to end with at once. Null: the
  // program takes no arguments, and any it is given end it with 2 and a line on standard error.
  int (*TakeArguments)(const char* name, int count, const char* const* arguments);
};

// Client area of the main window when it is created.
const int kClientWidth = 800;
const int kClientHeight = 600;
// The key that makes the capture programs capture while it is held.
const int kCaptureKey = 0x53;

extern unsigned char g_keyDown[256];
// Presses of the capture key so far: each key-down that finds the key up counts one, so that a
// held key's repeats do not.
extern unsigned long g_capturePresses;
// The program's name, which begins every line it prints; set by the entry point.
extern const char* g_programName;
extern HDC g_windowDC;
extern HGLRC g_glContext;
extern bool g_fullScreen;
extern const PIXELFORMATDESCRIPTOR kSurfaceFormat;

// Asks for the pixel format closest to kSurfaceFormat and sets it on the device context.
void SetSurfaceFormat(HDC dc);
LRESULT CALLBACK ShellWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Registers the class, creates and shows the window, runs the scene's hooks around the frame loop
// and returns the process exit code.
int RunShell(HINSTANCE instance, const ShellProgram* program);
// Each program defines its own.
extern const ShellProgram kProgram;
