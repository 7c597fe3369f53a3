// SPDX-License-Identifier: Zlib
// pixelops-convert [OPTIONS] IN OUT, or pixelops-convert [OPTIONS] -o DIR IN...: writes any BMP or
// Targa file the programs show as a BMP or Targa file of the kind OUT's ending (or --to) names.
// IN's kind is told by its bytes, not its name. "-" as IN reads standard input, as OUT writes
// standard output; IN may also be a pipe. With -o, each IN is written as DIR/NAME.bmp or .tga on
// worker threads. An OUT is replaced whole or not at all, as the library's writers do, and
// standard output gets the whole file or nothing. The rows of a 24-bit file without compression
// go from IN to OUT a band at a time, never held whole.
//
// Exit codes: 0 written (every file, with -o); 1 an IN could not be read or an OUT could not be
// written, with one line on standard error for each, naming the file and saying why (1 also when
// the text of --help or --version cannot be written); 2 a usage error, and nothing written.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <system_error>
#include <thread>
#endif

#include <algorithm>
#include <atomic>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "pixelops/imagefiles.h"

#ifndef PIXELOPS_VERSION
#define PIXELOPS_VERSION "unknown"
#endif

namespace {

const char kName[] = "pixelops-convert";
const char kUsage[] =
    "usage: pixelops-convert [--to bmp|tga] [--rle] [--drop-alpha] IN OUT\n"
    "       pixelops-convert --to bmp|tga [--rle] [--drop-alpha] [-j N] -o DIR IN...\n";
const char kHelp[] =
    "\n"
    "Writes IN, a BMP or Targa file of any kind the image programs show, as a BMP or Targa file\n"
    "OUT, the kind OUT's ending names: .bmp or .tga. IN's kind is told by its bytes, whatever its\n"
    "name. An IN with any pixel that is not opaque gives a 32-bit OUT with its alpha; any other\n"
    "a 24-bit one. OUT is replaced whole, or left as it was when anything fails.\n"
    "\n"
    "  -               as IN, reads standard input (a pipe or a file; an IN naming a pipe, such\n"
    "                  as /dev/stdin, is read too); as OUT, writes standard output, the whole\n"
    "                  file once IN has been read, nothing when it cannot be\n"
    "  --to bmp|tga    the kind to write: needed for standard output, -o, and an OUT ending in\n"
    "                  neither; an OUT ending in the other kind's .bmp or .tga is refused\n"
    "  --rle           a run-length encoded Targa file (only with Targa output)\n"
    "  --drop-alpha    a 24-bit file whatever IN's alpha, with nothing said\n"
    "  -o DIR          writes each IN as DIR/NAME.bmp or DIR/NAME.tga, NAME being IN's name\n"
    "                  without its folder and ending; two INs of one NAME are refused\n"
    "  -j N            converts N files at a time with -o (default: one for each processor)\n"
    "  --help, -h      this text; --version, the version (each alone)\n"
    "  --              ends the options: a later name that starts with - is a file\n"
    "\n"
    "A Targa file holds at most 65535 x 65535 pixels. Exits with 0 when every OUT is written, 1\n"
    "when an IN cannot be read or an OUT cannot be written (one line each; with -o the other\n"
    "files are still written), 2 on a usage error (nothing written).\n";

// The largest width and height of a Targa file: its sizes are unsigned 16-bit.
const int32_t kTgaMaxSide = 65535;
// The most bytes read from standard input or a pipe; a longer stream is refused.
const size_t kStreamMax = size_t{1} << 30;

enum class OutKind { kNone, kBmp, kTga };

struct Settings {
  OutKind to = OutKind::kNone;
  bool rle = false;
  bool dropAlpha = false;
};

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

std::string ToLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The kind a path's ending names, or kNone.
OutKind GetOutKind(const std::string& path) {
  if (path.size() < 4) return OutKind::kNone;
  std::string ending = ToLower(path.substr(path.size() - 4));
  if (ending == ".bmp") return OutKind::kBmp;
  if (ending == ".tga") return OutKind::kTga;
  return OutKind::kNone;
}

const char* EndingOf(OutKind kind) { return kind == OutKind::kTga ? ".tga" : ".bmp"; }

// IN's name without its folder and its ending: "pics/a.b.bmp" gives "a.b", ".hidden" itself.
std::string GetBaseName(const std::string& path) {
#ifdef _WIN32
  size_t cut = path.find_last_of("/\\:");
#else
  size_t cut = path.rfind('/');
#endif
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

// A file as the lines name it: standard input or output for "-", else the name in quotes.
std::string Quoted(const std::string& path, bool output) {
  if (path == "-") return output ? "standard output" : "standard input";
  return "'" + path + "'";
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

// One line on standard error, written with one call so that the lines of the workers do not
// mix.
void SayFailure(const std::string& what) {
  std::string line = std::string(kName) + ": " + what + "\n";
  fputs(line.c_str(), stderr);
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

// Reads all of `stream` into `bytes`; false with `why` when it cannot be read or holds more than
// kStreamMax bytes.
bool ReadStream(FILE* stream, std::vector<unsigned char>* bytes, std::string* why) {
  const size_t kChunk = size_t{1} << 16;
  size_t length = 0;
  errno = 0;
  for (;;) {
    if (length == kStreamMax + 1) {
      *why = "more than 1 GiB";
      return false;
    }
    size_t room = length + kChunk > kStreamMax + 1 ? kStreamMax + 1 - length : kChunk;
    try {
      bytes->resize(length + room);
    } catch (const std::bad_alloc&) {
      *why = GetDecodeStatusText(kDecodeNoMemory);
      return false;
    }
    size_t got = fread(bytes->data() + length, 1, room, stream);
    length += got;
    if (got < room) break;
  }
  int error = errno;
  bytes->resize(length);
  if (ferror(stream)) {
    *why = strerror(error ? error : EIO);
    return false;
  }
  return true;
}

// The decode flags for a file whose headers say what `info` holds: its alpha only where it has
// some to keep, for a picture of 3-byte pixels is a quarter smaller to make and to scan. Blue
// first, as both formats store their pixels: the rows are read and written as they lie.
unsigned GetDecodeFlags(int infoStatus, const PixelopsImageInfo& info, const Settings& settings) {
  if (settings.dropAlpha || (infoStatus == kDecodeOk && !info.hasAlpha)) return kPixelopsBlueFirst;
  return kDecodeRgba | kPixelopsBlueFirst;
}

// Decodes IN, "-" being standard input, and a pipe or socket read as a stream, into pixels of
// `*channels` bytes, blue first: 4 with the file's alpha, or 3 when it has none or it is dropped.
// Returns false with `why` when it cannot be read.
bool ReadInput(const std::string& in, const Settings& settings, DecodedImage* image, int* channels,
               std::string* why) {
  *image = DecodedImage{0, 0, NULL};
  int status = kDecodeNotRegular;
  PixelopsImageInfo info;
  if (in != "-") {
    unsigned flags = GetDecodeFlags(PixelopsGetImageInfo(in.c_str(), 0, &info), info, settings);
    *channels = flags & kDecodeRgba ? 4 : 3;
    status = DecodeImage(in.c_str(), flags, image);
    if (status == kDecodeOk) return true;
  }
  FILE* stream = NULL;
  if (in == "-") {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    stream = stdin;
  }
#ifndef _WIN32
  struct stat st;
  if (status == kDecodeNotRegular && in != "-" && stat(in.c_str(), &st) == 0 &&
      (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    stream = fopen(in.c_str(), "rb");
    if (stream == NULL) status = kDecodeCannotOpen;
  }
#endif
  if (stream == NULL) {
    *why = GetDecodeStatusText(status);
    return false;
  }
  std::vector<unsigned char> bytes;
  bool read = ReadStream(stream, &bytes, why);
  if (stream != stdin) fclose(stream);
  if (!read) return false;
  unsigned flags = GetDecodeFlags(PixelopsGetImageInfoMemory(bytes.data(), bytes.size(), 0, &info),
                                  info, settings);
  *channels = flags & kDecodeRgba ? 4 : 3;
  status = DecodeImageMemory(bytes.data(), bytes.size(), flags, image);
  if (status == kDecodeOk) return true;
  *why = GetDecodeStatusText(status);
  return false;
}

// Writes `image` (blue, green, red, and alpha with 4 `channels`) as `kind` at `out`, "-" being
// standard output; false with `why` when it cannot be.
bool WriteOutput(const std::string& out, OutKind kind, const Settings& settings,
                 DecodedImage* image, int channels, std::string* why) {
  if (kind == OutKind::kTga && (image->width > kTgaMaxSide || image->height > kTgaMaxSide)) {
    *why = std::to_string(image->width) + " x " + std::to_string(image->height) +
           " pixels, and a Targa file holds at most " + std::to_string(kTgaMaxSide) + " x " +
           std::to_string(kTgaMaxSide);
    return false;
  }
  size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
  // The pixels and-ed together as whole 4-byte words, a block at a time, which compilers make
  // vector code of: the alpha byte of the result is 255 only when every pixel's was.
  bool transparent = false;
  const size_t kBlock = 4096;
  for (size_t i = 0; channels == 4 && i < count && !transparent; i += kBlock) {
    size_t end = count - i < kBlock ? count : i + kBlock;
    uint32_t all = 0xFFFFFFFF;
    for (size_t j = i; j < end; ++j) {
      uint32_t pixel;
      memcpy(&pixel, image->pixels + j * 4, 4);
      all &= pixel;
    }
    unsigned char bytes[4];
    memcpy(bytes, &all, 4);
    transparent = bytes[3] != 255;
  }
  unsigned options = 0;
  if (!transparent || settings.dropAlpha) options |= kPixelopsDropAlpha;
  if (settings.rle) options |= kPixelopsWriteRle;
  PixelopsPixels pixels = {image->pixels, image->width, image->height, 0,
                           channels == 4 ? kPixelopsBgra : kPixelopsBgr};
  PixelopsFormat format = kind == OutKind::kTga ? kPixelopsTga : kPixelopsBmp;
  if (out != "-") {
    int error = PixelopsWriteFile(out.c_str(), format, &pixels, options);
    if (error != 0) *why = GetWriteFailure(out, error);
    return error == 0;
  }
  void* bytes = NULL;
  size_t length = 0;
  int error = PixelopsWriteMemory(format, &pixels, options, &bytes, &length);
  if (error == 0) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    errno = 0;
    if (fwrite(bytes, 1, length, stdout) != length || fflush(stdout) != 0 || ferror(stdout)) {
      error = errno ? errno : EIO;
    }
  }
  free(bytes);
  if (error != 0) *why = strerror(error);
  return error == 0;
}

#ifndef _WIN32
// The rows of a file that already are the output's pixels, as the writer asks for them.
struct StoredRows {
  int file;
  int64_t offset;   // where the stored rows start
  size_t stride;    // from one stored row to the next, padding and all
  size_t rowBytes;  // the pixels of a row
  int32_t height;
  int32_t given;       // rows read so far
  struct stat before;  // the file as it was when its headers were read
  int64_t headRead;    // how far the headers' reads went
  std::string why;     // set when IN could not be read
};

size_t ReadHead(void* context, void* buffer, size_t count) {
  StoredRows* rows = static_cast<StoredRows*>(context);
  ssize_t got = pread(rows->file, buffer, count, rows->headRead);
  if (got <= 0) return 0;
  rows->headRead += got;
  return static_cast<size_t>(got);
}

bool IsSameVersion(const struct stat& a, const struct stat& b) {
#ifdef __APPLE__
  const struct timespec &ta = a.st_mtimespec, &tb = b.st_mtimespec;
#else
  const struct timespec &ta = a.st_mtim, &tb = b.st_mtim;
#endif
  return a.st_size == b.st_size && ta.tv_sec == tb.tv_sec && ta.tv_nsec == tb.tv_nsec;
}

// Reads the `count` stored rows from row `first` on into packed rows at `pixels`. After the last,
// the file must be as it was when its headers were read, as the decoder requires.
int GetStoredRows(void* context, int32_t first, int32_t count, void* pixels, size_t stride) {
  StoredRows* rows = static_cast<StoredRows*>(context);
  unsigned char* to = static_cast<unsigned char*>(pixels);
  off_t at = static_cast<off_t>(rows->offset + static_cast<int64_t>(rows->stride) * first);
  size_t want = rows->rowBytes * static_cast<size_t>(count), got = 0;
  errno = 0;
  if (rows->stride == rows->rowBytes) {
    while (got < want) {
      ssize_t n = pread(rows->file, to + got, want - got, at + static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  } else {
    // Each row's padding read into a sink, rows a system call at a time in batches.
    unsigned char sink[4];
    const int kBatchRows = 512;
    for (int32_t row = 0; row < count;) {
      struct iovec parts[2 * kBatchRows];
      int batch = std::min(kBatchRows, count - row), n = 0;
      for (int i = 0; i < batch; ++i) {
        parts[n++] = {to + (row + i) * stride, rows->rowBytes};
        parts[n++] = {sink, rows->stride - rows->rowBytes};
      }
      size_t length = static_cast<size_t>(batch) * rows->stride;
      ssize_t read = preadv(rows->file, parts, n, at);
      if (read != static_cast<ssize_t>(length)) break;
      at += static_cast<off_t>(length);
      got += static_cast<size_t>(batch) * rows->rowBytes;
      row += batch;
    }
  }
  int error = errno;
  struct stat after;
  bool last = rows->given + count == rows->height;
  if (got < want ||
      (last && (fstat(rows->file, &after) != 0 || !IsSameVersion(rows->before, after)))) {
    rows->why = got < want && error != 0 && error != EINTR ? strerror(error)
                                                           : GetDecodeStatusText(kDecodeChanged);
    return EIO;
  }
  rows->given += count;
  return 0;
}

// What WriteStoredRows did: wrote OUT, failed with a line said, or found IN not to be a file of
// stored rows, which the decode then takes.
enum class Stored { kWritten, kFailed, kOther };

// A regular file whose rows already are the output's pixels as they lie (24-bit rows without
// compression) is written a band of rows at a time, read from IN as the writer asks for them:
// the picture is never held whole, and making and giving back its memory is most of what a large
// file's conversion would take otherwise.
Stored WriteStoredRows(const std::string& in, const std::string& out, OutKind kind,
                       const Settings& settings) {
  // Only a regular file is opened here: an open would wake a pipe's writer, or a device.
  struct stat st;
  if (stat(in.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Stored::kOther;
  StoredRows rows;
  rows.file = open(in.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (rows.file < 0) return Stored::kOther;
  rows.headRead = 0;
  rows.given = 0;
  PixelopsImageInfo info;
  bool stored = fstat(rows.file, &rows.before) == 0 && S_ISREG(rows.before.st_mode);
  if (stored) {
    PixelopsReader reader = {ReadHead, &rows, static_cast<int64_t>(rows.before.st_size)};
    stored = PixelopsGetImageInfoReader(&reader, 0, &info) == kDecodeOk && info.storedLayout != 0;
  }
  // Rows the file's length holds, in a file of the kind that can take them; else the decode
  // says what is wrong.
  stored = stored && info.height > 0 && info.rowStride > 0 &&
           info.pixelOffset <= rows.before.st_size &&
           info.rowStride <= (rows.before.st_size - info.pixelOffset) / info.height &&
           (kind != OutKind::kTga || (info.width <= kTgaMaxSide && info.height <= kTgaMaxSide));
  if (!stored) {
    close(rows.file);
    return Stored::kOther;
  }
  rows.offset = info.pixelOffset;
  rows.stride = static_cast<size_t>(info.rowStride);
  rows.rowBytes = size_t{3} * static_cast<size_t>(info.width);
  rows.height = info.height;
  PixelopsRowSource source = {info.width, info.height, static_cast<unsigned>(info.storedLayout),
                              GetStoredRows, &rows};
  PixelopsFormat format = kind == OutKind::kTga ? kPixelopsTga : kPixelopsBmp;
  int error = PixelopsWriteFileRows(out.c_str(), format, &source,
                                    settings.rle ? unsigned{kPixelopsWriteRle} : 0u);
  close(rows.file);
  if (error == 0) return Stored::kWritten;
  if (!rows.why.empty()) {
    SayFailure("cannot read " + Quoted(in, false) + ": " + rows.why);
  } else {
    SayFailure("cannot write " + Quoted(out, true) + ": " + GetWriteFailure(out, error));
  }
  return Stored::kFailed;
}
#endif

// Converts IN to OUT; false after a line saying why when it cannot.
bool Convert(const std::string& in, const std::string& out, OutKind kind,
             const Settings& settings) {
#ifndef _WIN32
  if (in != "-" && out != "-") {
    Stored stored = WriteStoredRows(in, out, kind, settings);
    if (stored != Stored::kOther) return stored == Stored::kWritten;
  }
#endif
  DecodedImage image;
  int channels = 4;
  std::string why;
  if (!ReadInput(in, settings, &image, &channels, &why)) {
    SayFailure("cannot read " + Quoted(in, false) + ": " + why);
    return false;
  }
  bool written = WriteOutput(out, kind, settings, &image, channels, &why);
  free(image.pixels);
  if (!written) SayFailure("cannot write " + Quoted(out, true) + ": " + why);
  return written;
}

// What the workers of -o share: the files, the next index to take, whether any failed.
struct Batch {
  const std::vector<std::string>* ins;
  const std::vector<std::string>* outs;
  OutKind kind;
  Settings settings;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
};

void RunWorker(Batch* batch) {
  for (;;) {
    size_t i = batch->next.fetch_add(1);
    if (i >= batch->ins->size()) return;
    if (!Convert((*batch->ins)[i], (*batch->outs)[i], batch->kind, batch->settings)) {
      batch->failed = true;
    }
  }
}

#ifdef _WIN32
// The toolchain of the Windows build (mingw-w64 with Win32 threads) has no std::thread.
DWORD WINAPI RunWindowsWorker(LPVOID batch) {
  RunWorker(static_cast<Batch*>(batch));
  return 0;
}
#endif

unsigned GetProcessorCount() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
#else
  unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
#endif
}

// Runs `jobs` workers over the batch, this thread one of them; a worker that cannot be started
// leaves its share to the others.
void RunWorkers(Batch* batch, unsigned jobs) {
#ifdef _WIN32
  std::vector<HANDLE> threads;
  for (unsigned i = 1; i < jobs; ++i) {
    HANDLE thread = CreateThread(NULL, 0, RunWindowsWorker, batch, 0, NULL);
    if (thread != NULL) threads.push_back(thread);
  }
  RunWorker(batch);
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
#else
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < jobs; ++i) {
    try {
      threads.emplace_back(RunWorker, batch);
    } catch (const std::system_error&) {
      break;
    }
  }
  RunWorker(batch);
  for (std::thread& thread : threads) thread.join();
#endif
}

// Why `path` can't take -o's files: "no such folder", "not a folder"; null when it is a folder.
const char* GetFolderProblem(const std::string& path) {
#ifdef _WIN32
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  DWORD error = ERROR_FILE_NOT_FOUND;
  int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, NULL, 0);
  if (length > 0) {
    std::vector<wchar_t> wide(length);
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
    attributes = GetFileAttributesW(wide.data());
    error = GetLastError();
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return missing ? "no such folder" : "not a folder";
  }
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? NULL : "not a folder";
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? "no such folder" : "not a folder";
  return S_ISDIR(st.st_mode) ? NULL : "not a folder";
#endif
}

// An option's value: the next argument, or "" with `missing` set when there is none.
std::string TakeValue(const std::vector<std::string>& arguments, size_t* i, bool* missing) {
  if (*i + 1 >= arguments.size()) {
    *missing = true;
    return "";
  }
  return arguments[++*i];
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
  Settings settings;
  std::string dir;
  bool haveDir = false;
  unsigned jobs = 0;
  bool options = true;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    bool missing = false;
    if (options && argument == "--") {
      options = false;
    } else if (options && (argument == "--help" || argument == "-h" || argument == "--version")) {
      // An answer takes nothing else: "--version extra" is more likely a mistake than a wish.
      if (arguments.size() > 1) {
        const std::string& other = arguments[i == 0 ? 1 : 0];
        return FailUsage(argument + " takes no other arguments, not '" + other + "'");
      }
      errno = 0;
      if (argument == "--version") {
        printf("%s %s\n", kName, PIXELOPS_VERSION);
      } else {
        printf("%s%s", kUsage, kHelp);
      }
      return FinishAnswer(kName);
    } else if (options && argument == "--to") {
      std::string value = ToLower(TakeValue(arguments, &i, &missing));
      settings.to = value == "bmp"   ? OutKind::kBmp
                    : value == "tga" ? OutKind::kTga
                                     : OutKind::kNone;
      if (settings.to == OutKind::kNone) {
        return FailUsage(missing ? "--to needs bmp or tga"
                                 : "--to takes bmp or tga, not '" + arguments[i] + "'");
      }
    } else if (options && argument == "--rle") {
      settings.rle = true;
    } else if (options && argument == "--drop-alpha") {
      settings.dropAlpha = true;
    } else if (options && argument == "-o") {
      dir = TakeValue(arguments, &i, &missing);
      if (missing || dir.empty()) return FailUsage("-o needs a folder");
      haveDir = true;
    } else if (options && argument == "-j") {
      std::string value = TakeValue(arguments, &i, &missing);
      char* end = NULL;
      long count = missing ? 0 : strtol(value.c_str(), &end, 10);
      if (missing || value.empty() || *end != '\0' || count < 1 || count > 1024) {
        return FailUsage("-j needs a number of files at a time, 1 to 1024" +
                         (missing ? std::string() : ", not '" + value + "'"));
      }
      jobs = static_cast<unsigned>(count);
    } else if (options && argument.size() > 1 && argument[0] == '-') {
      return FailUsage("unknown option " + argument);
    } else {
      files.push_back(argument);
    }
  }

  if (!haveDir) {
    if (files.size() != 2) return FailUsage("IN and OUT, two files, are needed");
    const std::string& out = files[1];
    OutKind named = out == "-" ? OutKind::kNone : GetOutKind(out);
    OutKind kind = settings.to != OutKind::kNone ? settings.to : named;
    if (kind == OutKind::kNone) {
      return FailUsage(out == "-" ? std::string("--to bmp or --to tga is needed to write standard "
                                                "output")
                                  : "cannot write '" + out +
                                        "': OUT must end in .bmp or .tga, or --to name its kind");
    }
    if (named != OutKind::kNone && named != kind) {
      return FailUsage("'" + out + "' ends in " + EndingOf(named) + ", not the " + EndingOf(kind) +
                       " of --to");
    }
    if (settings.rle && kind != OutKind::kTga) return FailUsage("--rle writes only Targa files");
    return Convert(files[0], out, kind, settings) ? 0 : 1;
  }

  if (files.empty()) return FailUsage("-o needs one or more INs");
  if (settings.to == OutKind::kNone) {
    return FailUsage("-o needs --to bmp or --to tga, the kind of the files written");
  }
  if (settings.rle && settings.to != OutKind::kTga) {
    return FailUsage("--rle writes only Targa files");
  }
  std::vector<std::string> outs;
  std::map<std::string, size_t> taken;  // each OUT in lower case, and its IN's index
  std::string folder = dir;
#ifdef _WIN32
  bool separated = folder.back() == '/' || folder.back() == '\\' || folder.back() == ':';
#else
  bool separated = folder.back() == '/';
#endif
  if (!separated) folder += '/';
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i] == "-") return FailUsage("standard input has no name to write it under with -o");
    std::string name = GetBaseName(files[i]);
    if (name.empty()) return FailUsage("'" + files[i] + "' has no name to write it under");
    outs.push_back(folder + name + EndingOf(settings.to));
    // Names that differ only in case are one file on Windows' and macOS's file systems.
    auto added = taken.insert({ToLower(outs[i]), i});
    if (!added.second) {
      return FailUsage("'" + files[added.first->second] + "' and '" + files[i] +
                       "' would both be written as '" + outs[i] + "'");
    }
  }
  if (const char* problem = GetFolderProblem(dir)) {
    SayFailure("cannot write into '" + dir + "': " + problem);
    return 1;
  }
  Batch batch;
  batch.ins = &files;
  batch.outs = &outs;
  batch.kind = settings.to;
  batch.settings = settings;
  if (jobs == 0) jobs = GetProcessorCount();
  if (jobs > files.size()) jobs = static_cast<unsigned>(files.size());
  RunWorkers(&batch, jobs);
  return batch.failed ? 1 : 0;
}
