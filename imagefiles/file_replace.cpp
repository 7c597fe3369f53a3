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
// go with the process. The file also bears two marks that a user's file does not have
// (temp_mark.h): 16 bytes of its own in place of the header's first, which go in with the
// creation and give way to the header's own bytes only after every other write, just before the
// rename; and a last access time years ahead, which writes, renames and reads leave as it is,
// and which the writer sets to the present just after the rename, so that a copy of the finished
// file (cp -p) bears neither. A temporary file found at the name with either mark and no lock on
// it was left by a writer that was killed, or whose directory turned read-only before it could
// remove it; the next write removes it and starts afresh. One with a lock belongs to a writer at
// work, and is left alone: that write then gives 0 (EBUSY). Any other file at the name is
// someone else's (a user's own notes.bmp.tmp) and is left alone too: the write gives 0 with
// EEXIST, as for a directory there, until it is moved away. So at most one temporary file of a
// writer lies beside a target, and none once a write has gone through. On Linux the file is made
// without a name, and marked and locked before it gets one, so that not even a writer killed at
// its first step leaves a file without the marks. On Windows, where the creation and the marks
// are two steps (under Wine, two requests to its server), an empty file at the name, which holds
// nothing to lose, is taken for one a writer was killed between them and removed too. Other POSIX
// systems, and Linux file systems without nameless files, leave such an empty file alone: their
// steps lie a few instructions apart.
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
#include <cstring>

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

const char kTempSuffix[] = ".tmp";
// The longest header a writer hands over: a BMP's file and info headers.
const size_t kLongestImageHeader = 64;
// The longest file name when the file system does not say.
const long kDefaultNameMax = 255;

// A 32-bit FNV-1a hash of the `length` bytes of `text`, as 8 hexadecimal digits and a NUL.
void HashName(const char* text, size_t length, char digits[9]) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; ++i) {
    hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
  }
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 7; i >= 0; --i, hash >>= 4) digits[i] = kDigits[hash & 15];
  digits[8] = '\0';
}

// The name of the temporary file for a target called `name`, at most `nameMax` bytes long, after
// the `folderLength` bytes of `folder`: `name` with ".tmp" added, or, where that is too long, as
// much of `name` as fits, cut between whole UTF-8 characters, then "~", a hash of the whole name
// (so that two long names in one folder get temporary names of their own), and ".tmp". 0, with
// errno ENOMEM, when memory runs out.
int GetTempPath(const char* folder, size_t folderLength, const char* name, long nameMax,
                Scratch<char>* temp) {
  const size_t suffix = sizeof kTempSuffix - 1;
  size_t length = strlen(name);
  if (nameMax <= 0) nameMax = kDefaultNameMax;
  size_t limit = static_cast<size_t>(nameMax);
  // "~", 8 digits, ".tmp" and the NUL.
  char tail[1 + 8 + sizeof kTempSuffix];
  size_t keep = length;
  if (length + suffix <= limit) {
    memcpy(tail, kTempSuffix, sizeof kTempSuffix);
  } else {
    tail[0] = '~';
    HashName(name, length, tail + 1);
    memcpy(tail + 9, kTempSuffix, sizeof kTempSuffix);
    keep = limit > sizeof tail - 1 ? limit - (sizeof tail - 1) : 0;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  Scratch<char> kept;
  return JoinText(&kept, folder, folderLength, name, keep) &&
         JoinText(temp, kept.data, folderLength + keep, tail, strlen(tail));
}

}  // namespace

FILE* pixelops::BeginReplacement(const char* path, FileReplacement* replacement) {
  replacement->stream = nullptr;
  if (!FindTarget(path, replacement)) return nullptr;
  // The temporary file goes beside the target, in its folder.
  const char* target = replacement->target.data;
  size_t cut = GetNameOffset(target);
  if (!GetTempPath(target, cut, target + cut, GetFolderNameMax(*replacement), &replacement->temp)) {
    ReleaseTarget(replacement);
    return nullptr;
  }
  if (!OpenTemp(replacement)) return nullptr;
  return replacement->stream;
}

int pixelops::EndReplacement(FileReplacement* replacement, int written) {
  // The first failure's error, which the clean-up after it must not overwrite.
  int error = written ? 0 : (errno ? errno : EIO);
  error = CloseTemp(replacement, error);
  replacement->stream = nullptr;
  if (error) errno = error;
  return error == 0;
}

int pixelops::WriteImageFile(const char* path, const unsigned char* header, size_t headerBytes,
                             unsigned char* pixels, size_t rowBytes, size_t rows, size_t padBytes) {
  // The header goes out marked, and its own first bytes last of all.
  unsigned char marked[kLongestImageHeader];
  size_t markBytes = headerBytes < kTempMarkLength ? headerBytes : kTempMarkLength;
  if (headerBytes > sizeof marked) {
    errno = EINVAL;
    return 0;
  }
  memcpy(marked, header, headerBytes);
  memcpy(marked, kTempMarkBytes, markBytes);
  FileReplacement replacement;
  FILE* stream = BeginReplacement(path, &replacement);
  if (stream == nullptr) return 0;
  int written = WritePixelRows(stream, marked, headerBytes, pixels, rowBytes, rows, padBytes) &&
                WriteFileAt(stream, 0, header, markBytes);
  return EndReplacement(&replacement, written);
}
