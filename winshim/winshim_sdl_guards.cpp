// SPDX-License-Identifier: Zlib
// The SDL backend's guards against a hostile environment: an address-space limit too small for
// OpenGL, and an X server or a Wayland compositor that ends while the program starts or runs.
//
// Address space. Mesa's software rasterizer (llvmpipe) with no threads of its own, which is what
// the layer's main leaves it under a limit that has no room for more, takes here some 215 MB of
// address space when it loads and makes its context, and some 20 MB more as it draws its first
// frames, of which a few MB must be free (the rest it takes only where it finds room). Under a
// limit that leaves less it fails inside the GL (a null pointer, an uncaught std::bad_alloc), at
// once or in the first frame. So the window is refused before anything of the
// GL is loaded when the limit cannot hold what the process has mapped plus that much; and from
// the context's creation until the program takes its first message, room for the first frames
// is kept by a reservation of address space, so that a picture the program decodes meanwhile is
// refused as too large for memory rather than taking that room.
//
// X server. Xlib ends a program whose connection breaks (its I/O error handler); that handler is
// replaced by one that ends it with exit code 1 and one line. But Mesa's GLX asks the server some
// things through xcb directly, and takes the null reply a broken connection gives for an answer:
// it faults (SIGSEGV) without Xlib ever seeing the break. So a fault at a time when the display's
// server no longer takes connections ends the program as the I/O error handler does; any other
// fault goes on to the handler there was before (the default action, or a sanitizer's). (A
// connection of the layer's own, kept open to watch the server, would tell as well; but with
// one, LeakSanitizer's thread at exit now and then crashes.)
//
// Wayland compositor. SDL quits when it finds its connection broken as it takes events, and the
// program ends with 1. But a compositor that goes while SDL starts or shows the window is met
// where SDL does not look: SDL 2.26 takes the answers of its first round trips for granted and,
// without the seat they would have named, faults on a null pointer as its video starts (fixed
// in 2.30); and every SDL 2 up to 2.32 at least waits for the surface's first configure event
// by dispatching the connection in a loop that ignores the dispatch's failure, which on a broken
// connection comes at once, for ever, at 100 % of a core. So a fault once the compositor no
// longer takes connections ends the program, as for the X server; and while SDL shows a window,
// a thread of the layer's watches SDL's connection and ends the program when it hangs up or
// fails.
#include "winshim_sdl_guards.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <pthread.h>
#include <wayland-client.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "winshim_internal.h"

namespace {

const uint64_t kMegabyte = uint64_t{1} << 20;
// What the GL takes when it loads, makes its context and draws its first frames, with some to
// spare; and the least that must be left to it after its context is made for its first frames
// to be drawn, twice what they were seen to fail with.
const uint64_t kGlBytes = 256 * kMegabyte;
const uint64_t kFirstFramesBytes = 8 * kMegabyte;

void* g_frameRoom;

// The address-space limit, or 0 when there is none.
uint64_t GetAddressLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<uint64_t>(limit.rlim_cur);
}

// The address space the process has mapped now; 0 when the system does not say.
uint64_t GetMappedBytes() {
  FILE* statm = fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  if (fscanf(statm, "%llu", &pages) != 1) pages = 0;
  fclose(statm);
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

uint64_t RoundUpToMegabytes(uint64_t bytes) { return (bytes + kMegabyte - 1) / kMegabyte; }

void SetAddressSpaceError(uint64_t limit, uint64_t needed) {
  char text[256];
  snprintf(text, sizeof text,
           "the address-space limit (ulimit -v) of %llu MB leaves OpenGL too little; it needs "
           "about %llu MB here",
           static_cast<unsigned long long>(limit / kMegabyte),
           static_cast<unsigned long long>(RoundUpToMegabytes(needed)));
  ShimSetError(ERROR_NOT_ENOUGH_MEMORY, text);
}

// The end of the display's server: the X server or the Wayland compositor.
// The line that says so, made beforehand: a signal handler may only write it. None for Wayland.
char g_lostLine[512];
size_t g_lostLength;
// Where the server on this machine listens for the display: for X an abstract and a path
// socket, for Wayland a path.
sockaddr_un g_serverAddresses[2];
socklen_t g_serverAddressLengths[2];
int g_serverAddressCount;
bool g_compositor;  // the addresses are the Wayland compositor's
struct sigaction g_previousFault;
bool g_faultHandled;

void WriteLostLine() {
  ssize_t ignored = write(STDERR_FILENO, g_lostLine, g_lostLength);
  (void)ignored;
}

// Notes where the server of the display `name` listens, when it is one on this machine (":N",
// ":N.S", "unix:N"); otherwise nothing.
void NoteServerAddresses(const char* name) {
  g_serverAddressCount = 0;
  const char* colon = strrchr(name, ':');
  if (colon == nullptr ||
      !(colon == name || (colon == name + 4 && strncmp(name, "unix", 4) == 0))) {
    return;
  }
  char* end = nullptr;
  long number = strtol(colon + 1, &end, 10);
  if (end == colon + 1 || (*end != 0 && *end != '.') || number < 0) return;
  char path[64];
  int length = snprintf(path, sizeof path, "/tmp/.X11-unix/X%ld", number);
  for (int abstract = 1; abstract >= 0; --abstract) {
    sockaddr_un& address = g_serverAddresses[g_serverAddressCount];
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path + abstract, path, static_cast<size_t>(length));
    g_serverAddressLengths[g_serverAddressCount++] =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + abstract + length);
  }
}

// Notes the path where the Wayland compositor of WAYLAND_DISPLAY listens, as libwayland finds
// it; nothing when a connection was handed over (WAYLAND_SOCKET) or the path is too long.
void NoteCompositorAddress() {
  g_serverAddressCount = 0;
  const char* handedOver = getenv("WAYLAND_SOCKET");
  if (handedOver && *handedOver) return;
  const char* name = getenv("WAYLAND_DISPLAY");
  if (!name || !*name) name = "wayland-0";
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (name[0] != '/' && (!runtime || !*runtime)) return;
  sockaddr_un& address = g_serverAddresses[0];
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  int length = name[0] == '/'
                   ? snprintf(address.sun_path, sizeof address.sun_path, "%s", name)
                   : snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", runtime, name);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof address.sun_path) return;
  g_serverAddressLengths[0] =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(length) + 1);
  g_serverAddressCount = 1;
}

// True when the display's server no longer takes connections. One that has ended stops
// listening as it ends, within moments of the connection that was found broken; asked in a
// signal handler too, so only with calls that are safe there.
bool IsServerGone() {
  if (g_serverAddressCount == 0) return false;
  for (int attempt = 0; attempt < 20; ++attempt) {
    bool answered = false;
    for (int i = 0; i < g_serverAddressCount && !answered; ++i) {
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      answered = connect(fd, reinterpret_cast<sockaddr*>(&g_serverAddresses[i]),
                         g_serverAddressLengths[i]) == 0;
      close(fd);
    }
    if (!answered) return true;
    timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

// Xlib's I/O error handler: the connection broke, and Xlib would end the program on return.
int EndOnBrokenConnection(Display*) {
  WriteLostLine();
  _exit(1);
}

void EndOnFaultAfterServerEnd(int signal, siginfo_t* info, void*) {
  if (IsServerGone()) {
    WriteLostLine();
    _exit(1);
  }
  // The handler before takes it: a fault comes again when the faulting instruction is retried,
  // a signal sent by a process is sent again.
  sigaction(SIGSEGV, &g_previousFault, nullptr);
  g_faultHandled = false;
  if (info == nullptr || info->si_code <= 0) raise(signal);
}

void HandleFaults() {
  if (g_serverAddressCount == 0 || g_faultHandled) return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = EndOnFaultAfterServerEnd;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  g_faultHandled = sigaction(SIGSEGV, &action, &g_previousFault) == 0;
}

// SDL's Wayland connection while a call waits on the compositor, and the pipe that ends the
// watch.
wl_display* g_watchedDisplay;
int g_watchWake[2] = {-1, -1};
pthread_t g_watchThread;
bool g_watchingConnection;

void* WatchConnection(void*) {
  pollfd fds[2] = {{wl_display_get_fd(g_watchedDisplay), 0, 0}, {g_watchWake[0], POLLIN, 0}};
  for (;;) {
    // A fatal error of the connection leaves its socket open: asked for now and then.
    int ready = poll(fds, 2, 100);
    if (ready < 0 && errno != EINTR) return nullptr;
    if (fds[1].revents != 0) return nullptr;
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0 ||
        wl_display_get_error(g_watchedDisplay) != 0) {
      _exit(1);
    }
  }
}

}  // namespace

bool CheckAddressSpace() {
  uint64_t limit = GetAddressLimit();
  uint64_t mapped = GetMappedBytes();
  if (limit == 0 || mapped == 0) return true;
  uint64_t needed = mapped + kGlBytes;
  if (needed <= limit) return true;
  SetAddressSpaceError(limit, needed);
  return false;
}

bool ReserveFrameRoom() {
  uint64_t limit = GetAddressLimit();
  if (limit == 0 || g_frameRoom != nullptr) return true;
  // Reserved, not committed: no memory is taken, only addresses.
  void* room = mmap(nullptr, kFirstFramesBytes, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) {
    SetAddressSpaceError(limit, GetMappedBytes() + kFirstFramesBytes);
    return false;
  }
  g_frameRoom = room;
  return true;
}

void ReleaseFrameRoom() {
  if (g_frameRoom != nullptr) munmap(g_frameRoom, kFirstFramesBytes);
  g_frameRoom = nullptr;
}

void WatchXServer(const char* name) {
  // Installed before the first connection is opened: Xlib keeps a handler set before that.
  XSetIOErrorHandler(EndOnBrokenConnection);
  snprintf(g_lostLine, sizeof g_lostLine, "%s: the connection to the X display '%s' was lost\n",
           ShimGetProgramName().c_str(), name);
  g_lostLength = strlen(g_lostLine);
  g_compositor = false;
  NoteServerAddresses(name);
  HandleFaults();
}

void WatchWaylandCompositor() {
  g_lostLength = 0;
  g_compositor = true;
  NoteCompositorAddress();
  HandleFaults();
}

void StopWatchingDisplay() {
  if (g_faultHandled) sigaction(SIGSEGV, &g_previousFault, nullptr);
  g_faultHandled = false;
  g_serverAddressCount = 0;
  g_compositor = false;
}

bool IsWaylandCompositorGone() { return g_compositor && IsServerGone(); }

bool WatchWaylandConnection(wl_display* display) {
  if (display == nullptr || g_watchingConnection) return false;
  if (pipe2(g_watchWake, O_CLOEXEC) != 0) return false;
  g_watchedDisplay = display;
  // A small stack: the thread only polls, and the address space may be short.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  g_watchingConnection = pthread_create(&g_watchThread, &attributes, WatchConnection, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  if (!g_watchingConnection) {
    close(g_watchWake[0]);
    close(g_watchWake[1]);
  }
  return g_watchingConnection;
}

void StopWatchingWaylandConnection() {
  if (!g_watchingConnection) return;
  char wake = 0;
  ssize_t ignored = write(g_watchWake[1], &wake, 1);
  (void)ignored;
  pthread_join(g_watchThread, nullptr);
  close(g_watchWake[0]);
  close(g_watchWake[1]);
  g_watchingConnection = false;
  g_watchedDisplay = nullptr;
}
