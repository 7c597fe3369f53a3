// SPDX-License-Identifier: Zlib
// Whole-file replacement for the writers, and the opening and file system queries of the readers.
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

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <vector>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

// Tries at making the temporary file when other writers keep removing or renaming it.
const int kTempAttempts = 8;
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

// Splits `path` into its folder, with the separator, and its file name.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
#ifdef _WIN32
  size_t cut = path.find_last_of("/\\:");
#else
  size_t cut = path.rfind('/');
#endif
  *folder = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  *name = cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

#ifdef _WIN32

int pixelops::GetErrnoOf(unsigned long error) {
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

#endif

namespace {

#ifdef _WIN32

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
  // A name longer than the file systems take fails in ways that say nothing of its length (Wine
  // says the file is not there).
  size_t cut = wide.find_last_of(L"/\\:");
  if (wide.size() - (cut == std::wstring::npos ? 0 : cut + 1) > size_t{kDefaultNameMax}) {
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

#else

// Links followed from one name before the chain is taken for a loop, as the system's own limit.
const int kMaxLinks = 40;

#ifdef O_PATH
const int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
const int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A descriptor of the folder `folder` names relative to the folder `at` (a descriptor, or
// AT_FDCWD for the working directory): `at` itself for an empty name, else a new descriptor, or
// -1 with errno set. Names in the working directory, the captures' own, so need no descriptor.
int OpenFolderAt(int at, const std::string& folder) {
  return folder.empty() ? at : openat(at, folder.c_str(), kFolderFlags);
}

void CloseFolder(int folder) {
  if (folder >= 0) close(folder);
}

// The longest file name the folder `folder` (as for OpenFolderAt) takes.
long GetNameMax(int folder) {
  return folder == AT_FDCWD ? pathconf(".", _PC_NAME_MAX) : fpathconf(folder, _PC_NAME_MAX);
}

// The target of the symbolic link `name` in the folder open on `folder`, or false with errno set.
bool ReadLinkAt(int folder, const std::string& name, std::string* target) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t length = readlinkat(folder, name.c_str(), &buffer[0], buffer.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) < buffer.size()) {
      target->assign(buffer, 0, static_cast<size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Where a new file for `path` goes: the folder (in *folder, as for OpenFolderAt) and the name
// in it.
// That is the file a chain of symbolic links at `path` ends at, so that the links stay links,
// or `path` itself. Each link is read relative to the folder that holds it. 1 when a new file
// can go there: nothing is there, or a regular file that the caller may write; 0 with errno set
// and no descriptor otherwise. `mode` gets the permission bits of an existing file, -1
// otherwise.
int ProbeTarget(const char* path, int* folder, std::string* name, int* mode) {
  *mode = -1;
  std::string part;
  SplitPath(path, &part, name);
  *folder = OpenFolderAt(AT_FDCWD, part);
  if (*folder == -1) return 0;
  int error = 0;
  struct stat st;
  for (int links = 0; error == 0; ++links) {
    // A name that ends in a separator is the folder itself.
    if (name->empty()) *name = ".";
    if (fstatat(*folder, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      break;
    }
    std::string target;
    if (links == kMaxLinks) {
      error = ELOOP;
    } else if (!ReadLinkAt(*folder, *name, &target)) {
      error = errno;
    } else {
      SplitPath(target, &part, name);
      // An absolute target ignores the folder it is read in.
      int next = OpenFolderAt(*folder, part);
      if (next == -1) error = errno;
      if (next != *folder) CloseFolder(*folder);
      *folder = next;
    }
  }
  if (error == 0 && fstatat(*folder, name->c_str(), &st, 0) == 0) {
    if (!S_ISREG(st.st_mode)) {
      error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else if (faccessat(*folder, name->c_str(), W_OK, AT_EACCESS) != 0) {
      // As an open for writing would decide: permissions, ACLs, a read-only mount, root's rights.
      error = errno;
    } else {
      *mode = static_cast<int>(st.st_mode & 07777);
    }
  }
  if (error != 0) {
    CloseFolder(*folder);
    *folder = -1;
    errno = error;
    return 0;
  }
  return 1;
}

// Takes the lock that marks a temporary file as in use. A file system without locks gives no
// protection, and the file is taken as free.
int LockTemp(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

// 1 when the open `fd` is the file at `name` in the folder open on `folder` now, not one that
// has been renamed away.
int IsFileAt(int fd, int folder, const char* name) {
  struct stat open, named;
  return fstat(fd, &open) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Removes a temporary file at `name` in the folder open on `folder` that no writer holds: one
// left behind. 1 when the name is free now; 0 when a writer at work holds the file (errno
// EBUSY), it is not a regular file at all (EEXIST), or it can't be removed.
int RemoveStaleTemp(int folder, const char* name) {
  int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 1;
    if (errno == ELOOP) errno = EEXIST;  // a symbolic link
    return 0;
  }
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EEXIST;
  } else if (!LockTemp(fd) || !IsFileAt(fd, folder, name)) {
    error = EBUSY;
  } else if (unlinkat(folder, name, 0) != 0) {
    error = errno;
  }
  close(fd);
  errno = error;
  return error == 0;
}

// Creates the temporary file `temp` in the folder open on `folder` and locks it; -1 with errno
// set when it can't be made or another writer holds it.
int CreateTemp(int folder, const std::string& temp) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    // 0666 so that the umask decides the new file's permissions, as it would for fopen.
    int fd = openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Between the creation and the lock, another writer may have taken the new file for one
      // left behind and removed it.
      if (LockTemp(fd) && IsFileAt(fd, folder, temp.c_str())) return fd;
      close(fd);
      continue;
    }
    if (errno != EEXIST || !RemoveStaleTemp(folder, temp.c_str())) return -1;
  }
  errno = EBUSY;  // other writers kept taking the name
  return -1;
}

#endif

}  // namespace

FILE* pixelops::BeginReplacement(const char* path, FileReplacement* replacement) {
  replacement->stream = nullptr;
  replacement->temp.clear();
#ifdef _WIN32
  std::string folder, name;
  replacement->target = path;
  if (!CanReplace(path)) return nullptr;
  SplitPath(replacement->target, &folder, &name);
  replacement->temp = folder + GetTempName(name, kDefaultNameMax);
  HANDLE handle = CreateTemp(replacement->temp);
  if (handle == INVALID_HANDLE_VALUE) {
    replacement->temp.clear();
    return nullptr;
  }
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
    replacement->temp.clear();
    errno = error;
  }
#else
  replacement->lock = -1;
  int mode = -1;
  int folderFd = -1;
  if (!ProbeTarget(path, &folderFd, &replacement->target, &mode)) return nullptr;
  replacement->folder = folderFd;
  replacement->temp = GetTempName(replacement->target, GetNameMax(folderFd));
  int fd = CreateTemp(folderFd, replacement->temp);
  if (fd < 0) {
    int error = errno;
    CloseFolder(folderFd);
    replacement->folder = -1;
    replacement->temp.clear();
    errno = error;
    return nullptr;
  }
  if (mode >= 0) fchmod(fd, static_cast<mode_t>(mode));
  // A second descriptor keeps the lock from the stream's close until after the rename.
  replacement->lock = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (replacement->lock >= 0) replacement->stream = fdopen(fd, "wb");
  if (replacement->stream == nullptr) {
    int error = errno;
    unlinkat(folderFd, replacement->temp.c_str(), 0);
    close(fd);
    if (replacement->lock >= 0) close(replacement->lock);
    CloseFolder(folderFd);
    replacement->lock = -1;
    replacement->folder = -1;
    replacement->temp.clear();
    errno = error;
  }
#endif
  return replacement->stream;
}

int pixelops::EndReplacement(FileReplacement* replacement, int written) {
  // The first failure's error, which the clean-up after it must not overwrite.
  int error = written ? 0 : (errno ? errno : EIO);
#ifdef _WIN32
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
#else
  int folder = replacement->folder;
  if (fclose(replacement->stream) != 0 && !error) error = errno;
  // Still locked through `lock`, so that no other writer takes the file before the rename.
  if (!error && renameat(folder, replacement->temp.c_str(), folder, replacement->target.c_str())) {
    error = errno;
  }
  // A temporary file that can't be removed now is removed by a later write.
  if (error) unlinkat(folder, replacement->temp.c_str(), 0);
  close(replacement->lock);
  CloseFolder(folder);
  replacement->lock = -1;
  replacement->folder = -1;
#endif
  replacement->stream = nullptr;
  replacement->temp.clear();
  if (error) errno = error;
  return error == 0;
}

#ifdef _WIN32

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

#else

FILE* pixelops::OpenRegularFile(const char* path, int* status) {
  // Without O_NONBLOCK, opening a pipe waits for a writer, and some devices wait for a carrier.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (status) *status = errno == ENOENT || errno == ENOTDIR ? kDecodeMissing : kDecodeCannotOpen;
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    if (status) *status = kDecodeNotRegular;
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    close(fd);
    if (status) *status = kDecodeCannotOpen;
  }
  return stream;
}

int pixelops::GetFileVersion(FILE* stream, FileVersion* version) {
  struct stat st;
  if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  version->length = static_cast<int64_t>(st.st_size);
  version->device = static_cast<uint64_t>(st.st_dev);
  version->index = static_cast<uint64_t>(st.st_ino);
#if defined(__APPLE__)
  version->writeTime =
      static_cast<int64_t>(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
#else
  version->writeTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
  return 1;
}

#endif

int pixelops::WriteImageFile(const char* path, const unsigned char* header, size_t headerBytes,
                             unsigned char* pixels, size_t rowBytes, size_t rows, size_t padBytes) {
  FileReplacement replacement;
  FILE* stream = BeginReplacement(path, &replacement);
  if (stream == nullptr) return 0;
  int written = WritePixelRows(stream, header, headerBytes, pixels, rowBytes, rows, padBytes);
  return EndReplacement(&replacement, written);
}

int pixelops::IsSameFileVersion(FILE* stream, const FileVersion* version) {
  FileVersion now;
  return GetFileVersion(stream, &now) && now.length == version->length &&
         now.device == version->device && now.index == version->index &&
         now.writeTime == version->writeTime;
}

int pixelops::SeekStream(FILE* stream, int64_t offset) {
#ifdef _WIN32
  return _fseeki64(stream, offset, SEEK_SET) == 0;
#else
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}
