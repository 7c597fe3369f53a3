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
#include <vector>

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
// ASCII and reads as such, else in the system's code page, as the ANSI calls would take it.
std::wstring GetPlatformPath(const char* path) {
  bool ascii = true;
  for (const char* c = path; *c && ascii; ++c) ascii = static_cast<unsigned char>(*c) < 0x80;
  UINT codePage = CP_ACP;
  DWORD flags = 0;
  if (!ascii && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0) > 0) {
    codePage = CP_UTF8;
    flags = MB_ERR_INVALID_CHARS;
  }
  int length = MultiByteToWideChar(codePage, flags, path, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, flags, path, -1, &wide[0], length);
  wide.resize(static_cast<size_t>(length - 1));
  return wide;
}

HANDLE OpenPath(const char* path, DWORD access, DWORD share, DWORD disposition) {
  std::wstring wide = GetPlatformPath(path);
  if (wide.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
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
  std::wstring wide = GetPlatformPath(path);
  if (wide.empty()) {
    errno = EINVAL;
    return 0;
  }
  // A name longer than the file systems take (255 UTF-16 units) fails in ways that say nothing of
  // its length (Wine says the file is not there).
  size_t cut = wide.find_last_of(L"/\\:");
  if (wide.size() - (cut == std::wstring::npos ? 0 : cut + 1) > 255) {
    errno = ENAMETOOLONG;
    return 0;
  }
  DWORD attributes = GetFileAttributesW(wide.c_str());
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

// Creates the temporary file, open to no one else until it is closed. A temporary file that no
// process holds open is one left behind, and is removed first; one that another writer holds
// cannot be removed, and the result is then INVALID_HANDLE_VALUE, with errno EBUSY.
HANDLE CreateTemp(const std::string& temp) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    HANDLE handle = OpenPath(temp.c_str(), GENERIC_WRITE | DELETE, 0, CREATE_NEW);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      errno = GetErrnoOf(error);
      return INVALID_HANDLE_VALUE;
    }
    std::wstring wide = GetPlatformPath(temp.c_str());
    if (!DeleteFileW(wide.c_str())) {
      error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) continue;
      DWORD attributes = GetFileAttributesW(wide.c_str());
      errno = error == ERROR_SHARING_VIOLATION ? EBUSY
              : attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                  ? EEXIST
                  : GetErrnoOf(error);
      return INVALID_HANDLE_VALUE;
    }
  }
  errno = EBUSY;
  return INVALID_HANDLE_VALUE;
}

// Renames the file open on `handle` to `target`, replacing what is there. 0 with errno set when
// it can't.
int RenameOpenFile(HANDLE handle, const std::string& target) {
  std::wstring wide = GetPlatformPath(target.c_str());
  if (wide.empty()) {
    errno = EINVAL;
    return 0;
  }
  size_t nameBytes = wide.size() * sizeof(wchar_t);
  std::vector<unsigned char> record(sizeof(FILE_RENAME_INFO) + nameBytes);
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(record.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  memcpy(info->FileName, wide.c_str(), nameBytes + sizeof(wchar_t));
  if (SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(record.size()))) {
    return 1;
  }
  errno = GetErrnoOf(GetLastError());
  return 0;
}

// Marks the file open on `handle` to be removed when it is closed.
int RemoveOnClose(HANDLE handle) {
  FILE_DISPOSITION_INFO info = {TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != 0;
}

}  // namespace

void pixelops::SplitPath(const std::string& path, std::string* folder, std::string* name) {
  size_t cut = path.find_last_of("/\\:");
  *folder = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  *name = cut == std::string::npos ? path : path.substr(cut + 1);
}

int pixelops::FindTarget(const char* path, FileReplacement* replacement) {
  replacement->target = path;
  return CanReplace(path);
}

// Windows is not asked: the temporary name keeps to the limit of the common file systems.
long pixelops::GetFolderNameMax(const FileReplacement&) { return 0; }

int pixelops::OpenTemp(FileReplacement* replacement) {
  HANDLE handle = CreateTemp(replacement->temp);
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
  if (!error && !RenameOpenFile(handle, replacement->target)) error = errno;
  int removing = error && RemoveOnClose(handle);
  if (fclose(replacement->stream) != 0 && !error) error = errno ? errno : EIO;
  if (error && !removing) {
    std::wstring wide = GetPlatformPath(replacement->temp.c_str());
    DeleteFileW(wide.c_str());
  }
  return error;
}

FILE* pixelops::OpenRegularFile(const char* path, int* status) {
  // Other processes may go on reading, writing, renaming or removing the file while it is open.
  HANDLE handle = OpenPath(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesW(GetPlatformPath(path).c_str());
    if (status) {
      *status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kDecodeMissing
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
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    if (status) *status = kDecodeCannotOpen;
    return nullptr;
  }
  FILE* stream = _fdopen(fd, "rb");
  if (stream == nullptr) {
    _close(fd);
    if (status) *status = kDecodeCannotOpen;
  }
  return stream;
}

int pixelops::GetFileVersion(FILE* stream, FileVersion* version) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !IsRegularHandle(handle, &info)) return 0;
  version->length = static_cast<int64_t>(uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
  version->device = info.dwVolumeSerialNumber;
  version->index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  version->writeTime = static_cast<int64_t>(uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
                                            info.ftLastWriteTime.dwLowDateTime);
  return 1;
}

int pixelops::SeekStream(FILE* stream, int64_t offset) {
  return _fseeki64(stream, offset, SEEK_SET) == 0;
}

// Reads `length` bytes of the stream's file from `offset` on into `to`, past the stream's
// buffer and in one system call when the file has them all. 1 when it supplied every byte.
int pixelops::ReadFileAt(FILE* stream, int64_t offset, unsigned char* to, size_t length) {
  // The C library reads a request larger than its buffer straight into the destination.
  return SeekStream(stream, offset) && fread(to, 1, length, stream) == length;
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
