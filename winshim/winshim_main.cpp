// SPDX-License-Identifier: Zlib
// The program's real entry point: enters WinMain as Windows' start-up code would.
#include <signal.h>

#include <string>

#include "winshim_internal.h"

int main(int argc, char** argv) {
  // Windows has no SIGPIPE: a write to a pipe whose reader has gone (standard error piped to a
  // program that has ended) fails with an error there, and so it does here.
  signal(SIGPIPE, SIG_IGN);
  ShimSetCommandLine(argc, argv);
  std::string commandLine = ShimGetCommandTail();
  int exitCode = WinMain(GetModuleHandleA(nullptr), nullptr, &commandLine[0], SW_SHOWDEFAULT);
  BackendShutdown();
  return exitCode;
}
