// SPDX-License-Identifier: Zlib
// The layer's backend on SDL2: native windows, GL surfaces and contexts, and input events turned
// into window messages.
#include <GL/glx.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <wayland-client.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "winshim_internal.h"
#include "winshim_sdl_guards.h"

namespace {

struct SdlState {
  bool initialised = false;
  SDL_Window* currentWindow = nullptr;
  SDL_GLContext currentContext = nullptr;
};

SdlState g_sdl;

// Windows virtual-key codes by SDL scancode (US layout positions); 0 where there is none.
struct KeyMapping {
  SDL_Scancode scancode;
  UINT virtualKey;
};

const KeyMapping kKeyMappings[] = {
    {SDL_SCANCODE_RETURN, VK_RETURN},
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE},
    {SDL_SCANCODE_BACKSPACE, VK_BACK},
    {SDL_SCANCODE_TAB, VK_TAB},
    {SDL_SCANCODE_SPACE, VK_SPACE},
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5},
    {SDL_SCANCODE_NONUSHASH, VK_OEM_5},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7},
    {SDL_SCANCODE_GRAVE, VK_OEM_3},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD},
    {SDL_SCANCODE_SLASH, VK_OEM_2},
    {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL},
    {SDL_SCANCODE_PAUSE, VK_PAUSE},
    {SDL_SCANCODE_INSERT, VK_INSERT},
    {SDL_SCANCODE_HOME, VK_HOME},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR},
    {SDL_SCANCODE_DELETE, VK_DELETE},
    {SDL_SCANCODE_END, VK_END},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT},
    {SDL_SCANCODE_RIGHT, VK_RIGHT},
    {SDL_SCANCODE_LEFT, VK_LEFT},
    {SDL_SCANCODE_DOWN, VK_DOWN},
    {SDL_SCANCODE_UP, VK_UP},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT},
    {SDL_SCANCODE_KP_PLUS, VK_ADD},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN},
    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL},
    {SDL_SCANCODE_APPLICATION, VK_APPS},
    {SDL_SCANCODE_LCTRL, VK_CONTROL},
    {SDL_SCANCODE_RCTRL, VK_CONTROL},
    {SDL_SCANCODE_LSHIFT, VK_SHIFT},
    {SDL_SCANCODE_RSHIFT, VK_SHIFT},
    {SDL_SCANCODE_LALT, VK_MENU},
    {SDL_SCANCODE_RALT, VK_MENU},
    {SDL_SCANCODE_LGUI, VK_LWIN},
    {SDL_SCANCODE_RGUI, VK_RWIN},
};

UINT VirtualKeyFor(const SDL_Keysym& key) {
  // Letters follow the keyboard's layout, as Windows' letter codes do.
  if (key.sym >= SDLK_a && key.sym <= SDLK_z) return static_cast<UINT>('A' + key.sym - SDLK_a);
  SDL_Scancode code = key.scancode;
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return 'A' + (code - SDL_SCANCODE_A);
  if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) return '1' + (code - SDL_SCANCODE_1);
  if (code == SDL_SCANCODE_0) return '0';
  if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) return VK_F1 + (code - SDL_SCANCODE_F1);
  if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_9) {
    return VK_NUMPAD0 + 1 + (code - SDL_SCANCODE_KP_1);
  }
  if (code == SDL_SCANCODE_KP_0) return VK_NUMPAD0;
  for (const auto& m : kKeyMappings) {
    if (m.scancode == code) return m.virtualKey;
  }
  return 0;
}

void SetSurfaceAttributes(const PIXELFORMATDESCRIPTOR& format) {
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, format.cRedBits);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, format.cGreenBits);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, format.cBlueBits);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, format.cAlphaBits);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, format.cDepthBits);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, format.cStencilBits);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, (format.dwFlags & PFD_DOUBLEBUFFER) ? 1 : 0);
}

// The X visual whose GL buffers are exactly those of the format, as a hex id, or "" when the
// display offers none and SDL is left to pick the closest.
void FindExactVisual(const PIXELFORMATDESCRIPTOR& format, char* id, size_t size) {
  id[0] = 0;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  int count = 0;
  GLXFBConfig* configs = glXGetFBConfigs(display, DefaultScreen(display), &count);
  struct Wanted {
    int attribute, value;
  };
  const Wanted kWanted[] = {
      {GLX_RED_SIZE, format.cRedBits},
      {GLX_GREEN_SIZE, format.cGreenBits},
      {GLX_BLUE_SIZE, format.cBlueBits},
      {GLX_ALPHA_SIZE, format.cAlphaBits},
      {GLX_DEPTH_SIZE, format.cDepthBits},
      {GLX_STENCIL_SIZE, format.cStencilBits},
      {GLX_DOUBLEBUFFER, (format.dwFlags & PFD_DOUBLEBUFFER) ? 1 : 0},
      {GLX_STEREO, 0},
      {GLX_ACCUM_RED_SIZE, 0},
      {GLX_AUX_BUFFERS, 0},
      {GLX_SAMPLES, 0},
      {GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR},
      {GLX_CONFIG_CAVEAT, GLX_NONE},
  };
  for (int i = 0; i < count && !id[0]; ++i) {
    bool match = true;
    for (const Wanted& w : kWanted) {
      int value = -1;
      if (glXGetFBConfigAttrib(display, configs[i], w.attribute, &value) != 0 || value != w.value) {
        match = false;
        break;
      }
    }
    int drawable = 0, render = 0, visual = 0;
    glXGetFBConfigAttrib(display, configs[i], GLX_DRAWABLE_TYPE, &drawable);
    glXGetFBConfigAttrib(display, configs[i], GLX_RENDER_TYPE, &render);
    glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &visual);
    if (match && (drawable & GLX_WINDOW_BIT) && (render & GLX_RGBA_BIT) && visual) {
      snprintf(id, size, "0x%x", visual);
    }
  }
  if (configs) XFree(configs);
  XCloseDisplay(display);
}

const char kNoDisplay[] = "no display: DISPLAY and WAYLAND_DISPLAY are unset";
const char kFewDescriptors[] = "too few file descriptors left; raise the limit (ulimit -n)";

// " (SDL: its reason)" when SDL gave one for the last failure, else "".
std::string GetSdlReason() {
  const char* reason = SDL_GetError();
  return reason && *reason ? std::string(" (SDL: ") + reason + ")" : std::string();
}

// The advice to use scripts/run, for a program that runs from a build tree: from BUILD/bin/,
// beside the BUILD/CMakeCache.txt of a source tree that holds the script. "" for any other copy,
// an installed one above all, whose user has no such script. Worked out here rather than built
// in, so that the programs carry no path of the folders they were built in.
std::string GetRunAdvice() {
  char program[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) return "";
  program[length] = 0;
  std::string build(program);
  for (int level = 0; level < 2; ++level) {
    size_t slash = build.rfind('/');
    if (slash == std::string::npos) return "";
    build.resize(slash);
  }
  FILE* cache = fopen((build + "/CMakeCache.txt").c_str(), "re");
  if (!cache) return "";
  const char kSourceKey[] = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  std::string source;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t read;
  while ((read = getline(&line, &capacity, cache)) > 0) {
    if (strncmp(line, kSourceKey, sizeof kSourceKey - 1) == 0) {
      source.assign(line + sizeof kSourceKey - 1, line + read);
      if (!source.empty() && source.back() == '\n') source.pop_back();
      break;
    }
  }
  free(line);
  fclose(cache);
  if (source.empty() || access((source + "/scripts/run").c_str(), X_OK) != 0) return "";
  return "; use scripts/run to run on a virtual display";
}

// The display named by `variable` ("DISPLAY"), or null when it names none.
const char* GetDisplayName(const char* variable) {
  const char* display = getenv(variable);
  return display && *display ? display : nullptr;
}

// True when the process has too few file descriptors left for what a window needs: the display
// connection and the GL driver take several. Asked only once something has failed.
bool OutOfDescriptors() {
  const int kNeeded = 8;
  int taken[kNeeded];
  int count = 0;
  while (count < kNeeded) {
    int fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) break;
    taken[count++] = fd;
  }
  for (int i = 0; i < count; ++i) close(taken[i]);
  return count < kNeeded;
}

// Records why the window system could not be reached or gave no surface, for GetLastError and
// FormatMessageA: too few file descriptors when that is the cause, else `code` and `text`.
void SetVideoError(DWORD code, const std::string& text) {
  if (OutOfDescriptors()) {
    ShimSetError(ERROR_TOO_MANY_OPEN_FILES, kFewDescriptors);
  } else {
    ShimSetError(code, text.c_str());
  }
}

// Records why the window, its surface or its context could not be made: the Wayland
// compositor's going away when that is why (SDL then names some other cause), else as
// SetVideoError does.
void SetWindowError(DWORD code, const std::string& text) {
  if (IsWaylandCompositorGone()) {
    const char* name = GetDisplayName("WAYLAND_DISPLAY");
    std::string gone =
        std::string("the Wayland compositor '") + (name ? name : "wayland-0") + "' went away";
    ShimSetError(ERROR_DEVICE_NOT_AVAILABLE, gone.c_str());
  } else {
    SetVideoError(code, text);
  }
}

// From before the first connection of the video driver `driver` ("x11", "wayland"), the end of
// its display's server is watched (winshim_sdl_guards.h); for any other, nothing is.
void WatchServerOf(const char* driver) {
  const char* display = GetDisplayName("DISPLAY");
  if (SDL_strcasecmp(driver, "x11") == 0 && display) {
    WatchXServer(display);
  } else if (SDL_strcasecmp(driver, "wayland") == 0) {
    WatchWaylandCompositor();
  } else {
    StopWatchingDisplay();
  }
}

// Sets *seat when the compositor announces a wl_seat.
void NoteWaylandGlobal(void* seat, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (strcmp(interface, "wl_seat") == 0) *static_cast<bool*>(seat) = true;
}

void ForgetWaylandGlobal(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kWaylandRegistryListener = {NoteWaylandGlobal, ForgetWaylandGlobal};

// False, with the reason recorded, when the Wayland compositor offers no seat (no keyboard or
// pointer, as weston's headless backend) and SDL is one that dereferences the missing seat while
// its Wayland driver starts (fixed in SDL 2.30). True whenever that cannot be told: SDL itself
// then finds what is wrong with the display.
bool CheckWaylandSeat() {
  SDL_version version;
  SDL_GetVersion(&version);
  if (SDL_VERSIONNUM(version.major, version.minor, version.patch) >= SDL_VERSIONNUM(2, 30, 0)) {
    return true;
  }
  // WAYLAND_SOCKET hands over one connection, which must be left to SDL.
  const char* handedOver = getenv("WAYLAND_SOCKET");
  if (handedOver && *handedOver) return true;
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return true;
  bool seat = false;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kWaylandRegistryListener, &seat);
  bool answered = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!answered || seat) return true;
  char text[160];
  snprintf(text, sizeof text,
           "the Wayland compositor offers no seat (no keyboard or pointer), without which SDL "
           "%d.%d.%d cannot start",
           version.major, version.minor, version.patch);
  ShimSetError(ERROR_DEVICE_NOT_AVAILABLE, text);
  return false;
}

// Starts SDL's video on a driver that shows a window on the user's display. Without
// SDL_VIDEODRIVER only the X11 and Wayland drivers are tried: SDL would otherwise fall back to
// its offscreen driver and run an invisible program that nobody can end.
bool StartVideo() {
  const char* requested = getenv("SDL_VIDEODRIVER");
  if (requested && *requested) {
    if (SDL_strcasecmp(requested, "wayland") == 0 && !CheckWaylandSeat()) return false;
    WatchServerOf(requested);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    std::string text = std::string("the video driver \"") + requested +
                       "\" of SDL_VIDEODRIVER failed: " + SDL_GetError();
    ShimSetError(ERROR_DEVICE_NOT_AVAILABLE, text.c_str());
    return false;
  }
  // Each only where its display is named, so that neither complains of a display never asked for.
  struct Driver {
    const char* name;
    const char* display;
    const char* kind;
  };
  static const Driver kDrivers[] = {{"x11", "DISPLAY", "X"},
                                    {"wayland", "WAYLAND_DISPLAY", "Wayland"}};
  std::string tried;
  for (const Driver& driver : kDrivers) {
    const char* display = GetDisplayName(driver.display);
    if (!display) continue;
    if (strcmp(driver.name, "wayland") == 0 && !CheckWaylandSeat()) return false;
    WatchServerOf(driver.name);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver.name);
    bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    if (started) return true;
    if (!tried.empty()) tried += "; ";
    tried += std::string("no ") + driver.kind + " display '" + display + "' could be opened" +
             GetSdlReason();
  }
  SetVideoError(ERROR_DEVICE_NOT_AVAILABLE, (tried.empty() ? kNoDisplay : tried) + GetRunAdvice());
  return false;
}

// False, with the reason recorded, when the X display cannot give an OpenGL surface at all.
bool CheckGlx() {
  const char* name = GetDisplayName("DISPLAY");
  std::string quoted = std::string("'") + (name ? name : "") + "'";
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    SetVideoError(ERROR_DEVICE_NOT_AVAILABLE,
                  "no X display " + quoted + " could be opened" + GetRunAdvice());
    return false;
  }
  int errorBase = 0, eventBase = 0;
  bool glx = glXQueryExtension(display, &errorBase, &eventBase);
  XCloseDisplay(display);
  if (!glx) {
    std::string text =
        "the X display " + quoted + " has no OpenGL: its X server lacks the GLX extension";
    ShimSetError(ERROR_NOT_SUPPORTED, text.c_str());
  }
  return glx;
}

SDL_Window* NativeWindow(HWND window) { return static_cast<SDL_Window*>(window->native); }

HWND WindowFor(Uint32 windowId) {
  SDL_Window* native = SDL_GetWindowFromID(windowId);
  return native ? static_cast<HWND>(SDL_GetWindowData(native, "hwnd")) : nullptr;
}

bool OpenNativeWindow(HWND window) {
  char visual[32] = "";
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && strcmp(driver, "x11") == 0) {
    FindExactVisual(window->dc.format, visual, sizeof(visual));
  }
  SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, visual);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
  if (!(window->style & WS_THICKFRAME)) flags &= ~SDL_WINDOW_RESIZABLE;
  if (!(window->style & WS_CAPTION)) flags |= SDL_WINDOW_BORDERLESS;
  SDL_Window* native = SDL_CreateWindow(window->title.c_str(), window->x, window->y,
                                        window->clientWidth, window->clientHeight, flags);
  SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, "");
  if (!native) {
    const PIXELFORMATDESCRIPTOR& f = window->dc.format;
    char text[256];
    snprintf(text, sizeof text,
             "the display offers no OpenGL surface with %d-bit red, green and blue and a %d-bit "
             "depth buffer (%s)",
             f.cRedBits, f.cDepthBits, SDL_GetError());
    SetWindowError(ERROR_INVALID_PIXEL_FORMAT, text);
    return false;
  }
  SDL_SetWindowData(native, "hwnd", window);
  window->native = native;
  window->nativeFormat = window->dc.format;
  return true;
}

void HandleWindowEvent(const SDL_WindowEvent& event) {
  HWND window = WindowFor(event.windowID);
  if (!window) return;
  switch (event.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      bool maximised = SDL_GetWindowFlags(NativeWindow(window)) & SDL_WINDOW_MAXIMIZED;
      ShimResize(window, event.data1, event.data2, maximised ? SIZE_MAXIMIZED : SIZE_RESTORED);
      break;
    }
    case SDL_WINDOWEVENT_MINIMIZED:
      ShimResize(window, 0, 0, SIZE_MINIMIZED);
      break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED: {
      int width = 0, height = 0;
      SDL_GetWindowSize(NativeWindow(window), &width, &height);
      ShimResize(window, width, height,
                 event.event == SDL_WINDOWEVENT_MAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED);
      break;
    }
    case SDL_WINDOWEVENT_CLOSE:
      // The window system's close request, as Windows delivers its close command.
      ShimQueueInput(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      SendMessageA(window, WM_SETFOCUS, 0, 0);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      SendMessageA(window, WM_KILLFOCUS, 0, 0);
      break;
    default:
      break;
  }
}

void HandleMouseButton(const SDL_MouseButtonEvent& event) {
  HWND window = WindowFor(event.windowID);
  if (!window) return;
  bool down = event.type == SDL_MOUSEBUTTONDOWN;
  UINT message;
  switch (event.button) {
    case SDL_BUTTON_LEFT:
      message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      break;
    case SDL_BUTTON_RIGHT:
      message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      break;
    case SDL_BUTTON_MIDDLE:
      message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
      break;
    default:
      return;
  }
  ShimQueueInput(window, message, 0, MAKELPARAM(event.x, event.y));
}

}  // namespace

bool BackendCreateWindow(HWND window) {
  if (!g_sdl.initialised) {
    // Signals keep their default actions: a killed program ends at once.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (!CheckAddressSpace()) return false;
    // The display's server is watched from before SDL's connection to it, for as long as SDL
    // works with one.
    if (!StartVideo()) {
      StopWatchingDisplay();
      return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    bool x11 = driver && strcmp(driver, "x11") == 0;
    bool wayland = driver && strcmp(driver, "wayland") == 0;
    if (!x11 && !wayland) StopWatchingDisplay();
    if (x11 && !CheckGlx()) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      StopWatchingDisplay();
      return false;
    }
    SDL_StopTextInput();
    g_sdl.initialised = true;
  }
  // Until a pixel format is set, the surface has the format the programs ask for.
  PIXELFORMATDESCRIPTOR initial = {};
  initial.dwFlags = PFD_DOUBLEBUFFER;
  initial.cRedBits = initial.cGreenBits = initial.cBlueBits = 8;
  initial.cDepthBits = 16;
  window->dc.format = initial;
  SetSurfaceAttributes(initial);
  return OpenNativeWindow(window);
}

void BackendDestroyWindow(HWND window) {
  if (window->native) SDL_DestroyWindow(NativeWindow(window));
  window->native = nullptr;
}

void BackendShowWindow(HWND window, bool show) {
  SDL_Window* native = NativeWindow(window);
  if (!show) {
    SDL_HideWindow(native);
    return;
  }
  // On Wayland SDL waits here for the compositor's first configure of the surface, and waits on
  // for good once the compositor has gone: its connection is watched meanwhile.
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  wl_display* display = nullptr;
  if (SDL_GetWindowWMInfo(native, &info) && info.subsystem == SDL_SYSWM_WAYLAND) {
    display = info.info.wl.display;
  }
  bool watched = WatchWaylandConnection(display);
  SDL_ShowWindow(native);
  if (watched) StopWatchingWaylandConnection();
}

bool BackendSetPixelFormat(HDC dc) {
  HWND window = dc->window;
  // Compared with what the window was made with: SDL can only report the buffers of a current
  // context, and there is none before the first wglCreateContext.
  const PIXELFORMATDESCRIPTOR& f = dc->format;
  const PIXELFORMATDESCRIPTOR& made = window->nativeFormat;
  if (f.cRedBits == made.cRedBits && f.cGreenBits == made.cGreenBits &&
      f.cBlueBits == made.cBlueBits && f.cAlphaBits == made.cAlphaBits &&
      f.cDepthBits == made.cDepthBits && f.cStencilBits == made.cStencilBits &&
      (f.dwFlags & PFD_DOUBLEBUFFER) == (made.dwFlags & PFD_DOUBLEBUFFER)) {
    return true;
  }
  // The X visual is fixed when a window is made, so a new format needs a new native window.
  SetSurfaceAttributes(f);
  SDL_Window* old = NativeWindow(window);
  PIXELFORMATDESCRIPTOR oldFormat = window->nativeFormat;
  if (!OpenNativeWindow(window)) {
    window->native = old;
    window->nativeFormat = oldFormat;
    return false;
  }
  SDL_DestroyWindow(old);
  return true;
}

void* BackendCreateContext(HDC dc) {
  SDL_GLContext context = SDL_GL_CreateContext(NativeWindow(dc->window));
  if (!context) {
    SetWindowError(ERROR_NOT_SUPPORTED, std::string("no OpenGL context: ") + SDL_GetError());
    return nullptr;
  }
  if (!ReserveFrameRoom()) {
    SDL_GL_DeleteContext(context);
    return nullptr;
  }
  // SDL makes a new context current; WGL does not.
  if (g_sdl.currentContext) {
    SDL_GL_MakeCurrent(g_sdl.currentWindow, g_sdl.currentContext);
  } else {
    SDL_GL_MakeCurrent(NativeWindow(dc->window), nullptr);
  }
  return context;
}

bool BackendMakeCurrent(HDC dc, void* context) {
  SDL_Window* native = NativeWindow(dc->window);
  if (SDL_GL_MakeCurrent(native, static_cast<SDL_GLContext>(context)) != 0) {
    SetWindowError(ERROR_INVALID_PIXEL_FORMAT,
                   std::string("cannot make the OpenGL context current: ") + SDL_GetError());
    return false;
  }
  g_sdl.currentWindow = context ? native : nullptr;
  g_sdl.currentContext = static_cast<SDL_GLContext>(context);
  // No frame-rate limit but the swap itself: never wait for the display's refresh.
  if (context) SDL_GL_SetSwapInterval(0);
  return true;
}

void BackendDeleteContext(void* context) {
  SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

void BackendSwapBuffers(HDC dc) { SDL_GL_SwapWindow(NativeWindow(dc->window)); }

void BackendPumpEvents() {
  // The program takes its first message once its scene is set up: the GL's first frames follow.
  ReleaseFrameRoom();
  if (!g_sdl.initialised) return;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_WINDOWEVENT:
        HandleWindowEvent(event.window);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        HWND window = WindowFor(event.key.windowID);
        if (!window) window = ShimMainWindow();
        UINT key = VirtualKeyFor(event.key.keysym);
        if (window && key) {
          ShimQueueKey(window, key, 0, event.type == SDL_KEYDOWN, event.key.repeat != 0);
        }
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        HandleMouseButton(event.button);
        break;
      case SDL_QUIT:
        // With the layer's hints SDL quits only when its Wayland driver has lost the compositor.
        // The program ends with 1 then, as Xlib ends it when the X server goes away.
        PostQuitMessage(1);
        break;
      default:
        break;
    }
  }
}

void BackendMessageBox(const char* text, const char* caption) {
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr);
}

void BackendShowPointer(bool show) {
  if (g_sdl.initialised) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void BackendShutdown() {
  if (g_sdl.initialised) SDL_Quit();
  g_sdl = SdlState();
  ReleaseFrameRoom();
  StopWatchingDisplay();
}
