// SPDX-License-Identifier: Zlib
// The command line of the programs and of pixelops-convert: the arguments in UTF-8, and the exit
// code of an answer to --help or --version.
#pragma once

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

// The arguments after the program's name, in UTF-8. They come from the wide command line, so
// that on Windows a file name in any script reaches the program whole, whatever the code page.
// (Library command_line: Windows' own calls, or elsewhere the layer's, which the programs link.)
std::vector<std::string> GetArguments();

// The exit code of an answer to --help or --version: 0 once its text has reached standard
// output, else 1 after a line saying why on standard error, as coreutils answer a write error
// (a full device, a closed stream).
inline int FinishAnswer(const char* name) {
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  int error = errno ? errno : EIO;
  fprintf(stderr, "%s: write error: %s\n", name, strerror(error));
  return 1;
}
