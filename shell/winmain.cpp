// The entry point of every program: the shell run with the program's own title and hooks.
#include <stdio.h>
#include <string.h>

#include "shell.h"

#ifndef PIXELOPS_PROGRAM_NAME
#define PIXELOPS_PROGRAM_NAME "program"
#endif
#ifndef PIXELOPS_VERSION
#define PIXELOPS_VERSION "unknown"
#endif

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  if (commandLine && strcmp(commandLine, "--version") == 0) {
    printf("%s %s\n", PIXELOPS_PROGRAM_NAME, PIXELOPS_VERSION);
    return 0;
  }
  return RunShell(instance, &kProgram);
}
