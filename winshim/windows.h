// SPDX-License-Identifier: Zlib
// The subset of the Win32 API (user32, gdi32, WGL) that the programs use, for systems other than
// Windows. The calls are implemented once (winshim_win32.cpp) on a backend: SDL2 for windows, GL
// contexts and input (winshim_sdl.cpp), which also asks the X server through Xlib and GLX for
// the visual whose GL buffers are exactly the pixel format's, so that the surface gets exactly
// the format set; or a scripted null backend for tests (winshim_null.cpp). GL calls go to the
// system's own OpenGL. SDL's X11 driver is used where DISPLAY is set, its Wayland driver (GL
// through EGL) where only WAYLAND_DISPLAY is, unless SDL_VIDEODRIVER names one.
//
// Checklist: [x] as on Windows for what the programs rely on, [~] partly, [ ] stub.
//  user32
//  [x] RegisterClassExA      cbSize must be sizeof(WNDCLASSEXA); a class name registered twice
//                            fails.
//  [x] CreateWindowExA       sends WM_NCCREATE and WM_CREATE before it returns; the outer size
//                            given loses the frame of AdjustWindowRectEx, leaving the client area.
//                            The client area is placed at (x, y) on the screen: the window system
//                            draws any frame itself. Only top-level windows; no menus.
//  [x] ShowWindow            SW_SHOW/SW_HIDE; the first show sends WM_SHOWWINDOW and WM_SIZE.
//  [~] UpdateWindow          no paint message: nothing is ever invalidated.
//  [~] DefWindowProcA        WM_NCCREATE gives TRUE; WM_SYSCOMMAND SC_CLOSE and Alt+F4 send
//                            WM_CLOSE; WM_CLOSE destroys the window; everything else gives 0.
//  [~] DestroyWindow         sends WM_DESTROY and hides the native window.
//  [x] PeekMessageA          never waits; takes at most one message: posted messages first, then
//                            input from the window system, then WM_QUIT once nothing else is
//                            queued. Window and range filters are not supported (pass NULL, 0, 0).
//  [x] TranslateMessage      posts WM_CHAR (WM_SYSCHAR with Alt) for keys that make a character,
//                            US layout, Shift, Caps Lock and Control as on Windows.
//  [x] DispatchMessageA      calls the window procedure; thread messages go nowhere.
//  [x] PostMessageA, PostQuitMessage, SendMessageA
//  [x] AdjustWindowRectEx    fixed metrics: sizing frame 8, caption 23, thin frames 3 or 1,
//                            menu 20, client edge 2 (Windows 10 at 96 DPI).
//  [x] GetClientRect
//  [~] LoadIconA, LoadCursorA  the system's stock icons and cursors by id; no resources.
//  [~] MessageBoxA           a simple box with an OK button; returns IDOK.
//  [~] ShowCursor            keeps the display count; hides the pointer below 0.
//  [~] ChangeDisplaySettingsA  display modes can't be changed here: a mode gives
//                            DISP_CHANGE_FAILED; NULL (restore) gives DISP_CHANGE_SUCCESSFUL.
//  [~] GetModuleHandleA      NULL gives the program's instance handle.
//  kernel32
//  [~] GetLastError, SetLastError  the layer's calls set a code when they fail: the class and
//                            window calls, SetPixelFormat and the WGL calls.
//  [~] FormatMessageA        FORMAT_MESSAGE_FROM_SYSTEM only, into the caller's buffer. For the
//                            code of the last failure it gives the layer's own account of what
//                            was missing (no display, no GLX, no suitable visual, no Wayland
//                            seat, too few file descriptors, an address-space limit too small
//                            for OpenGL), which is more than Windows would say; other codes give
//                            a short text.
//  [x] GetCommandLineW       the program's arguments as the layer's main got them, each quoted as
//                            CommandLineToArgvW reads it back; their bytes as UTF-8, bytes that
//                            are not UTF-8 as U+DC80 + byte (WideCharToMultiByte gives them back).
//  [x] CommandLineToArgvW    Windows' rules: the program's name up to a quote or a blank, then
//                            blanks, quotes and backslashes as on Windows; one block for LocalFree.
//  [~] LocalFree             for the block of CommandLineToArgvW only.
//  [~] WideCharToMultiByte   CP_UTF8 only, no flags, no default character.
//  gdi32
//  [x] GetDC, ReleaseDC      one device context per window, held for the window's life.
//  [x] ChoosePixelFormat     closest of a fixed set of RGBA window formats (double or single
//                            buffer, alpha 0 or 8, depth 0, 16 or 24, stencil 0 or 8).
//  [x] SetPixelFormat        once per window; the GL surface gets exactly that format.
//  [x] DescribePixelFormat
//  [x] SwapBuffers           with no current context shows nothing new and returns FALSE.
//  opengl32 (WGL)
//  [x] wglCreateContext      does not make the new context current.
//  [x] wglMakeCurrent        (dc, NULL) leaves no context current.
//  [x] wglDeleteContext, wglGetCurrentContext
//  On Wayland, what differs:
//  [~] CreateWindowExA       the compositor places the window: (x, y) goes unused, and where the
//                            window is cannot be known. A tiling compositor sets its size (sway:
//                            its tile), which the window procedure gets as WM_SIZE. The frame is
//                            the compositor's (sway) or drawn in the program by libdecor
//                            (weston, GNOME); without a libdecor plugin there is none, and
//                            libdecor says so in two lines on stderr.
//  [~] SetPixelFormat        no visual to pick: the surface is SDL's closest EGL config, which is
//                            exactly the format wherever the compositor's EGL has it (Mesa has
//                            the programs' 8-8-8, no alpha, depth 16, no stencil).
//  [x] scaled outputs        the surface has one pixel per compositor unit, which the compositor
//                            enlarges: an 800 x 600 client area is 800 x 600 pixels to GL.
//  [~] CreateWindowExA       a compositor without a seat (weston's headless backend, no input)
//                            fails with ERROR_DEVICE_NOT_AVAILABLE under SDL before 2.30, which
//                            would crash there.
//  [x] PeekMessageA          a lost compositor gives WM_QUIT with 1, as a lost X server ends the
//                            program with 1 (Xlib's doing).
//  [~] CreateWindowExA, ShowWindow, wglCreateContext, wglMakeCurrent: a compositor lost while
//                            they run ends the program with exit code 1, saying nothing (where SDL
//                            would wait for it for ever, or fault); or they fail, with
//                            ERROR_DEVICE_NOT_AVAILABLE and the text "the Wayland compositor 'NAME'
//                            went away".
//  [~] WM_SIZE               never SIZE_MINIMIZED: a Wayland client is not told it is minimised.
//  [~] MessageBoxA           shown through zenity, and not at all without it.
// Unlike Windows, where the desktop outlives its programs, the X server may end while a program
// runs: the layer then ends the program with exit code 1 and one line on standard error
// ("NAME: the connection to the X display ':0' was lost"), wherever the loss is noticed.
// Records carry the fields that the programs use, in the platform's order; DEVMODEA only the
// display-mode fields. Handles are opaque pointers. Only the ANSI ("A") forms exist, besides the
// wide command line; WCHAR is the system's wchar_t (32 bits here, 16 on Windows).
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stddef.h>

#define WINAPI
#define CALLBACK
#ifndef APIENTRY
#define APIENTRY
#endif

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef int INT;
typedef uint16_t ATOM;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* LPCWCH;
typedef const char* LPCCH;
typedef BOOL* LPBOOL;
typedef void* HLOCAL;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

struct HWND__;
struct HDC__;
struct HGLRC__;
struct HINSTANCE__;
struct HICON__;
struct HBRUSH__;
struct HMENU__;
typedef HWND__* HWND;
typedef HDC__* HDC;
typedef HGLRC__* HGLRC;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef HICON__* HICON;
typedef HICON HCURSOR;
typedef HBRUSH__* HBRUSH;
typedef HMENU__* HMENU;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct POINT {
  LONG x;
  LONG y;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

struct WNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
};
typedef WNDCLASSEXA WNDCLASSEX;

struct PIXELFORMATDESCRIPTOR {
  WORD nSize;
  WORD nVersion;
  DWORD dwFlags;
  BYTE iPixelType;
  BYTE cColorBits;
  BYTE cRedBits;
  BYTE cRedShift;
  BYTE cGreenBits;
  BYTE cGreenShift;
  BYTE cBlueBits;
  BYTE cBlueShift;
  BYTE cAlphaBits;
  BYTE cAlphaShift;
  BYTE cAccumBits;
  BYTE cAccumRedBits;
  BYTE cAccumGreenBits;
  BYTE cAccumBlueBits;
  BYTE cAccumAlphaBits;
  BYTE cDepthBits;
  BYTE cStencilBits;
  BYTE cAuxBuffers;
  BYTE iLayerType;
  BYTE bReserved;
  DWORD dwLayerMask;
  DWORD dwVisibleMask;
  DWORD dwDamageMask;
};

struct DEVMODEA {
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFrequency;
};
typedef DEVMODEA DEVMODE;

#define LOWORD(l) ((WORD)(((uintptr_t)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((uintptr_t)(l)) >> 16) & 0xffff))
#define MAKELPARAM(lo, hi) ((LPARAM)(DWORD)((WORD)(lo) | ((DWORD)(WORD)(hi) << 16)))
#define MAKEINTRESOURCEA(i) ((LPSTR)(uintptr_t)(WORD)(i))
#define MAKEINTRESOURCE MAKEINTRESOURCEA

// Window messages
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_SYSCOMMAND 0x0112
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_USER 0x0400

#define SC_CLOSE 0xF060
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

// Class and window styles
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_VISIBLE 0x10000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_APPWINDOW 0x00040000L

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_SHOWDEFAULT 10

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define IDI_APPLICATION MAKEINTRESOURCE(32512)
#define IDI_WINLOGO MAKEINTRESOURCE(32517)
#define IDC_ARROW MAKEINTRESOURCE(32512)

#define MB_OK 0x00000000L
#define IDOK 1

// Display modes
#define CDS_FULLSCREEN 0x00000004
#define DISP_CHANGE_SUCCESSFUL 0
#define DISP_CHANGE_FAILED (-1)
#define DM_BITSPERPEL 0x00040000L
#define DM_PELSWIDTH 0x00080000L
#define DM_PELSHEIGHT 0x00100000L

// Pixel formats
#define PFD_TYPE_RGBA 0
#define PFD_MAIN_PLANE 0
#define PFD_DOUBLEBUFFER 0x00000001
#define PFD_STEREO 0x00000002
#define PFD_DRAW_TO_WINDOW 0x00000004
#define PFD_SUPPORT_OPENGL 0x00000020
#define PFD_DOUBLEBUFFER_DONTCARE 0x40000000
#define PFD_DEPTH_DONTCARE 0x20000000

// Virtual-key codes; letters and digits are their ASCII capitals, 0x30-0x39 and 0x41-0x5A.
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_CLEAR 0x0C
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_SNAPSHOT 0x2C
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_APPS 0x5D
#define VK_NUMPAD0 0x60
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F4 0x73
#define VK_F10 0x79
#define VK_F12 0x7B
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
#define VK_OEM_1 0xBA
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF
#define VK_OEM_3 0xC0
#define VK_OEM_4 0xDB
#define VK_OEM_5 0xDC
#define VK_OEM_6 0xDD
#define VK_OEM_7 0xDE
#define VK_OEM_102 0xE2

// user32
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass);
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param);
BOOL WINAPI ShowWindow(HWND window, int command);
BOOL WINAPI UpdateWindow(HWND window);
BOOL WINAPI DestroyWindow(HWND window);
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT remove);
BOOL WINAPI TranslateMessage(const MSG* msg);
LRESULT WINAPI DispatchMessageA(const MSG* msg);
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void WINAPI PostQuitMessage(int exitCode);
BOOL WINAPI AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);
BOOL WINAPI GetClientRect(HWND window, RECT* rect);
HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name);
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
int WINAPI ShowCursor(BOOL show);
LONG WINAPI ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags);
HMODULE WINAPI GetModuleHandleA(LPCSTR name);

// kernel32: error codes of the failures the layer reports.
#define ERROR_SUCCESS 0
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_NOT_SUPPORTED 50
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INVALID_WINDOW_HANDLE 1400
#define ERROR_CANNOT_FIND_WND_CLASS 1407
#define ERROR_CLASS_ALREADY_EXISTS 1410
#define ERROR_INVALID_PIXEL_FORMAT 2000
#define ERROR_DEVICE_NOT_AVAILABLE 4319
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define ERROR_INSUFFICIENT_BUFFER 122
#define CP_UTF8 65001
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD code);
DWORD WINAPI FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                            LPSTR buffer, DWORD size, va_list* arguments);
LPWSTR WINAPI GetCommandLineW(void);
HLOCAL WINAPI LocalFree(HLOCAL memory);
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int wideLength, LPSTR bytes,
                               int byteLength, LPCCH defaultChar, LPBOOL usedDefault);

// shell32
LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR line, int* count);

// gdi32
HDC WINAPI GetDC(HWND window);
int WINAPI ReleaseDC(HWND window, HDC dc);
int WINAPI ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* format);
BOOL WINAPI SetPixelFormat(HDC dc, int index, const PIXELFORMATDESCRIPTOR* format);
int WINAPI DescribePixelFormat(HDC dc, int index, UINT size, PIXELFORMATDESCRIPTOR* format);
BOOL WINAPI SwapBuffers(HDC dc);

// opengl32
HGLRC WINAPI wglCreateContext(HDC dc);
BOOL WINAPI wglMakeCurrent(HDC dc, HGLRC context);
BOOL WINAPI wglDeleteContext(HGLRC context);
HGLRC WINAPI wglGetCurrentContext(void);

// The program's entry point, which the layer's own main enters.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);
