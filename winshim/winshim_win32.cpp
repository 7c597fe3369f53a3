// SPDX-License-Identifier: Zlib
// The backend-neutral part of the layer, every call of windows.h: user32 (window classes, windows,
// the thread's message queue, keyboard translation), gdi32 (device contexts, pixel formats) and
// WGL (context bookkeeping), each handing the native work to the backend.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "winshim_internal.h"

void (*g_shimTrace)(const char* call) = nullptr;

struct HINSTANCE__ {
  int unused;
};

struct HICON__ {
  int id;
};

namespace {

struct WindowClass {
  std::string name;
  WNDCLASSEXA record;
};

struct QueuedMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// The process's one thread: its classes, windows and queues.
struct ShimState {
  std::vector<WindowClass> classes;
  std::vector<std::unique_ptr<HWND__>> windows;
  std::deque<QueuedMessage> posted;
  std::deque<QueuedMessage> input;
  bool quitPending = false;
  int quitCode = 0;
  HGLRC current = nullptr;
  int cursorCount = 0;
  // Key state as of the last key message taken from the queue, as Windows keeps it per thread.
  bool shiftDown = false, controlDown = false, altDown = false, capsLock = false;
  // Whether Alt is down as input arrives, which decides between system and plain key messages.
  bool inputAltDown = false;
  // The last failure, for GetLastError and FormatMessageA.
  DWORD lastError = ERROR_SUCCESS;
  std::string lastErrorText;
};

ShimState g_shim;
HINSTANCE__ g_instance;
HICON__ kStockIcons[] = {{32512}, {32517}};

void Trace(const char* call) {
  if (g_shimTrace) g_shimTrace(call);
}

HWND FindWindowRecord(HWND window) {
  for (auto& w : g_shim.windows) {
    if (w.get() == window && !w->destroyed) return window;
  }
  return nullptr;
}

const WindowClass* FindClass(LPCSTR name) {
  for (const auto& c : g_shim.classes) {
    if (name && strcasecmp(c.name.c_str(), name) == 0) return &c;
  }
  return nullptr;
}

// The frame widths that AdjustWindowRectEx adds, Windows 10 at 96 DPI.
void GetFrameMetrics(DWORD style, DWORD exStyle, BOOL menu, RECT* frame) {
  int border = 0;
  if (style & WS_THICKFRAME) {
    border = 8;
  } else if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME)) {
    border = 3;
  } else if (style & WS_BORDER) {
    border = 1;
  }
  if (exStyle & WS_EX_CLIENTEDGE) border += 2;
  frame->left = border;
  frame->right = border;
  frame->bottom = border;
  frame->top = border + ((style & WS_CAPTION) == WS_CAPTION ? 23 : 0) + (menu ? 20 : 0);
}

// Keeps the modifier state that TranslateMessage reads, as each key message is taken.
void NoteKeyMessage(const MSG& msg) {
  bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
  bool up = msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP;
  if (!down && !up) return;
  WPARAM key = msg.wParam;
  if (key == VK_SHIFT) g_shim.shiftDown = down;
  if (key == VK_CONTROL) g_shim.controlDown = down;
  if (key == VK_MENU) g_shim.altDown = down;
  bool firstPress = down && !(msg.lParam & (1 << 30));
  if (key == VK_CAPITAL && firstPress) g_shim.capsLock = !g_shim.capsLock;
}

// The character a key makes on a US keyboard, or 0.
int KeyCharacter(WPARAM key, bool shift, bool control, bool caps) {
  if (key >= 'A' && key <= 'Z') {
    if (control) return static_cast<int>(key - 'A' + 1);
    return (shift != caps) ? static_cast<int>(key) : static_cast<int>(key - 'A' + 'a');
  }
  if (control) {
    switch (key) {
      case VK_OEM_4:
        return 0x1B;
      case VK_OEM_5:
        return 0x1C;
      case VK_OEM_6:
        return 0x1D;
      case VK_BACK:
        return 0x7F;
      case VK_RETURN:
        return 0x0A;
      case VK_ESCAPE:
        return 0x1B;
      case VK_SPACE:
        return ' ';
      default:
        return 0;
    }
  }
  static const char kDigitsShifted[] = ")!@#$%^&*(";
  if (key >= '0' && key <= '9') {
    return shift ? kDigitsShifted[key - '0'] : static_cast<int>(key);
  }
  if (key >= VK_NUMPAD0 && key <= VK_NUMPAD0 + 9) return static_cast<int>('0' + key - VK_NUMPAD0);
  struct Punctuation {
    WPARAM key;
    char plain, shifted;
  };
  static const Punctuation kPunctuation[] = {
      {VK_OEM_1, ';', ':'},     {VK_OEM_PLUS, '=', '+'},   {VK_OEM_COMMA, ',', '<'},
      {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},
      {VK_OEM_3, '`', '~'},     {VK_OEM_4, '[', '{'},      {VK_OEM_5, '\\', '|'},
      {VK_OEM_6, ']', '}'},     {VK_OEM_7, '\'', '"'},     {VK_OEM_102, '\\', '|'},
      {VK_MULTIPLY, '*', '*'},  {VK_ADD, '+', '+'},        {VK_SUBTRACT, '-', '-'},
      {VK_DECIMAL, '.', '.'},   {VK_DIVIDE, '/', '/'},     {VK_SPACE, ' ', ' '},
      {VK_RETURN, '\r', '\r'},  {VK_ESCAPE, 0x1B, 0x1B},   {VK_BACK, 0x08, 0x08},
      {VK_TAB, '\t', '\t'},
  };
  for (const auto& p : kPunctuation) {
    if (p.key == key) return shift ? p.shifted : p.plain;
  }
  return 0;
}

bool TakeFrom(std::deque<QueuedMessage>& queue, MSG* msg, bool remove) {
  if (queue.empty()) return false;
  const QueuedMessage& q = queue.front();
  msg->hwnd = q.window;
  msg->message = q.message;
  msg->wParam = q.wParam;
  msg->lParam = q.lParam;
  msg->time = 0;
  msg->pt = POINT{0, 0};
  if (remove) queue.pop_front();
  return true;
}

}  // namespace

void ShimQueueInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  g_shim.input.push_back(QueuedMessage{window, message, wParam, lParam});
}

void ShimQueueKey(HWND window, UINT virtualKey, UINT scanCode, bool down, bool repeat) {
  if (virtualKey == VK_MENU) g_shim.inputAltDown = down;
  bool alt = g_shim.inputAltDown || virtualKey == VK_MENU;
  // Releasing Alt itself comes as a system key, as does anything pressed while it is down.
  bool system = alt || virtualKey == VK_F10;
  UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  uint32_t lParam = 1 | ((scanCode & 0xFF) << 16);
  if (alt && virtualKey != VK_MENU) lParam |= 1u << 29;
  if (!down || repeat) lParam |= 1u << 30;
  if (!down) lParam |= 1u << 31;
  ShimQueueInput(window, message, virtualKey, static_cast<LPARAM>(static_cast<int32_t>(lParam)));
}

void ShimResize(HWND window, int width, int height, WPARAM kind) {
  if (!FindWindowRecord(window)) return;
  if (width == window->clientWidth && height == window->clientHeight && kind != SIZE_MINIMIZED &&
      window->sizeSent) {
    return;
  }
  window->clientWidth = width;
  window->clientHeight = height;
  window->sizeSent = true;
  SendMessageA(window, WM_SIZE, kind, MAKELPARAM(width, height));
}

HWND ShimMainWindow() {
  for (auto& w : g_shim.windows) {
    if (!w->destroyed) return w.get();
  }
  return nullptr;
}

void ShimReset() {
  // A program ended by Escape leaves its context current, as the process would end with it.
  if (HGLRC context = g_shim.current) {
    BackendMakeCurrent(context->dc, nullptr);
    BackendDeleteContext(context->native);
    delete context;
  }
  for (auto& w : g_shim.windows) {
    if (w->native) BackendDestroyWindow(w.get());
  }
  g_shim.~ShimState();
  new (&g_shim) ShimState();
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass) {
  Trace("RegisterClassExA");
  if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXA) || !windowClass->lpfnWndProc ||
      !windowClass->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (FindClass(windowClass->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  g_shim.classes.push_back(WindowClass{windowClass->lpszClassName, *windowClass});
  return static_cast<ATOM>(0xC000 + g_shim.classes.size());
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
  (void)parent;
  (void)instance;
  (void)param;
  Trace("CreateWindowExA");
  const WindowClass* windowClass = FindClass(className);
  if (!windowClass) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }

  auto record = std::make_unique<HWND__>();
  HWND window = record.get();
  RECT frame;
  GetFrameMetrics(style, exStyle, menu != nullptr, &frame);
  window->proc = windowClass->record.lpfnWndProc;
  window->title = windowName ? windowName : "";
  window->style = style;
  window->exStyle = exStyle;
  window->x = x;
  window->y = y;
  window->clientWidth = width - frame.left - frame.right;
  window->clientHeight = height - frame.top - frame.bottom;
  if (window->clientWidth < 1) window->clientWidth = 1;
  if (window->clientHeight < 1) window->clientHeight = 1;
  window->shown = false;
  window->sizeSent = false;
  window->destroyed = false;
  window->dc = HDC__{window, 0, PIXELFORMATDESCRIPTOR{}};
  window->native = nullptr;
  if (!BackendCreateWindow(window)) return nullptr;
  g_shim.windows.push_back(std::move(record));

  if (!SendMessageA(window, WM_NCCREATE, 0, 0) || SendMessageA(window, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(window);
    return nullptr;
  }
  if (style & WS_VISIBLE) ShowWindow(window, SW_SHOW);
  return window;
}

BOOL WINAPI ShowWindow(HWND window, int command) {
  Trace("ShowWindow");
  if (!FindWindowRecord(window)) return FALSE;
  BOOL wasShown = window->shown;
  bool show = command != SW_HIDE;
  if (show != window->shown) {
    window->shown = show;
    BackendShowWindow(window, show);
    SendMessageA(window, WM_SHOWWINDOW, show, 0);
  }
  if (show && !window->sizeSent) {
    ShimResize(window, window->clientWidth, window->clientHeight, SIZE_RESTORED);
  }
  return wasShown;
}

BOOL WINAPI UpdateWindow(HWND window) {
  Trace("UpdateWindow");
  return FindWindowRecord(window) ? TRUE : FALSE;
}

BOOL WINAPI DestroyWindow(HWND window) {
  Trace("DestroyWindow");
  if (!FindWindowRecord(window)) return FALSE;
  SendMessageA(window, WM_DESTROY, 0, 0);
  SendMessageA(window, WM_NCDESTROY, 0, 0);
  window->destroyed = true;
  if (window->native) BackendDestroyWindow(window);
  window->native = nullptr;
  return TRUE;
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(window, WM_CLOSE, 0, 0);
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam == VK_F4 && (lParam & (1 << 29))) PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    default:
      return 0;
  }
}

BOOL WINAPI PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
  (void)window;
  (void)filterMin;
  (void)filterMax;
  Trace("PeekMessageA");
  bool removing = (remove & PM_REMOVE) != 0;
  if (TakeFrom(g_shim.posted, msg, removing)) return TRUE;
  BackendPumpEvents();
  if (TakeFrom(g_shim.posted, msg, removing)) return TRUE;
  if (TakeFrom(g_shim.input, msg, removing)) {
    if (removing) NoteKeyMessage(*msg);
    return TRUE;
  }
  if (g_shim.quitPending) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(g_shim.quitCode), 0, 0, POINT{0, 0}};
    if (removing) g_shim.quitPending = false;
    return TRUE;
  }
  return FALSE;
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
  Trace("TranslateMessage");
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  int character = KeyCharacter(msg->wParam, g_shim.shiftDown, g_shim.controlDown && !g_shim.altDown,
                               g_shim.capsLock);
  if (character == 0) return FALSE;
  UINT message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  g_shim.posted.push_back(
      QueuedMessage{msg->hwnd, message, static_cast<WPARAM>(character), msg->lParam});
  return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  Trace("DispatchMessageA");
  if (!msg || !FindWindowRecord(msg->hwnd)) return 0;
  return msg->hwnd->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window && !FindWindowRecord(window)) return FALSE;
  g_shim.posted.push_back(QueuedMessage{window, message, wParam, lParam});
  return TRUE;
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!FindWindowRecord(window)) return 0;
  return window->proc(window, message, wParam, lParam);
}

void WINAPI PostQuitMessage(int exitCode) {
  Trace("PostQuitMessage");
  g_shim.quitPending = true;
  g_shim.quitCode = exitCode;
}

BOOL WINAPI AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) return FALSE;
  RECT frame;
  GetFrameMetrics(style, exStyle, menu, &frame);
  rect->left -= frame.left;
  rect->top -= frame.top;
  rect->right += frame.right;
  rect->bottom += frame.bottom;
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND window, RECT* rect) {
  if (!FindWindowRecord(window) || !rect) return FALSE;
  *rect = RECT{0, 0, window->clientWidth, window->clientHeight};
  return TRUE;
}

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
  if (instance) return nullptr;
  for (auto& icon : kStockIcons) {
    if (reinterpret_cast<uintptr_t>(name) == static_cast<uintptr_t>(icon.id)) return &icon;
  }
  return nullptr;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name) {
  return reinterpret_cast<uintptr_t>(name) == 32512 ? LoadIconA(instance, name) : nullptr;
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  (void)owner;
  (void)type;
  Trace("MessageBoxA");
  BackendMessageBox(text ? text : "", caption ? caption : "Error");
  return IDOK;
}

int WINAPI ShowCursor(BOOL show) {
  Trace("ShowCursor");
  g_shim.cursorCount += show ? 1 : -1;
  BackendShowPointer(g_shim.cursorCount >= 0);
  return g_shim.cursorCount;
}

LONG WINAPI ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags) {
  (void)flags;
  Trace("ChangeDisplaySettingsA");
  return mode ? DISP_CHANGE_FAILED : DISP_CHANGE_SUCCESSFUL;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  return name ? nullptr : reinterpret_cast<HMODULE>(&g_instance);
}

void ShimSetError(DWORD code, const char* text) {
  g_shim.lastError = code;
  g_shim.lastErrorText = text ? text : "";
}

DWORD WINAPI GetLastError(void) { return g_shim.lastError; }

void WINAPI SetLastError(DWORD code) { ShimSetError(code, nullptr); }

DWORD WINAPI FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                            LPSTR buffer, DWORD size, va_list* arguments) {
  (void)source;
  (void)languageId;
  (void)arguments;
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer || size == 0) return 0;
  struct Text {
    DWORD code;
    const char* text;
  };
  static const Text kTexts[] = {
      {ERROR_SUCCESS, "The operation completed successfully."},
      {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
      {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available."},
      {ERROR_NOT_SUPPORTED, "The request is not supported."},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
      {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
      {ERROR_CANNOT_FIND_WND_CLASS, "Cannot find window class."},
      {ERROR_CLASS_ALREADY_EXISTS, "Class already exists."},
      {ERROR_INVALID_PIXEL_FORMAT, "The pixel format is invalid."},
      {ERROR_DEVICE_NOT_AVAILABLE, "The device is not ready for use."},
  };
  std::string text;
  if (messageId == g_shim.lastError && !g_shim.lastErrorText.empty()) {
    text = g_shim.lastErrorText;
  } else {
    for (const Text& t : kTexts) {
      if (t.code == messageId) text = t.text;
    }
  }
  if (text.empty()) return 0;
  snprintf(buffer, size, "%s", text.c_str());
  return static_cast<DWORD>(strlen(buffer));
}

HDC WINAPI GetDC(HWND window) {
  Trace("GetDC");
  return FindWindowRecord(window) ? &window->dc : nullptr;
}

int WINAPI ReleaseDC(HWND window, HDC dc) {
  return FindWindowRecord(window) && dc == &window->dc ? 1 : 0;
}

namespace {

// The formats offered, numbered from 1: RGBA window formats, 8 bits a colour component.
const int kFormatDepths[] = {0, 16, 24};
const int kFormatStencils[] = {0, 8};
const int kFormatAlphas[] = {0, 8};
const int kFormatCount = 2 * 3 * 2 * 2;

void DescribeFormat(int index, PIXELFORMATDESCRIPTOR* pfd) {
  int i = index - 1;
  bool doubleBuffer = (i % 2) == 0;
  i /= 2;
  int alpha = kFormatAlphas[i % 2];
  i /= 2;
  int stencil = kFormatStencils[i % 2];
  i /= 2;
  int depth = kFormatDepths[i % 3];
  *pfd = PIXELFORMATDESCRIPTOR{};
  pfd->nSize = sizeof(PIXELFORMATDESCRIPTOR);
  pfd->nVersion = 1;
  pfd->dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | (doubleBuffer ? PFD_DOUBLEBUFFER : 0);
  pfd->iPixelType = PFD_TYPE_RGBA;
  pfd->cColorBits = 32;
  pfd->cRedBits = 8;
  pfd->cRedShift = 16;
  pfd->cGreenBits = 8;
  pfd->cGreenShift = 8;
  pfd->cBlueBits = 8;
  pfd->cBlueShift = 0;
  pfd->cAlphaBits = static_cast<BYTE>(alpha);
  pfd->cAlphaShift = static_cast<BYTE>(alpha ? 24 : 0);
  pfd->cDepthBits = static_cast<BYTE>(depth);
  pfd->cStencilBits = static_cast<BYTE>(stencil);
  pfd->iLayerType = PFD_MAIN_PLANE;
}

// How far a format is from a request: lower is closer; below 0 it can't serve.
int FormatDistance(const PIXELFORMATDESCRIPTOR& offered, const PIXELFORMATDESCRIPTOR& wanted) {
  if (wanted.iPixelType != PFD_TYPE_RGBA || (wanted.dwFlags & PFD_STEREO)) return -1;
  int distance = 0;
  if (!(wanted.dwFlags & PFD_DOUBLEBUFFER_DONTCARE) &&
      (offered.dwFlags & PFD_DOUBLEBUFFER) != (wanted.dwFlags & PFD_DOUBLEBUFFER)) {
    distance += 1000;
  }
  if (!(wanted.dwFlags & PFD_DEPTH_DONTCARE)) {
    if (wanted.cDepthBits && offered.cDepthBits < wanted.cDepthBits) distance += 500;
    distance += 4 * abs(offered.cDepthBits - wanted.cDepthBits);
  }
  if (wanted.cStencilBits && offered.cStencilBits < wanted.cStencilBits) distance += 200;
  distance += 2 * abs(offered.cStencilBits - wanted.cStencilBits);
  if (wanted.cAlphaBits && !offered.cAlphaBits) distance += 100;
  distance += abs(offered.cAlphaBits - wanted.cAlphaBits);
  return distance;
}

}  // namespace

int WINAPI ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* format) {
  Trace("ChoosePixelFormat");
  if (!dc || !format) return 0;
  int best = 0, bestDistance = 0;
  for (int index = 1; index <= kFormatCount; ++index) {
    PIXELFORMATDESCRIPTOR offered;
    DescribeFormat(index, &offered);
    int distance = FormatDistance(offered, *format);
    if (distance >= 0 && (best == 0 || distance < bestDistance)) {
      best = index;
      bestDistance = distance;
    }
  }
  return best;
}

BOOL WINAPI SetPixelFormat(HDC dc, int index, const PIXELFORMATDESCRIPTOR* format) {
  (void)format;
  Trace("SetPixelFormat");
  if (!dc || !FindWindowRecord(dc->window) || dc->pixelFormat != 0 || index < 1 ||
      index > kFormatCount) {
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return FALSE;
  }
  PIXELFORMATDESCRIPTOR chosen;
  DescribeFormat(index, &chosen);
  dc->format = chosen;
  if (!BackendSetPixelFormat(dc)) return FALSE;
  dc->pixelFormat = index;
  return TRUE;
}

int WINAPI DescribePixelFormat(HDC dc, int index, UINT size, PIXELFORMATDESCRIPTOR* format) {
  if (!dc || index < 1 || index > kFormatCount) return 0;
  if (format && size >= sizeof(PIXELFORMATDESCRIPTOR)) DescribeFormat(index, format);
  return kFormatCount;
}

BOOL WINAPI SwapBuffers(HDC dc) {
  if (!dc || !FindWindowRecord(dc->window) || !g_shim.current) return FALSE;
  BackendSwapBuffers(dc);
  return TRUE;
}

HGLRC WINAPI wglCreateContext(HDC dc) {
  Trace("wglCreateContext");
  if (!dc || !FindWindowRecord(dc->window) || dc->pixelFormat == 0) {
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return nullptr;
  }
  void* native = BackendCreateContext(dc);
  if (!native) return nullptr;
  return new HGLRC__{dc, native};
}

BOOL WINAPI wglMakeCurrent(HDC dc, HGLRC context) {
  Trace("wglMakeCurrent");
  if (!context) {
    if (g_shim.current) BackendMakeCurrent(g_shim.current->dc, nullptr);
    g_shim.current = nullptr;
    return TRUE;
  }
  if (!dc || !FindWindowRecord(dc->window) || dc->pixelFormat != context->dc->pixelFormat) {
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return FALSE;
  }
  if (!BackendMakeCurrent(dc, context->native)) return FALSE;
  g_shim.current = context;
  return TRUE;
}

BOOL WINAPI wglDeleteContext(HGLRC context) {
  Trace("wglDeleteContext");
  if (!context) return FALSE;
  if (g_shim.current == context) {
    BackendMakeCurrent(context->dc, nullptr);
    g_shim.current = nullptr;
  }
  BackendDeleteContext(context->native);
  delete context;
  return TRUE;
}

HGLRC WINAPI wglGetCurrentContext(void) { return g_shim.current; }
