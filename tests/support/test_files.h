// SPDX-License-Identifier: Zlib
// File, directory and byte helpers shared by the unit and end-to-end tests: whole-file reads and
// writes, kinds of file, sorted directory listings, little-endian fields, child processes, and a
// private mount namespace in which a test may mount small file systems of its own. Header only, so
// that any test program takes it without a library.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A file's whole contents, empty when it cannot be read.
inline Bytes ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same as text (a program's output, a capture decoded byte by byte).
inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates or truncates path and writes bytes; false when any step fails.
inline bool WriteWholeFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Whether anything (a dangling link too) has that name.
inline bool FileExists(const std::string& path) {
  struct stat st;
#ifdef _WIN32
  return stat(path.c_str(), &st) == 0;
#else
  return lstat(path.c_str(), &st) == 0;
#endif
}

// Whether path is of `kind` (S_IFREG, S_IFIFO, ...): the link itself unless `follow`. Windows has
// no links here.
inline bool IsKind(const std::string& path, mode_t kind, bool follow = false) {
  struct stat st;
#ifdef _WIN32
  (void)follow;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
#else
  return (follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0 &&
         (st.st_mode & S_IFMT) == kind;
#endif
}

#ifndef _WIN32

// Makes a Unix socket file at path, which stays when the socket is closed, with nobody
// listening on it any more. False when path is too long for a socket or any step fails.
inline bool MakeSocket(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(fd, 1) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

#endif

// The names of a directory's entries other than . and .., sorted; empty when it cannot be read.
inline std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names.push_back(entry->d_name);
      }
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Paths (dir/name) of the entries whose names end in suffix and are longer than it, sorted.
inline std::vector<std::string> ListFiles(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> paths;
  for (const std::string& name : ListDir(dir)) {
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      paths.push_back(dir + "/" + name);
    }
  }
  return paths;
}

// Little-endian fields at an offset; bytes past the end read as 0.
inline uint32_t GetLe(const Bytes& bytes, size_t offset, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = value << 8 | (offset + i < bytes.size() ? bytes[offset + i] : 0u);
  }
  return value;
}
inline uint32_t GetLe32(const Bytes& bytes, size_t offset) { return GetLe(bytes, offset, 4); }
inline uint16_t GetLe16(const Bytes& bytes, size_t offset) {
  return static_cast<uint16_t>(GetLe(bytes, offset, 2));
}

// Overwrites a field inside bytes.
inline void PutLe32(Bytes* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}
inline void PutLe16(Bytes* bytes, size_t offset, uint16_t value) {
  (*bytes)[offset] = static_cast<unsigned char>(value);
  (*bytes)[offset + 1] = static_cast<unsigned char>(value >> 8);
}

// Appends a field of `size` bytes (1 to 4) to bytes.
inline void AppendLe(Bytes* bytes, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes->push_back(static_cast<unsigned char>(value >> (8 * i)));
}
inline void AppendLe16(Bytes* bytes, uint32_t value) { AppendLe(bytes, value, 2); }
inline void AppendLe32(Bytes* bytes, uint32_t value) { AppendLe(bytes, value, 4); }

#ifndef _WIN32
// Moves this process into a mount namespace of its own in which nothing it mounts is seen
// outside, so that a test may mount a small file system without changing the machine (CI runs
// as root, where a read-only mode or a full disk must be made, not asked for). Must run before
// this process starts a thread. False, with the reason in *why, when not permitted.
inline bool EnterPrivateMountNamespace(std::string* why) {
  if (unshare(CLONE_NEWNS) != 0) {
    *why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why = std::string("making / private: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Runs `body` in a child process and gives the child's exit code, which is body's result (below
// 256), or 100 when the child did not exit.
inline int RunInChild(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Mounts a tmpfs of `bytes` bytes on dir, read-only if asked. False with the reason in *why.
inline bool MountSmallTmpfs(const std::string& dir, long bytes, std::string* why,
                            bool readOnly = false) {
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", dir.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) != 0) {
    *why = std::string("mounting a tmpfs: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Makes dir read-only with a read-only bind mount of it onto itself, since root writes into a
// directory whatever its mode. The mount is made in this process's mount namespace; undo it with
// umount2(dir, MNT_DETACH). False, with the reason in *why and nothing left mounted, when this
// process may not mount.
inline bool BindMountReadOnly(const std::string& dir, std::string* why) {
  if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    *why = std::string("bind mount: ") + std::strerror(errno);
    return false;
  }
  if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    *why = std::string("read-only remount: ") + std::strerror(errno);
    umount2(dir.c_str(), MNT_DETACH);
    return false;
  }
  return true;
}
#endif
