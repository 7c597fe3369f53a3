// SPDX-License-Identifier: Zlib
// Windows only: a console of its own that starts a windowed program the way a user at a command
// prompt does, with no arguments and no streams of its choosing, waits for it, and writes what
// the program wrote on the console into a file:
//   console_parent OUTPUT PROGRAM.exe
// OUTPUT gets the console's lines, each without its trailing blanks; the exit code is the
// program's (or 100 and more when this tool itself fails).
#include <windows.h>

#include <stdio.h>

#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: console_parent OUTPUT PROGRAM.exe\n");
    return 100;
  }
  // A fresh, empty console, whatever this tool was started with, wide enough that no line of the
  // program's wraps.
  FreeConsole();
  if (!AllocConsole()) return 101;
  COORD size = {512, 100};
  SetConsoleScreenBufferSize(GetStdHandle(STD_OUTPUT_HANDLE), size);
  // No streams chosen (no STARTF_USESTDHANDLES): the system decides what the program gets.
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::string commandLine = std::string("\"") + argv[2] + "\"";
  if (!CreateProcessA(argv[2], &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                      &process)) {
    return 102;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);

  HANDLE screen = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) return 103;
  FILE* output = fopen(argv[1], "wb");
  if (!output) return 104;
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    std::wstring row(info.dwSize.X, L' ');
    DWORD read = 0;
    COORD start = {0, y};
    if (!ReadConsoleOutputCharacterW(screen, &row[0], info.dwSize.X, start, &read)) return 105;
    row.resize(read);
    row.erase(row.find_last_not_of(L' ') + 1);
    std::string line(row.size() * 4 + 1, '\0');
    int length = WideCharToMultiByte(CP_UTF8, 0, row.data(), static_cast<int>(row.size()), &line[0],
                                     static_cast<int>(line.size()), NULL, NULL);
    line.resize(length > 0 ? length : 0);
    fprintf(output, "%s\n", line.c_str());
  }
  fclose(output);
  return static_cast<int>(exitCode);
}
