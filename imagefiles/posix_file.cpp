// SPDX-License-Identifier: Zlib
// The POSIX half of the file code: regular files opened for reading without waiting on a pipe or
// a device, their versions, reads at an offset (pread), writes of many spans a call (writev), and
// the POSIX steps of a replacement (file_replace.cpp): the target found through its symbolic
// links, every name taken relative to its folder's descriptor, a temporary file under an
// advisory lock, and its rename.
#include "file_io.h"
#include "imagefiles.h"
#include "platform_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

// The library's own names, kept out of its users' way.
using namespace pixelops;

namespace {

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
int OpenFolderAt(int at, const char* folder) {
  return folder[0] == '\0' ? at : openat(at, folder, kFolderFlags);
}

void CloseFolder(int folder) {
  if (folder >= 0) close(folder);
}

// The longest file name the folder `folder` (as for OpenFolderAt) takes.
long GetNameMax(int folder) {
  return folder == AT_FDCWD ? pathconf(".", _PC_NAME_MAX) : fpathconf(folder, _PC_NAME_MAX);
}

// Puts the folder part of `path`, with its separator, into `folder`, and the file name into
// `name`; 0, with errno ENOMEM, when memory runs out.
int SplitPath(const char* path, Scratch<char>* folder, Scratch<char>* name) {
  size_t cut = pixelops::GetNameOffset(path);
  return JoinText(folder, path, cut) && JoinText(name, path + cut, strlen(path + cut));
}

// The target of the symbolic link `name` in the folder open on `folder`, or 0 with errno set.
int ReadLinkAt(int folder, const char* name, Scratch<char>* target) {
  for (size_t size = 256;; size *= 2) {
    if (!AllocateScratch(target, size)) return 0;
    ssize_t length = readlinkat(folder, name, target->data, size);
    if (length < 0) return 0;
    if (static_cast<size_t>(length) < size) {
      target->data[length] = '\0';
      return 1;
    }
  }
}

// Where a new file for `path` goes: the folder (in *folder, as for OpenFolderAt) and the name
// in it.
// That is the file a chain of symbolic links at `path` ends at, so that the links stay links,
// or `path` itself. Each link is read relative to the folder that holds it. 1 when a new file
// can go there: nothing is there, or a regular file that the caller may write; 0 with errno set
// and no descriptor otherwise. `mode` gets the permission bits of an existing file, -1
// otherwise.
int ProbeTarget(const char* path, int* folder, Scratch<char>* name, int* mode) {
  *mode = -1;
  *folder = -1;
  Scratch<char> part;
  if (!SplitPath(path, &part, name)) return 0;
  *folder = OpenFolderAt(AT_FDCWD, part.data);
  if (*folder == -1) return 0;
  int error = 0;
  struct stat st;
  for (int links = 0; error == 0; ++links) {
    // A name that ends in a separator is the folder itself.
    if (name->data[0] == '\0' && !JoinText(name, ".", 1)) {
      error = errno;
      break;
    }
    if (fstatat(*folder, name->data, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      break;
    }
    Scratch<char> target;
    if (links == kMaxLinks) {
      error = ELOOP;
    } else if (!ReadLinkAt(*folder, name->data, &target) || !SplitPath(target.data, &part, name)) {
      error = errno;
    } else {
      // An absolute target ignores the folder it is read in.
      int next = OpenFolderAt(*folder, part.data);
      if (next == -1) error = errno;
      if (next != *folder) CloseFolder(*folder);
      *folder = next;
    }
  }
  if (error == 0 && fstatat(*folder, name->data, &st, 0) == 0) {
    if (!S_ISREG(st.st_mode)) {
      error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else if (faccessat(*folder, name->data, W_OK, AT_EACCESS) != 0) {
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

// Puts the marks (temp_mark.h) on the new temporary file open on `fd`: its first bytes, and its
// last access time, the modification time left as it is. Where the file system takes no such
// time, the bytes alone mark the file.
void MarkTemp(int fd) {
  // A write that fails here (a full disk) fails the writes that follow too.
  ssize_t written = pwrite(fd, kTempMarkBytes, kTempMarkLength, 0);
  (void)written;
  const timespec times[2] = {{static_cast<time_t>(kTempMarkSeconds), kTempMarkNanoseconds},
                             {0, UTIME_OMIT}};
  futimens(fd, times);
}

// Takes the mark of its time off the file open on `fd`: its last access time becomes the present.
void UnmarkTime(int fd) {
  const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  futimens(fd, times);
}

// Whether the file open on `fd`, of which `st` was taken, bears a mark of a writer's temporary
// file: its time, or its first bytes (which a read leaves as they are, where it may set the time).
bool IsMarked(int fd, const struct stat& st) {
#if defined(__APPLE__)
  if (IsTempMark(st.st_atimespec.tv_sec, st.st_atimespec.tv_nsec)) return true;
#else
  if (IsTempMark(st.st_atim.tv_sec, st.st_atim.tv_nsec)) return true;
#endif
  unsigned char start[kTempMarkLength];
  return pread(fd, start, sizeof start, 0) == static_cast<ssize_t>(sizeof start) &&
         memcmp(start, kTempMarkBytes, sizeof start) == 0;
}

// 1 when the open `fd` is the file at `name` in the folder open on `folder` now, not one that
// has been renamed away.
int IsFileAt(int fd, int folder, const char* name) {
  struct stat open, named;
  return fstat(fd, &open) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Removes a temporary file at `name` in the folder open on `folder` that a killed writer left:
// one with the mark that no writer holds. 1 when the name is free now; 0 when a writer at work
// holds the file (errno EBUSY), it is not a regular file at all or not a writer's (EEXIST: it is
// left as it is), or it can't be removed.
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
  } else if (fstat(fd, &st) != 0) {  // its times again, now that no writer can change them
    error = errno;
  } else if (!IsMarked(fd, st)) {
    error = EEXIST;
  } else if (unlinkat(folder, name, 0) != 0) {
    error = errno;
  }
  close(fd);
  errno = error;
  return error == 0;
}

// Creates the temporary file `temp` in the folder open on `folder`, marks it and locks it; -1
// with errno set when it can't be made or another writer holds it.
int CreateNamedTemp(int folder, const char* temp) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    // 0666 so that the umask decides the new file's permissions, as it would for fopen.
    int fd = openat(folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      MarkTemp(fd);
      // Between the creation and the lock, another writer may have taken the new file for one
      // left behind and removed it.
      if (LockTemp(fd) && IsFileAt(fd, folder, temp)) return fd;
      close(fd);
      continue;
    }
    if (errno != EEXIST || !RemoveStaleTemp(folder, temp)) return -1;
  }
  errno = EBUSY;  // other writers kept taking the name
  return -1;
}

#ifdef O_TMPFILE
// What CreateLinkedTemp gives where the system or the file system can't make a file so.
const int kNoLinkedTemp = -2;

// Gives the file open on `fd`, which has no name, the name `temp` in the folder open on `folder`:
// 0, with errno EEXIST when the name is taken.
int LinkTemp(int fd, int folder, const char* temp) {
  if (linkat(fd, "", folder, temp, AT_EMPTY_PATH) == 0) return 1;
  // Without the right to link a descriptor itself, through its name in /proc.
  if (errno == EEXIST) return 0;
  char self[32];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, folder, temp, AT_SYMLINK_FOLLOW) == 0;
}

// Makes the temporary file without a name, marks and locks it, and only then gives it the name
// `temp` in the folder open on `folder`, so that no writer ever leaves the file there without
// the mark. -1 with errno set when another writer holds the name or a file not a writer's has
// it; kNoLinkedTemp when the file can't be made so.
int CreateLinkedTemp(int folder, const char* temp) {
  int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return kNoLinkedTemp;
  MarkTemp(fd);
  flock(fd, LOCK_EX | LOCK_NB);  // a file no one else can open yet
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    if (LinkTemp(fd, folder, temp)) return fd;
    if (errno != EEXIST) break;
    if (!RemoveStaleTemp(folder, temp)) {
      int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
  }
  int error = errno;
  close(fd);
  if (error != EEXIST) return kNoLinkedTemp;
  errno = EBUSY;  // other writers kept taking the name
  return -1;
}
#endif

// Creates the temporary file `temp` in the folder open on `folder`, marked and locked; -1 with
// errno set when it can't be made, another writer holds it or a file not a writer's has the name.
int CreateTemp(int folder, const char* temp) {
#ifdef O_TMPFILE
  int fd = CreateLinkedTemp(folder, temp);
  if (fd != kNoLinkedTemp) return fd;
#endif
  return CreateNamedTemp(folder, temp);
}

// Spans handed to one writev call: well below IOV_MAX everywhere.
const size_t kVectorsPerCall = 16;

}  // namespace

size_t pixelops::GetNameOffset(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
}

int pixelops::FindTarget(const char* path, FileReplacement* replacement) {
  replacement->lock = -1;
  return ProbeTarget(path, &replacement->folder, &replacement->target, &replacement->mode);
}

void pixelops::ReleaseTarget(FileReplacement* replacement) {
  int error = errno;
  CloseFolder(replacement->folder);
  replacement->folder = -1;
  errno = error;
}

long pixelops::GetFolderNameMax(const FileReplacement& replacement) {
  return GetNameMax(replacement.folder);
}

int pixelops::OpenTemp(FileReplacement* replacement) {
  int folderFd = replacement->folder;
  const char* temp = replacement->temp.data;
  int fd = CreateTemp(folderFd, temp);
  if (fd < 0) {
    ReleaseTarget(replacement);
    return 0;
  }
  if (replacement->mode >= 0) fchmod(fd, static_cast<mode_t>(replacement->mode));
  // A second descriptor keeps the lock from the stream's close until after the rename.
  replacement->lock = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (replacement->lock >= 0) replacement->stream = fdopen(fd, "wb");
  if (replacement->stream == nullptr) {
    int error = errno;
    unlinkat(folderFd, temp, 0);
    close(fd);
    if (replacement->lock >= 0) close(replacement->lock);
    CloseFolder(folderFd);
    replacement->lock = -1;
    replacement->folder = -1;
    errno = error;
    return 0;
  }
  return 1;
}

int pixelops::CloseTemp(FileReplacement* replacement, int error) {
  int folder = replacement->folder;
  const char* temp = replacement->temp.data;
  if (fclose(replacement->stream) != 0 && !error) error = errno;
  // Still locked through `lock`, so that no other writer takes the file before the rename.
  if (!error && renameat(folder, temp, folder, replacement->target.data)) error = errno;
  if (error) {
    // A temporary file that can't be removed now keeps its mark, and a later write removes it.
    unlinkat(folder, temp, 0);
  } else {
    // The target's now: a copy of it under the temporary name must not pass for one left behind.
    UnmarkTime(replacement->lock);
  }
  close(replacement->lock);
  CloseFolder(folder);
  replacement->lock = -1;
  replacement->folder = -1;
  return error;
}

namespace {

// Takes O_NONBLOCK off the descriptor `fd`: 1 when it was on and is off now.
int ClearNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

void SetVersion(const struct stat& st, FileVersion* version) {
  version->length = static_cast<int64_t>(st.st_size);
  version->device = static_cast<uint64_t>(st.st_dev);
  version->index = static_cast<uint64_t>(st.st_ino);
#if defined(__APPLE__)
  version->writeTime =
      static_cast<int64_t>(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
#else
  version->writeTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
}

}  // namespace

int pixelops::OpenOffsetFile(const char* path, OffsetFile* file, FileVersion* version) {
  // Without O_NONBLOCK, opening a pipe waits for a writer, and some devices wait for a carrier.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT || errno == ENOTDIR ? kDecodeMissing
           : errno == ENOMEM                   ? kDecodeNoMemory
                                               : kDecodeCannotOpen;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kDecodeNotRegular;
  }
  SetVersion(st, version);
  // O_NONBLOCK stays: reads of a regular file take no notice of it, and ReadFileAt takes it off
  // where a file system answers EAGAIN all the same.
  *file = fd;
  return kDecodeOk;
}

int pixelops::GetOffsetFileVersion(OffsetFile file, FileVersion* version) {
  struct stat st;
  if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  SetVersion(st, version);
  return 1;
}

void pixelops::CloseOffsetFile(OffsetFile file) { close(file); }

OffsetFile pixelops::GetOffsetFile(FILE* stream) { return fileno(stream); }

FILE* pixelops::OpenRegularFile(const char* path, int* status, FileVersion* version) {
  int fd;
  int opened = OpenOffsetFile(path, &fd, version);
  if (opened != kDecodeOk) {
    if (status) *status = opened;
    return nullptr;
  }
  // Blocking reads again for the stream. Of the flags that F_SETFL sets, the open gave
  // O_NONBLOCK alone, so there is no need to ask for them first.
  fcntl(fd, F_SETFL, 0);
  FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    if (status) *status = errno == ENOMEM ? kDecodeNoMemory : kDecodeCannotOpen;
    close(fd);
  }
  return stream;
}

int pixelops::GetFileVersion(FILE* stream, FileVersion* version) {
  return GetOffsetFileVersion(fileno(stream), version);
}

int pixelops::SeekStream(FILE* stream, int64_t offset) {
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

int pixelops::ReadFileAt(OffsetFile fd, int64_t offset, unsigned char* to, size_t length) {
  while (length > 0) {
    ssize_t got = pread(fd, to, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ClearNonBlocking(fd)) continue;
    if (got <= 0) return 0;  // an error, or the file ends early
    to += got;
    length -= static_cast<size_t>(got);
    offset += got;
  }
  return 1;
}

int pixelops::ReadFileRowsReversed(FILE* stream, int64_t offset, unsigned char* block,
                                   size_t rowBytes, size_t rows) {
  int fd = fileno(stream);
  // A vector of rows at a time, each row's place its own entry.
  const size_t kRowsPerCall = 256;
  struct iovec places[kRowsPerCall];
  for (size_t row = 0; row < rows;) {
    size_t count = std::min(kRowsPerCall, rows - row);
    for (size_t i = 0; i < count; ++i) {
      places[i].iov_base = block + (rows - 1 - row - i) * rowBytes;
      places[i].iov_len = rowBytes;
    }
    ssize_t got = preadv(fd, places, static_cast<int>(count), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    // Rows read whole are done; the rest of a row cut short is read on its own.
    size_t whole = static_cast<size_t>(got) / rowBytes;
    size_t part = static_cast<size_t>(got) % rowBytes;
    offset += got;
    if (part > 0) {
      unsigned char* place = static_cast<unsigned char*>(places[whole].iov_base);
      if (!ReadFileAt(fd, offset, place + part, rowBytes - part)) return 0;
      offset += static_cast<int64_t>(rowBytes - part);
      ++whole;
    }
    row += whole;
  }
  return 1;
}

int pixelops::WriteFileAt(FILE* stream, int64_t offset, const unsigned char* data, size_t length) {
  int fd = fileno(stream);
  while (length > 0) {
    ssize_t put = pwrite(fd, data, length, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return 0;
    }
    data += put;
    length -= static_cast<size_t>(put);
    offset += put;
  }
  return 1;
}

int pixelops::WriteSpans(FILE* stream, const Span* spans, size_t count) {
  int fd = fileno(stream);
  // The spans a batch at a time, each batch in as few calls as the system takes.
  for (size_t first = 0; first < count;) {
    iovec vectors[kVectorsPerCall];
    size_t used = 0;
    for (; first < count && used < kVectorsPerCall; ++first) {
      if (spans[first].length == 0) continue;
      vectors[used].iov_base = const_cast<unsigned char*>(spans[first].data);
      vectors[used].iov_len = spans[first].length;
      ++used;
    }
    iovec* next = vectors;
    while (used > 0) {
      ssize_t put = writev(fd, next, static_cast<int>(used));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        if (put == 0) errno = EIO;
        return 0;
      }
      // A short write (a pipe, a signal): go on from the first byte not taken.
      size_t taken = static_cast<size_t>(put);
      while (used > 0 && taken >= next->iov_len) {
        taken -= next->iov_len;
        ++next;
        --used;
      }
      if (used > 0) {
        next->iov_base = static_cast<unsigned char*>(next->iov_base) + taken;
        next->iov_len -= taken;
      }
    }
  }
  return 1;
}
