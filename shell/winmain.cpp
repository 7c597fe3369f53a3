// SPDX-License-Identifier: Zlib
// The entry point of every program: its command line taken apart, --version and --help
// answered, the rest handed to the program, then the shell run with the program's own title and
// hooks.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "shell.h"

#ifndef PIXELOPS_PROGRAM_NAME
#define PIXELOPS_PROGRAM_NAME "program"
#endif
#ifndef PIXELOPS_VERSION
#define PIXELOPS_VERSION "unknown"
#endif

namespace {

#ifdef _WIN32
bool HasStream(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != NULL && handle != INVALID_HANDLE_VALUE;
}
#endif

// A windowed program on Windows starts without standard output and error unless its caller
// redirected them; started from a console, it writes to that console, with or without
// arguments: its start-up line and its messages about files come there too. Returns at once
// when both streams are there.
void UseCallersConsole() {
#ifdef _WIN32
  bool output = HasStream(STD_OUTPUT_HANDLE), error = HasStream(STD_ERROR_HANDLE);
  if ((output && error) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!output) freopen("CONOUT$", "w", stdout);
  if (!error) freopen("CONOUT$", "w", stderr);
#endif
}

// For a program that takes no arguments: -1 when there are none (a lone "--" aside), else 2 after
// a line on standard error, as the programs with arguments answer one they do not know.
int RefuseArguments(const char* name, const std::vector<std::string>& arguments) {
  bool options = true;
  for (const std::string& argument : arguments) {
    if (options && argument == "--") {
      options = false;
      continue;
    }
    if (options && argument.size() > 1 && argument[0] == '-') {
      fprintf(stderr, "%s: unknown option %s (see %s --help)\n", name, argument.c_str(), name);
    } else {
      fprintf(stderr, "%s: takes no arguments, not '%s' (see %s --help)\n", name, argument.c_str(),
              name);
    }
    return 2;
  }
  return -1;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  g_programName = PIXELOPS_PROGRAM_NAME;
  std::vector<std::string> arguments = GetArguments();
  UseCallersConsole();
  if (arguments.size() == 1 && arguments[0] == "--version") {
    errno = 0;
    printf("%s %s\n", PIXELOPS_PROGRAM_NAME, PIXELOPS_VERSION);
    return FinishAnswer(PIXELOPS_PROGRAM_NAME);
  }
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      // A help that starts with a line break takes no arguments.
      errno = 0;
      printf("usage: %s%s%s\n", PIXELOPS_PROGRAM_NAME, kProgram.help[0] == '\n' ? "" : " ",
             kProgram.help);
      return FinishAnswer(PIXELOPS_PROGRAM_NAME);
    }
  }
  if (kProgram.TakeArguments == NULL) {
    int refused = RefuseArguments(PIXELOPS_PROGRAM_NAME, arguments);
    return refused >= 0 ? refused : RunShell(instance, &kProgram);
  }
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  int exitCode = kProgram.TakeArguments(PIXELOPS_PROGRAM_NAME, static_cast<int>(pointers.size()),
                                        pointers.data());
  if (exitCode >= 0) return exitCode;
  return RunShell(instance, &kProgram);
}
