// SPDX-License-Identifier: Zlib
// pixelops-convert IN OUT: writes any BMP or Targa file the programs show as a plain 24-bit BMP
// or Targa file, the kind OUT's ending names (.bmp or .tga, in any case). IN's kind is told by
// its bytes, not its name. Alpha is dropped, with a line saying so when IN had any pixel that was
// not opaque. OUT is replaced whole or not at all, as the library's writers do.
//
// Exit codes: 0 written; 1 IN could not be read or OUT could not be written, with one line on
// standard error naming the file and saying why, and nothing written (1 also when the text of
// --help or --version cannot be written); 2 a usage error.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "command_line.h"
#include "pixelops/imagefiles.h"

#ifndef PIXELOPS_VERSION
#define PIXELOPS_VERSION "unknown"
#endif

namespace {

const char kName[] = "pixelops-convert";
const char kUsage[] = "usage: pixelops-convert IN OUT\n";
const char kHelp[] =
    "\n"
    "Writes IN, a BMP or Targa file of any kind the image programs show, as a 24-bit BMP or\n"
    "Targa file OUT, the kind OUT's ending names: .bmp or .tga. IN's kind is told by its bytes,\n"
    "whatever its name. Alpha is dropped, and a line says so when IN was not opaque. OUT is\n"
    "replaced whole, or left as it was when anything fails. Exits with 0 when OUT is written,\n"
    "1 when IN cannot be read or OUT cannot be written, 2 on a usage error.\n";

// The largest width and height WriteTga takes: its sizes are signed 16-bit.
const int32_t kTgaMaxSide = 32767;

enum class OutKind { kNone, kBmp, kTga };

// The arguments after the program's name, in UTF-8: on Windows from the wide command line (see
// GetArguments), elsewhere argv as it is.
std::vector<std::string> GetToolArguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  return GetArguments();
#else
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  return arguments;
#endif
}

// The kind OUT's ending names, or kNone.
OutKind GetOutKind(const std::string& path) {
  if (path.size() < 4) return OutKind::kNone;
  std::string ending = path.substr(path.size() - 4);
  for (char& c : ending) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ending == ".bmp") return OutKind::kBmp;
  if (ending == ".tga") return OutKind::kTga;
  return OutKind::kNone;
}

#ifndef _WIN32
// Standard input, output and error found closed are opened on the null device, for the other
// direction, before anything else is opened: IN or OUT's temporary file would otherwise take
// their numbers and get the lines meant for the user, while writes to the standard streams
// still fail as they would on the closed streams.
void OpenMissingStandardStreams() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
}
#endif

int FailUsage(const std::string& what) {
  fprintf(stderr, "%s: %s (see %s --help)\n", kName, what.c_str(), kName);
  return 2;
}

// Why OUT could not be written, as the line says it: the system's words for `error`; for
// EEXIST, which the writers give when the name they write OUT under first is another file's (the
// user's own, which they leave alone), that name.
std::string GetWriteFailure(const std::string& out, int error) {
  if (error != EEXIST) return strerror(error);
#ifdef _WIN32
  size_t cut = out.find_last_of("/\\:");
#else
  size_t cut = out.rfind('/');
#endif
  // A name that ".tmp" would take past 255 bytes has a shortened one.
  if (out.size() - (cut == std::string::npos ? 0 : cut + 1) + 4 > 255) {
    return "another file has the name of its temporary file";
  }
  return "another file has its temporary name, '" + out + ".tmp'";
}

// Turns `count` red, green, blue, alpha pixels into packed red, green, blue ones in place, four
// at a time in little-endian 64-bit words. Returns whether any of them was not opaque.
bool DropAlpha(unsigned char* pixels, size_t count) {
  uint64_t alphas = ~uint64_t{0};
  size_t i = 0;
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Each group's 12 bytes go where the group's own 16 were read from, or before them.
  for (; i + 4 <= count; i += 4) {
    uint64_t first, second;
    memcpy(&first, pixels + i * 4, 8);
    memcpy(&second, pixels + i * 4 + 8, 8);
    alphas &= first & second;
    uint64_t p0 = first & 0xFFFFFF, p1 = first >> 32 & 0xFFFFFF;
    uint64_t p2 = second & 0xFFFFFF, p3 = second >> 32 & 0xFFFFFF;
    uint64_t low = p0 | p1 << 24 | p2 << 48;
    uint32_t high = static_cast<uint32_t>(p2 >> 16 | p3 << 8);
    memcpy(pixels + i * 3, &low, 8);
    memcpy(pixels + i * 3 + 8, &high, 4);
  }
#endif
  bool transparent = (alphas >> 24 & alphas >> 56 & 255) != 255;
  for (; i < count; ++i) {
    transparent = transparent || pixels[i * 4 + 3] != 255;
    memmove(pixels + i * 3, pixels + i * 4, 3);
  }
  return transparent;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  OpenMissingStandardStreams();
  // A write past the file-size limit (ulimit -f) fails with EFBIG, which the writers report, as
  // they do a full disk, instead of ending the program.
  signal(SIGXFSZ, SIG_IGN);
#endif
  std::vector<std::string> arguments = GetToolArguments(argc, argv);
  std::vector<std::string> files;
  bool options = true;
  for (const std::string& argument : arguments) {
    if (options && argument == "--") {
      options = false;
    } else if (options && (argument == "--help" || argument == "-h")) {
      errno = 0;
      printf("%s%s", kUsage, kHelp);
      return FinishAnswer(kName);
    } else if (options && argument == "--version" && arguments.size() == 1) {
      errno = 0;
      printf("%s %s\n", kName, PIXELOPS_VERSION);
      return FinishAnswer(kName);
    } else if (options && argument.size() > 1 && argument[0] == '-') {
      return FailUsage("unknown option " + argument);
    } else {
      files.push_back(argument);
    }
  }
  if (files.size() != 2) return FailUsage("IN and OUT, two files, are needed");
  const std::string& in = files[0];
  const std::string& out = files[1];
  OutKind kind = GetOutKind(out);
  if (kind == OutKind::kNone) {
    return FailUsage("cannot write '" + out + "': OUT must end in .bmp or .tga");
  }

  DecodedImage image = {0, 0, NULL};
  int status = DecodeImage(in.c_str(), kDecodeRgba, &image);
  if (status != kDecodeOk) {
    fprintf(stderr, "%s: cannot read '%s': %s\n", kName, in.c_str(), GetDecodeStatusText(status));
    return 1;
  }
  if (kind == OutKind::kTga && (image.width > kTgaMaxSide || image.height > kTgaMaxSide)) {
    fprintf(stderr,
            "%s: cannot write '%s': %d x %d pixels, and a Targa file holds at most %d x %d\n",
            kName, out.c_str(), static_cast<int>(image.width), static_cast<int>(image.height),
            static_cast<int>(kTgaMaxSide), static_cast<int>(kTgaMaxSide));
    free(image.pixels);
    return 1;
  }
  size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  bool transparent = DropAlpha(image.pixels, count);
  int written = kind == OutKind::kTga
                    ? WriteTga(out.c_str(), static_cast<int16_t>(image.width),
                               static_cast<int16_t>(image.height), image.pixels)
                    : WriteBmp(out.c_str(), image.width, image.height, image.pixels);
  int error = errno;
  free(image.pixels);
  if (!written) {
    fprintf(stderr, "%s: cannot write '%s': %s\n", kName, out.c_str(),
            GetWriteFailure(out, error).c_str());
    return 1;
  }
  if (transparent) {
    fprintf(stderr, "%s: '%s' has transparency; the alpha channel was dropped\n", kName,
            in.c_str());
  }
  return 0;
}
