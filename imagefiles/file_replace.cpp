// SPDX-License-Identifier: Zlib
// Whole-file replacement for the writers: the protocol, over the steps each platform takes
// (posix_file.cpp, win32_file.cpp).
//
// A writer fills a new file under a temporary name in the target's directory and renames it over
// the target only once every write has succeeded, so a reader, a crash or a full disk sees
// either the previous file or the whole new one, never a torn one. There is no fsync: captures
// come hundreds of times a second, and what matters is that the name never shows a partial file,
// not that the newest capture survives a power cut.
//
// Only regular files are written. A target that is a device, a pipe or a directory is refused
// before anything is opened, so that no write waits for a reader or goes to a device, and so is
// an existing file that the caller may not write. A symbolic link is followed on POSIX systems:
// the file it names is replaced and the link stays. There every name is taken relative to its
// folder's descriptor, the link's target relative to the folder that holds the link, so that a
// path of any length (a working directory deeper than PATH_MAX) leads where the system would.
//
// Each target has one temporary name, "<name>.tmp" (shortened where that would be longer than
// the file system allows), and the writer holds a lock on that file from its creation to the
// rename: an advisory lock on POSIX systems, an open with no sharing on Windows, both of which
// go with the process. A temporary file found at the name with no lock on it was left by a writer
// that was killed, or whose directory turned read-only before it could remove it; the next write
// removes it and starts afresh. One with a lock belongs to a writer at work, and is left alone:
// that write then gives 0. So at most one temporary file lies beside a target, and none once a
// write has gone through.
//
// A write that gives 0 leaves errno saying why: the first failure's own error, kept through the
// clean-up after it. Refusals that no system call makes have errors of their own: EISDIR for a
// directory, EINVAL for anything else that is not a regular file, EACCES for a file the caller
// may not write, EBUSY for a temporary file another writer holds, EEXIST for a temporary name
// taken by something that is not a regular file. On Windows the system's errors are turned
// into the errno values of the same meaning.
#include "file_io.h"
#include "imagefiles.h"
#include "platform_file.h"

#include <cerrno>

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

const char kTempSuffix[] = ".tmp";
// The longest file name when the file system does not say.
const long kDefaultNameMax = 255;

// A 32-bit FNV-1a hash of `text`, as 8 hexadecimal digits.
std::string HashName(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  static const char kDigits[] = "0123456789abcdef";
  std::string digits(8, '0');
  for (int i = 7; i >= 0; --i, hash >>= 4) digits[static_cast<size_t>(i)] = kDigits[hash & 15];
  return digits;
}

// The name of the temporary file for a target called `name`, at most `nameMax` bytes long:
// `name` with ".tmp" added, or, where that is too long, as much of `name` as fits, cut between
// whole UTF-8 characters, then "~", a hash of the whole name (so that two long names in one
// folder get temporary names of their own), and ".tmp".
std::string GetTempName(const std::string& name, long nameMax) {
  const size_t suffix = sizeof kTempSuffix - 1;
  if (nameMax <= 0) nameMax = kDefaultNameMax;
  size_t limit = static_cast<size_t>(nameMax);
  if (name.size() + suffix <= limit) return name + kTempSuffix;
  std::string hash = "~" + HashName(name);
  size_t keep = limit > suffix + hash.size() ? limit - suffix - hash.size() : 0;
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + hash + kTempSuffix;
}

}  // namespace

FILE* pixelops::BeginReplacement(const char* path, FileReplacement* replacement) {
  replacement->stream = nullptr;
  replacement->temp.clear();
  if (!FindTarget(path, replacement)) return nullptr;
  // The temporary file goes beside the target, in its folder.
  std::string folder, name;
  SplitPath(replacement->target, &folder, &name);
  replacement->temp = folder + GetTempName(name, GetFolderNameMax(*replacement));
  if (!OpenTemp(replacement)) {
    replacement->temp.clear();
    return nullptr;
  }
  return replacement->stream;
}

int pixelops::EndReplacement(FileReplacement* replacement, int written) {
  // The first failure's error, which the clean-up after it must not overwrite.
  int error = written ? 0 : (errno ? errno : EIO);
  error = CloseTemp(replacement, error);
  replacement->stream = nullptr;
  replacement->temp.clear();
  if (error) errno = error;
  return error == 0;
}

int pixelops::WriteImageFile(const char* path, const unsigned char* header, size_t headerBytes,
                             unsigned char* pixels, size_t rowBytes, size_t rows, size_t padBytes) {
  FileReplacement replacement;
  FILE* stream = BeginReplacement(path, &replacement);
  if (stream == nullptr) return 0;
  int written = WritePixelRows(stream, header, headerBytes, pixels, rowBytes, rows, padBytes);
  return EndReplacement(&replacement, written);
}
