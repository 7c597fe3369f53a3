// SPDX-License-Identifier: Zlib
// The program's real entry point: enters WinMain as Windows' start-up code would.
#include <errno.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "winshim_internal.h"

namespace {

// Opens the null device on standard input, output and error where the program was started with
// them closed, as a Windows program started without them has none: otherwise the first file or
// display connection opened would take their numbers and get the program's messages. Each is
// opened for the other direction, so that a write to standard output or error still fails, as
// it would on the closed stream (EBADF), and --help can tell that its text went nowhere.
void OpenMissingStandardStreams() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, the lower ones being open.
    int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
}

// Mesa's software rasterizer reserves about 150 MB of address space for each of its threads, one
// per processor by default; under a limit on the address space (ulimit -v) it would fail inside
// the first frame. Unless the user chose, it gets as many threads as the limit leaves room for.
void FitRasterizerThreads() {
  struct rlimit limit;
  if (getenv("LP_NUM_THREADS") != nullptr || getrlimit(RLIMIT_AS, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return;
  }
  const rlim_t kMegabyte = rlim_t{1} << 20;
  const rlim_t kBase = 400 * kMegabyte, kPerThread = 150 * kMegabyte;
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  rlim_t threads = limit.rlim_cur > kBase ? (limit.rlim_cur - kBase) / kPerThread : 0;
  if (processors > 0 && threads >= static_cast<rlim_t>(processors)) return;
  setenv("LP_NUM_THREADS", std::to_string(static_cast<unsigned long>(threads)).c_str(), 1);
}

// glibc's malloc gives each thread that allocates an arena of its own, and reserves 64 MB of
// address space for it at the thread's first allocation. Under a limit on the address space,
// whether a thread of the GL's makes its first allocation before or after the GL's large
// mappings then decides which fails: the arena (and the thread shares the first one), or the GL
// (a null pointer inside it as it makes its context). Under a limit, unless the user chose, all
// threads share the one arena, and what the process takes no longer depends on their timing.
void ShareOneMallocArena() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  struct rlimit limit;
  if (getenv("MALLOC_ARENA_MAX") != nullptr || getrlimit(RLIMIT_AS, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return;
  }
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  OpenMissingStandardStreams();
  // Windows has no SIGPIPE: a write to a pipe whose reader has gone (standard error piped to a
  // program that has ended) fails with an error there, and so it does here. Nor has it SIGXFSZ:
  // a write past the file-size limit (ulimit -f) fails with EFBIG, as a write to a full disk does.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  FitRasterizerThreads();
  ShareOneMallocArena();
  ShimSetCommandLine(argc, argv);
  std::string commandLine = ShimGetCommandTail();
  int exitCode = WinMain(GetModuleHandleA(nullptr), nullptr, &commandLine[0], SW_SHOWDEFAULT);
  BackendShutdown();
  return exitCode;
}
