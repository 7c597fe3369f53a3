// SPDX-License-Identifier: Zlib
// The entry point of every program: its command line taken apart, --version and --help
// answered, the rest handed to the program, then the shell run with the program's own title and
// hooks.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "shell.h"

#ifndef PIXELOPS_PROGRAM_NAME
#define PIXELOPS_PROGRAM_NAME "program"
#endif
#ifndef PIXELOPS_VERSION
#define PIXELOPS_VERSION "unknown"
#endif

namespace {

// The arguments after the program's name, in UTF-8. They come from the wide command line, so
// that on Windows a file name in any script reaches the program whole, whatever the code page.
std::vector<std::string> GetArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == NULL) return arguments;
  for (int i = 1; i < count; ++i) {
    int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, NULL, 0, NULL, NULL);
    std::string argument(length > 0 ? static_cast<size_t>(length) : 1, '\0');
    if (length > 0) {
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &argument[0], length, NULL, NULL);
    }
    argument.resize(strlen(argument.c_str()));
    arguments.push_back(argument);
  }
  LocalFree(wide);
  return arguments;
}

#ifdef _WIN32
bool HasStream(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != NULL && handle != INVALID_HANDLE_VALUE;
}
#endif

// A windowed program on Windows starts without standard output and error unless its caller
// redirected them; started from a console, it writes to that console.
void UseCallersConsole() {
#ifdef _WIN32
  bool output = HasStream(STD_OUTPUT_HANDLE), error = HasStream(STD_ERROR_HANDLE);
  if ((output && error) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!output) freopen("CONOUT$", "w", stdout);
  if (!error) freopen("CONOUT$", "w", stderr);
#endif
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  std::vector<std::string> arguments = GetArguments();
  if (!arguments.empty()) UseCallersConsole();
  if (arguments.size() == 1 && arguments[0] == "--version") {
    printf("%s %s\n", PIXELOPS_PROGRAM_NAME, PIXELOPS_VERSION);
    return 0;
  }
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      printf("usage: %s %s\n", PIXELOPS_PROGRAM_NAME, kProgram.help);
      return 0;
    }
  }
  if (kProgram.TakeArguments == NULL) return RunShell(instance, &kProgram);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  int exitCode = kProgram.TakeArguments(PIXELOPS_PROGRAM_NAME, static_cast<int>(pointers.size()),
                                        pointers.data());
  if (exitCode >= 0) return exitCode;
  return RunShell(instance, &kProgram);
}
