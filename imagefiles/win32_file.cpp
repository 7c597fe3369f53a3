// SPDX-License-Identifier: Zlib
// The Windows half of the file code: regular files opened for reading by any name (UTF-8 or the
// code page), their versions, reads at an offset, writes through the file's own handle, the
// system's errors as errno values, and the Windows steps of a replacement (file_replace.cpp): the
// target and its read-only attribute checked, a temporary file opened with no sharing, and its
// rename while it is still open.
#include "file_io.h"
#include "imagefiles.h"
#include "platform_file.h"
#include "win32_windows.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

// The most one WriteFile call is handed: the writers' pieces are no larger.
const size_t kWriteCallBytes = size_t{4} << 20;

// The errno value for a Windows error (GetLastError).
int GetErrnoOf(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

// The wide name of `path` for the wide calls: the path read as UTF-8 when it holds bytes beyond
// ASCII and reads as such, else in the system's code page, as the ANSI calls would take it, into
// `wide`. 0, with errno EINVAL for an empty path or one that does not convert, or ENOMEM.
int GetPlatformPath(const char* path, Scratch<wchar_t>* wide) {
  bool ascii = true;
  for (const char* c = path; *c && ascii; ++c) ascii = static_cast<unsigned char>(*c) < 0x80;
  UINT codePage = CP_ACP;
  DWORD flags = 0;
  if (!ascii && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0) > 0) {
    codePage = CP_UTF8;
    flags = MB_ERR_INVALID_CHARS;
  }
  int length = MultiByteToWideChar(codePage, flags, path, -1, nullptr, 0);
  if (length <= 1) {
    errno = EINVAL;
    return 0;
  }
  if (!AllocateScratch(wide, static_cast<size_t>(length))) return 0;
  MultiByteToWideChar(codePage, flags, path, -1, wide->data, length);
  return 1;
}

HANDLE OpenPath(const char* path, DWORD access, DWORD share, DWORD disposition) {
  Scratch<wchar_t> wide;
  if (!GetPlatformPath(path, &wide)) {
    SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(wide.data, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// 1 when `handle` is open on a disk file that is not a directory.
int IsRegularHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, info) &&
         !(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// 1 when a new file can go to `path`: nothing is there, or a regular file without the read-only
// attribute that the caller may open for writing. 0 with errno set otherwise.
int CanReplace(const char* path) {
  Scratch<wchar_t> wide;
  if (!GetPlatformPath(path, &wide)) return 0;
  // A name longer than the file systems take (255 UTF-16 units) fails in ways that say nothing of
  // its length (Wine says the file is not there).
  size_t end = wcslen(wide.data), start = end;
  while (start > 0 && !wcschr(L"/\\:", wide.data[start - 1])) --start;
  if (end - start > 255) {
    errno = ENAMETOOLONG;
    return 0;
  }
  DWORD attributes = GetFileAttributesW(wide.data);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return 1;
    // What has no attributes to give (under Wine, a named pipe) is judged by opening it, below.
    attributes = 0;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    errno = EISDIR;
    return 0;
  }
  // The read-only attribute refuses writes to everyone, administrators too.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    errno = EACCES;
    return 0;
  }
  HANDLE handle = OpenPath(path, GENERIC_WRITE, kShareAll, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = GetErrnoOf(GetLastError());
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  int regular = IsRegularHandle(handle, &info);
  CloseHandle(handle);
  if (!regular) errno = EINVAL;
  return regular;
}

// Marks the file open on `handle` to be removed when it is closed.
int RemoveOnClose(HANDLE handle) {
  FILE_DISPOSITION_INFO info = {TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != 0;
}

// The mark as a Windows time: 100-nanosecond units since 1601.
const uint64_t kUnixEpoch = 116444736000000000u;
const uint64_t kTempMarkTime =
    kUnixEpoch + uint64_t{kTempMarkSeconds} * 10000000 + kTempMarkNanoseconds / 100;

// Writes `length` bytes at `data` to the file open on `handle` at `offset`, which leaves the
// file's position after them. 1 when every byte was written.
int WriteHandleAt(HANDLE handle, uint64_t offset, const unsigned char* data, size_t length) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD put = 0;
  return WriteFile(handle, data, static_cast<DWORD>(length), &put, &at) && put == length;
}

// Puts the marks (temp_mark.h) on the new temporary file open on `handle`: its first bytes, and
// its last access time. Where the file system takes no such time, the bytes alone mark the file.
// 0 when the file's position can't be put back at its start, where the writes begin.
int MarkTemp(HANDLE handle) {
  // A write that fails here (a full volume) fails the writes that follow too.
  WriteHandleAt(handle, 0, kTempMarkBytes, kTempMarkLength);
  FILETIME mark = {static_cast<DWORD>(kTempMarkTime), static_cast<DWORD>(kTempMarkTime >> 32)};
  SetFileTime(handle, nullptr, &mark, nullptr);
  LARGE_INTEGER start = {};
  return SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) != 0;
}

// Takes the mark of its time off the file open on `handle`: its last access time becomes the
// present.
void UnmarkTime(HANDLE handle) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  SetFileTime(handle, nullptr, &now, nullptr);
}

// Whether the file open on `handle`, of which `info` was taken, bears a mark of a writer's
// temporary file: its time, or its first bytes (which a read leaves as they are).
bool IsMarked(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  uint64_t time =
      uint64_t{info.ftLastAccessTime.dwHighDateTime} << 32 | info.ftLastAccessTime.dwLowDateTime;
  if (time >= kUnixEpoch && IsTempMark(static_cast<int64_t>((time - kUnixEpoch) / 10000000),
                                       static_cast<long>((time - kUnixEpoch) % 10000000) * 100)) {
    return true;
  }
  unsigned char start[kTempMarkLength];
  DWORD got = 0;
  return ReadFile(handle, start, sizeof start, &got, nullptr) && got == sizeof start &&
         memcmp(start, kTempMarkBytes, sizeof start) == 0;
}

// Removes the temporary file `wide` that a killed writer left: one that no process holds open
// without sharing its deletion (a writer at work shares nothing), with a mark or empty. A file
// cannot be made here with its marks in one step, so a writer killed between the creation and
// the marks leaves an empty one; an empty file holds nothing to lose. 1 when the name is free
// now; 0 when a writer at work holds it (errno EBUSY), it is a directory or not a writer's
// (EEXIST: it is left as it is), or it can't be removed.
int RemoveStaleTemp(const wchar_t* wide) {
  HANDLE handle = CreateFileW(wide, GENERIC_READ | DELETE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return 1;
    DWORD attributes = GetFileAttributesW(wide);
    errno = error == ERROR_SHARING_VIOLATION ? EBUSY
            : attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                ? EEXIST
                : GetErrnoOf(error);
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  int error = 0;
  if (!IsRegularHandle(handle, &info) ||
      !((info.nFileSizeHigh == 0 && info.nFileSizeLow == 0) || IsMarked(handle, info))) {
    error = EEXIST;
  } else if (!RemoveOnClose(handle)) {
    error = GetErrnoOf(GetLastError());
  }
  CloseHandle(handle);
  errno = error;
  return error == 0;
}

// Creates the temporary file with its marks, open to no one else until it is closed. A temporary
// file that no process holds open, with a mark or empty, is one left behind, and is removed first;
// one that another writer holds cannot be opened, and the result is then INVALID_HANDLE_VALUE,
// with errno EBUSY; any other file there is left alone (EEXIST).
HANDLE CreateTemp(const char* temp) {
  Scratch<wchar_t> wide;
  if (!GetPlatformPath(temp, &wide)) return INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    HANDLE handle = CreateFileW(wide.data, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      if (MarkTemp(handle)) return handle;
      errno = GetErrnoOf(GetLastError());
      RemoveOnClose(handle);
      CloseHandle(handle);
      return INVALID_HANDLE_VALUE;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      errno = GetErrnoOf(error);
      return INVALID_HANDLE_VALUE;
    }
    if (!RemoveStaleTemp(wide.data)) return INVALID_HANDLE_VALUE;
  }
  errno = EBUSY;
  return INVALID_HANDLE_VALUE;
}

// Renames the file open on `handle` to `target`, replacing what is there. 0 with errno set when
// it can't.
int RenameOpenFile(HANDLE handle, const char* target) {
  Scratch<wchar_t> wide;
  if (!GetPlatformPath(target, &wide)) return 0;
  size_t nameBytes = wcslen(wide.data) * sizeof(wchar_t);
  Scratch<unsigned char> record;
  if (!AllocateScratch(&record, sizeof(FILE_RENAME_INFO) + nameBytes, true)) return 0;
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(record.data);
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  memcpy(info->FileName, wide.data, nameBytes + sizeof(wchar_t));
  if (SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(record.size))) {
    return 1;
  }
  errno = GetErrnoOf(GetLastError());
  return 0;
}

}  // namespace

size_t pixelops::GetNameOffset(const char* path) {
  size_t cut = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/' || path[i] == '\\' || path[i] == ':') cut = i + 1;
  }
  return cut;
}

int pixelops::FindTarget(const char* path, FileReplacement* replacement) {
  return JoinText(&replacement->target, path, strlen(path)) && CanReplace(path);
}

void pixelops::ReleaseTarget(FileReplacement*) {}

// Windows is not asked: the temporary name keeps to the limit of the common file systems.
long pixelops::GetFolderNameMax(const FileReplacement&) { return 0; }

int pixelops::OpenTemp(FileReplacement* replacement) {
  HANDLE handle = CreateTemp(replacement->temp.data);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  errno = 0;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd >= 0) replacement->stream = _fdopen(fd, "wb");
  if (replacement->stream == nullptr) {
    int error = errno ? errno : EMFILE;
    RemoveOnClose(handle);
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(handle);
    }
    errno = error;
    return 0;
  }
  return 1;
}

int pixelops::CloseTemp(FileReplacement* replacement, int error) {
  // Renamed while still open: no other writer can take the file between the close and the rename.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(replacement->stream)));
  if (!error && fflush(replacement->stream) != 0) error = errno ? errno : EIO;
  if (!error && ferror(replacement->stream)) error = EIO;
  if (!error && !RenameOpenFile(handle, replacement->target.data)) error = errno;
  // The target's now: a copy of it under the temporary name must not pass for one left behind.
  if (!error) UnmarkTime(handle);
  int removing = error && RemoveOnClose(handle);
  if (fclose(replacement->stream) != 0 && !error) error = errno ? errno : EIO;
  Scratch<wchar_t> wide;
  // A temporary file that can't be removed now keeps its mark, and a later write removes it.
  if (error && !removing && GetPlatformPath(replacement->temp.data, &wide)) DeleteFileW(wide.data);
  return error;
}

namespace {

void SetVersion(const BY_HANDLE_FILE_INFORMATION& info, FileVersion* version) {
  version->length = static_cast<int64_t>(uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
  version->device = info.dwVolumeSerialNumber;
  version->index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  version->writeTime = static_cast<int64_t>(uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
                                            info.ftLastWriteTime.dwLowDateTime);
}

}  // namespace

FILE* pixelops::OpenRegularFile(const char* path, int* status, FileVersion* version) {
  // Other processes may go on reading, writing, renaming or removing the file while it is open.
  HANDLE handle = OpenPath(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    Scratch<wchar_t> wide;
    DWORD attributes = error != ERROR_NOT_ENOUGH_MEMORY && GetPlatformPath(path, &wide)
                           ? GetFileAttributesW(wide.data)
                           : INVALID_FILE_ATTRIBUTES;
    if (status) {
      *status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kDecodeMissing
                : error == ERROR_NOT_ENOUGH_MEMORY                             ? kDecodeNoMemory
                : attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                    ? kDecodeNotRegular
                    : kDecodeCannotOpen;
    }
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // A console, a serial port or a pipe is not a disk file; a directory does not open this way.
  if (!IsRegularHandle(handle, &info)) {
    CloseHandle(handle);
    if (status) *status = kDecodeNotRegular;
    return nullptr;
  }
  SetVersion(info, version);
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    if (status) *status = kDecodeCannotOpen;
    return nullptr;
  }
  FILE* stream = _fdopen(fd, "rb");
  if (stream == nullptr) {
    if (status) *status = errno == ENOMEM ? kDecodeNoMemory : kDecodeCannotOpen;
    _close(fd);
  }
  return stream;
}

int pixelops::GetFileVersion(FILE* stream, FileVersion* version) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !IsRegularHandle(handle, &info)) return 0;
  SetVersion(info, version);
  return 1;
}

int pixelops::OpenOffsetFile(const char* path, OffsetFile* file, FileVersion* version) {
  int status;
  *file = OpenRegularFile(path, &status, version);
  return *file != nullptr ? kDecodeOk : status;
}

int pixelops::GetOffsetFileVersion(OffsetFile file, FileVersion* version) {
  return GetFileVersion(file, version);
}

void pixelops::CloseOffsetFile(OffsetFile file) { fclose(file); }

OffsetFile pixelops::GetOffsetFile(FILE* stream) { return stream; }

int pixelops::SeekStream(FILE* stream, int64_t offset) {
  return _fseeki64(stream, offset, SEEK_SET) == 0;
}

int pixelops::ReadFileAt(OffsetFile stream, int64_t offset, unsigned char* to, size_t length) {
  // The C library reads a request larger than its buffer straight into the destination.
  return SeekStream(stream, offset) && fread(to, 1, length, stream) == length;
}

int pixelops::ReadFileRowsReversed(FILE* stream, int64_t offset, unsigned char* block,
                                   size_t rowBytes, size_t rows) {
  for (size_t row = 0; row < rows; ++row) {
    int64_t at = offset + static_cast<int64_t>(row * rowBytes);
    if (!ReadFileAt(stream, at, block + (rows - 1 - row) * rowBytes, rowBytes)) return 0;
  }
  return 1;
}

int pixelops::WriteFileAt(FILE* stream, int64_t offset, const unsigned char* data, size_t length) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (WriteHandleAt(handle, static_cast<uint64_t>(offset), data, length)) return 1;
  errno = GetErrnoOf(GetLastError());
  return 0;
}

int pixelops::WriteSpans(FILE* stream, const Span* spans, size_t count) {
  // The file's own handle, so that a write cut short (a full volume) is seen as such and the
  // next one gives the system's reason, which the C library's _write may lose.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* data = spans[i].data;
    size_t left = spans[i].length;
    while (left > 0) {
      DWORD piece = static_cast<DWORD>(std::min<size_t>(left, kWriteCallBytes));
      DWORD put = 0;
      if (!WriteFile(handle, data, piece, &put, nullptr)) {
        errno = GetErrnoOf(GetLastError());
        return 0;
      }
      if (put == 0) {
        errno = ENOSPC;
        return 0;
      }
      data += put;
      left -= put;
    }
  }
  return 1;
}
