// The program's real entry point: enters WinMain as Windows' start-up code would.
#include <string>

#include "winshim_internal.h"

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  int exitCode = WinMain(GetModuleHandleA(nullptr), nullptr, &commandLine[0], SW_SHOWDEFAULT);
  BackendShutdown();
  return exitCode;
}
