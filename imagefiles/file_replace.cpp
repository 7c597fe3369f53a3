// Whole-file replacement for the writers, and the opening and file system queries of the readers.
//
// A writer fills a new file under a temporary name in the target's directory and renames it over
// the target only once every write and the close have succeeded, so a reader, a crash or a full
// disk sees either the previous file or the whole new one, never a torn one. There is no fsync:
// captures come hundreds of times a second, and what matters is that the name never shows a
// partial file, not that the newest capture survives a power cut.
//
// A target that exists and is not a regular file (a device such as /dev/full, a pipe) is written
// in place: renaming over it would replace the device itself.
//
// A temporary file that cannot be removed when its write fails (its directory turned read-only
// between the close and the rename) is remembered and removed by a later write, so that a
// directory that becomes writable again is not left holding it.
#include "file_io.h"
#include "imagefiles.h"

#include <atomic>
#include <cerrno>
#include <vector>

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
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <cstdlib>
#endif

namespace {

// Distinguishes the temporary names of one process.
std::atomic<unsigned> g_tempCounter{0};

const int kTempAttempts = 100;

#ifdef _WIN32

int GetProcessNumber() { return _getpid(); }

int CreateExclusive(const char* name) {
  return _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
}

void CloseDescriptor(int fd) { _close(fd); }

FILE* OpenDescriptor(int fd) { return _fdopen(fd, "wb"); }

// 1 when the file is gone, whether removed now or already missing.
int RemoveFile(const char* name) { return _unlink(name) == 0 || errno == ENOENT; }

int MoveOver(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

// 1 for a regular file, 0 for anything else that exists, -1 when nothing is there.
int ProbeTarget(const char* path, std::string* target, int* mode) {
  *target = path;
  *mode = -1;
  struct _stat64 st;
  if (_stat64(path, &st) != 0) return -1;
  return (st.st_mode & _S_IFMT) == _S_IFREG ? 1 : 0;
}

#else

int GetProcessNumber() { return static_cast<int>(getpid()); }

// 0666 so that the umask decides the new file's permissions, as it would for fopen.
int CreateExclusive(const char* name) {
  return open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

void CloseDescriptor(int fd) { close(fd); }

FILE* OpenDescriptor(int fd) { return fdopen(fd, "wb"); }

// 1 when the file is gone, whether removed now or already missing.
int RemoveFile(const char* name) { return unlink(name) == 0 || errno == ENOENT; }

int MoveOver(const char* from, const char* to) { return rename(from, to) == 0; }

// 1 for a regular file, 0 for anything else that exists, -1 when nothing is there. A symbolic
// link is followed, so that the file it names is replaced and the link stays a link. `mode` gets
// the permission bits of an existing regular file, to carry them over to its replacement.
int ProbeTarget(const char* path, std::string* target, int* mode) {
  *target = path;
  *mode = -1;
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* resolved = realpath(path, nullptr)) {
      *target = resolved;
      free(resolved);
    }
  }
  if (stat(target->c_str(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) return 0;
  *mode = static_cast<int>(st.st_mode & 07777);
  return 1;
}

#endif

// Temporary files whose removal failed, tried again by each later write. Few ever gather (one
// per failed write of a directory that is read-only); past kMaxUnremoved the oldest is dropped.
// A spin lock, as mingw's win32 thread model has no std::mutex.
std::vector<std::string> g_unremovedTemps;
std::atomic_flag g_unremovedLock = ATOMIC_FLAG_INIT;
const size_t kMaxUnremoved = 16;

void LockUnremoved() {
  while (g_unremovedLock.test_and_set(std::memory_order_acquire)) {
  }
}

void UnlockUnremoved() { g_unremovedLock.clear(std::memory_order_release); }

void RemoveTemp(const std::string& temp) {
  if (RemoveFile(temp.c_str())) return;
  LockUnremoved();
  if (g_unremovedTemps.size() >= kMaxUnremoved) g_unremovedTemps.erase(g_unremovedTemps.begin());
  g_unremovedTemps.push_back(temp);
  UnlockUnremoved();
}

void RetryUnremovedTemps() {
  LockUnremoved();
  for (size_t i = 0; i < g_unremovedTemps.size();) {
    if (RemoveFile(g_unremovedTemps[i].c_str())) {
      g_unremovedTemps.erase(g_unremovedTemps.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  UnlockUnremoved();
}

}  // namespace

FILE* BeginReplacement(const char* path, FileReplacement* replacement) {
  replacement->stream = nullptr;
  replacement->temp.clear();
  RetryUnremovedTemps();
  int mode = -1;
  if (ProbeTarget(path, &replacement->target, &mode) == 0) {
    replacement->stream = fopen(path, "wb");
    return replacement->stream;
  }
  std::string prefix = replacement->target + "." + std::to_string(GetProcessNumber()) + ".";
  int fd = -1;
  for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
    replacement->temp = prefix + std::to_string(g_tempCounter++) + ".tmp";
    fd = CreateExclusive(replacement->temp.c_str());
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    replacement->temp.clear();
    return nullptr;
  }
#ifndef _WIN32
  if (mode >= 0) fchmod(fd, static_cast<mode_t>(mode));
#endif
  replacement->stream = OpenDescriptor(fd);
  if (replacement->stream == nullptr) {
    CloseDescriptor(fd);
    RemoveTemp(replacement->temp);
    replacement->temp.clear();
  }
  return replacement->stream;
}

int EndReplacement(FileReplacement* replacement, int written) {
  int closed = fclose(replacement->stream) == 0;
  replacement->stream = nullptr;
  if (replacement->temp.empty()) return written && closed;
  int ok = written && closed && MoveOver(replacement->temp.c_str(), replacement->target.c_str());
  if (!ok) RemoveTemp(replacement->temp);
  replacement->temp.clear();
  return ok;
}

#ifdef _WIN32

// The wide form of a path that holds bytes beyond ASCII and reads as UTF-8; empty otherwise, for
// the ANSI call, which takes those bytes in the system's code page.
namespace {

std::vector<wchar_t> GetWidePath(const char* path) {
  bool ascii = true;
  for (const char* c = path; *c && ascii; ++c) ascii = static_cast<unsigned char>(*c) < 0x80;
  int length = ascii ? 0 : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  std::vector<wchar_t> wide(static_cast<size_t>(length > 0 ? length : 0));
  if (length > 0) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), length);
  return wide;
}

}  // namespace

FILE* OpenRegularFile(const char* path, int* status) {
  // Other processes may go on reading, writing, renaming or removing the file while it is open.
  const DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  std::vector<wchar_t> wide = GetWidePath(path);
  HANDLE handle = wide.empty() ? CreateFileA(path, GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr)
                               : CreateFileW(wide.data(), GENERIC_READ, kShare, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    DWORD attributes = wide.empty() ? GetFileAttributesA(path) : GetFileAttributesW(wide.data());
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
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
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

int GetFileVersion(FILE* stream, FileVersion* version) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return 0;
  }
  version->length = static_cast<int64_t>(uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
  version->device = info.dwVolumeSerialNumber;
  version->index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  version->writeTime = static_cast<int64_t>(uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
                                            info.ftLastWriteTime.dwLowDateTime);
  return 1;
}

#else

FILE* OpenRegularFile(const char* path, int* status) {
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

int GetFileVersion(FILE* stream, FileVersion* version) {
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

int WriteImageFile(const char* path, const unsigned char* header, size_t headerBytes,
                   unsigned char* pixels, size_t rowBytes, size_t rows, size_t padBytes) {
  FileReplacement replacement;
  FILE* stream = BeginReplacement(path, &replacement);
  if (stream == nullptr) return 0;
  int written = fwrite(header, 1, headerBytes, stream) == headerBytes;
  if (rowBytes > 0 && rows > 0) {
    if (written) {
      written = WritePixelRows(stream, pixels, rowBytes, rows, padBytes);
    } else {
      SwapRedBlue(pixels, rowBytes * rows, 3);  // converted either way
    }
  }
  return EndReplacement(&replacement, written);
}

int IsSameFileVersion(FILE* stream, const FileVersion* version) {
  FileVersion now;
  return GetFileVersion(stream, &now) && now.length == version->length &&
         now.device == version->device && now.index == version->index &&
         now.writeTime == version->writeTime;
}

int SeekStream(FILE* stream, int64_t offset) {
#ifdef _WIN32
  return _fseeki64(stream, offset, SEEK_SET) == 0;
#else
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}
