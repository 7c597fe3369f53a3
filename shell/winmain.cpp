// The entry point of every program: the shell run with the program's own title and hooks.
#include "shell.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  return RunShell(instance, &kProgram);
}
