// File, directory and byte helpers shared by the unit and end-to-end tests: whole-file reads and
// writes, sorted directory listings, little-endian fields, and a private mount namespace in which
// a test may mount small file systems of its own. Header only, so that any test program takes it
// without a library.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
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
  return lstat(path.c_str(), &st) == 0;
}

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

// Appends a field to bytes.
inline void AppendLe16(Bytes* bytes, uint32_t value) {
  bytes->push_back(static_cast<unsigned char>(value));
  bytes->push_back(static_cast<unsigned char>(value >> 8));
}
inline void AppendLe32(Bytes* bytes, uint32_t value) {
  AppendLe16(bytes, value);
  AppendLe16(bytes, value >> 16);
}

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
