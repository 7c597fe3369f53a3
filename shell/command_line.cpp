// SPDX-License-Identifier: Zlib
#include "command_line.h"

#include <windows.h>
#ifdef _WIN32
#include <shellapi.h>
#endif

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
