// SPDX-License-Identifier: Zlib
// The SDL backend's guards against a hostile environment: an address-space limit too small for
// OpenGL, and an X server that ends while the program runs.
//
// Address space. Mesa's software rasterizer (llvmpipe) with no threads of its own, which is what
// the layer's main leaves it under a limit that has no room for more, takes here some 215 MB of
// address space when it loads and makes its context, and some 20 MB more for its first frames.
// Under a limit that leaves less it fails inside the GL (a null pointer, an uncaught
// std::bad_alloc), at once or in the first frame. So the window is refused before anything of the
// GL is loaded when the limit cannot hold what the process has mapped plus that much; and from
// the context's creation until the program takes its first message, room for the first frames
// is kept by a reservation of address space, so that a picture the program decodes meanwhile is
// refused as too large for memory rather than taking that room.
//
// X server. Xlib ends a program whose connection breaks (its I/O error handler); that handler is
// replaced by one that ends it with exit code 1 and one line. But Mesa's GLX asks the server some
// things through xcb directly, and takes the null reply a broken connection gives for an answer:
// it faults (SIGSEGV) without Xlib ever seeing the break. So a connection of the layer's own to
// the server, never used, shows whether the server has gone: a fault while that connection has
// been hung up ends the program as the I/O error handler does; any other fault goes on to the
// handler there was before (the default action, or a sanitizer's).
#include "winshim_sdl_guards.h"

#include <X11/Xlib.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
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

// The X server's end.
Display* g_watch;
int g_watchFd = -1;
// The line that says so, made beforehand: a signal handler may only write it.
char g_lostLine[512];
size_t g_lostLength;
struct sigaction g_previousFault;
bool g_faultHandled;

void WriteLostLine() {
  ssize_t ignored = write(STDERR_FILENO, g_lostLine, g_lostLength);
  (void)ignored;
}

// True when the layer's own connection to the server has been hung up. The server's end closes
// every connection at once, so the one Mesa found broken is followed by this one within moments.
bool IsXServerGone() {
  if (g_watchFd < 0) return false;
#ifdef POLLRDHUP
  short events = POLLRDHUP;
#else
  short events = 0;
#endif
  pollfd watch = {g_watchFd, events, 0};
  return poll(&watch, 1, 1000) > 0 && (watch.revents & (events | POLLHUP | POLLERR)) != 0;
}

// Xlib's I/O error handler: the connection broke, and Xlib would end the program on return.
int EndOnBrokenConnection(Display*) {
  WriteLostLine();
  _exit(1);
}

void EndOnFaultAfterServerEnd(int signal, siginfo_t* info, void*) {
  if (IsXServerGone()) {
    WriteLostLine();
    _exit(1);
  }
  // The handler before takes it: a fault comes again when the faulting instruction is retried,
  // a signal sent by a process is sent again.
  sigaction(SIGSEGV, &g_previousFault, nullptr);
  g_faultHandled = false;
  if (info == nullptr || info->si_code <= 0) raise(signal);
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
           ShimGetProgramName().c_str(), name ? name : "");
  g_lostLength = strlen(g_lostLine);
  if (g_watch == nullptr) g_watch = XOpenDisplay(name);
  if (g_watch == nullptr) return;
  g_watchFd = ConnectionNumber(g_watch);
  if (!g_faultHandled) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = EndOnFaultAfterServerEnd;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    g_faultHandled = sigaction(SIGSEGV, &action, &g_previousFault) == 0;
  }
}

void StopWatchingXServer() {
  if (g_faultHandled) sigaction(SIGSEGV, &g_previousFault, nullptr);
  g_faultHandled = false;
  g_watchFd = -1;
  if (g_watch != nullptr) XCloseDisplay(g_watch);
  g_watch = nullptr;
}
