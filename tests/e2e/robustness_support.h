// Helpers for the robustness tests of the image programs: a program run in a working directory
// of its own with S held, its frames counted, its memory and descriptors read from /proc, and
// a small file system of the test's own in a private mount namespace.
#pragma once

#include <X11/keysym.h>
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "program_builds.h"
#include "x11_harness.h"

namespace e2e {

const Seconds kRobustStartTimeout(60);
const Seconds kRobustTimeout(30);

struct ImageProgram {
  const char* name;
  const char* title;
  const char* image;    // the file it loads
  const char* capture;  // the file it writes while S is held; null for none
};

const ImageProgram kBmpViewerProgram = {"bmp_viewer", "Bitmap Example 1: Displaying a bitmap",
                                        "test.bmp", nullptr};
const ImageProgram kBmpCaptureProgram = {"bmp_capture", "Bitmap Example 3: Writing to a .BMP file",
                                         "test.bmp", "writeout.bmp"};
const ImageProgram kTgaCaptureProgram = {"tga_capture",
                                         "Bitmap Example 4: Displaying and writing to a .TGA file",
                                         "test.tga", "writeout.tga"};

inline void PrintTo(const ImageProgram* program, std::ostream* out) { *out << program->name; }

inline bool IsTarga(const ImageProgram& program) {
  return std::strcmp(program.image, "test.tga") == 0;
}

inline std::vector<uint8_t> CaptureHeaderOf(const ImageProgram& program) {
  return IsTarga(program) ? CaptureTgaHeader() : CaptureBmpHeader();
}

// The native build: the robustness tests look at our own code under the sanitizers and
// valgrind, not at the platform layer of a launcher.
inline Build NativeBuild(const std::string& program) { return ProgramBuilds(program).front(); }

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM", "VmPeak"); -1 when absent.
inline long ProcStatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// Open descriptors of a process, leaving out those open on files under `except` (a capture
// being written at that moment); -1 when they cannot be read.
inline int OpenDescriptors(pid_t pid, const std::string& except = "") {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[4096];
    ssize_t length = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (length <= 0) continue;  // closed since the listing
    if (!except.empty() &&
        std::string(target, static_cast<size_t>(length)).compare(0, except.size(), except) == 0) {
      continue;
    }
    ++count;
  }
  closedir(dir);
  return count;
}

// Inode number of a file, 0 when there is none. Every whole-file replacement gives a new one.
inline ino_t InodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The picture of the 800 x 600 client area with an image drawn at (200, 200): `rgbTopFirst` is
// width x height packed red, green, blue pixels, top row first; null for a black window.
inline RgbImage PictureWithImage(const uint8_t* rgbTopFirst, int width, int height) {
  RgbImage picture;
  picture.width = 800;
  picture.height = 600;
  picture.rgb.assign(800 * 600 * 3, 0);
  if (!rgbTopFirst) return picture;
  for (int row = 0; row < height; ++row) {
    int y = 200 + (height - 1 - row);
    if (y >= 600) continue;
    for (int x = 0; x < width && 200 + x < 800; ++x) {
      std::memcpy(&picture.rgb[(static_cast<size_t>(y) * 800 + 200 + x) * 3],
                  rgbTopFirst + (static_cast<size_t>(row) * width + x) * 3, 3);
    }
  }
  return picture;
}

// The picture of the fixture image of image_fixtures.h, width x height, in colour.
inline RgbImage FixturePicture(int width, int height) {
  std::vector<uint8_t> rgb;
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      Rgb c = FixtureColour(x, height - 1 - row);
      rgb.insert(rgb.end(), {c.r, c.g, c.b});
    }
  }
  return PictureWithImage(rgb.data(), width, height);
}

inline bool SamePicture(const RgbImage& a, const RgbImage& b) {
  return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// Whether the capture file at `path` is one whole capture showing `want`; *why says otherwise.
inline bool IsWholeCapture(const std::string& path, const ImageProgram& program,
                           const RgbImage& want, std::string* why) {
  RgbImage got;
  if (!DecodeCapture(ReadFileText(path), CaptureHeaderOf(program), &got, why)) return false;
  if (!SamePicture(got, want)) {
    *why = "a whole file, but not the picture of the window";
    return false;
  }
  return true;
}

// Frames presented so far by a program started with FrameCounterEnv(path); 0 before the first.
inline long FramesShown(const std::string& countPath) {
  return std::strtol(ReadFileText(countPath).c_str(), nullptr, 10);
}

// Environment that preloads the frame counter (E2E_FRAME_COUNTER, built beside the tests) into a
// program, writing its count to countPath. Under AddressSanitizer the counter comes before the
// sanitizer's runtime in the load order, which the sanitizer must be told to accept.
inline std::vector<std::string> FrameCounterEnv(const std::string& countPath) {
  std::string preload = E2E_FRAME_COUNTER;
  if (const char* earlier = std::getenv("LD_PRELOAD")) preload += std::string(":") + earlier;
  std::string asan = "verify_asan_link_order=0";
  if (const char* earlier = std::getenv("ASAN_OPTIONS")) asan = std::string(earlier) + ":" + asan;
  return {"LD_PRELOAD=" + preload, "E2E_FRAME_COUNT_FILE=" + countPath, "ASAN_OPTIONS=" + asan};
}

// Moves this process into a mount namespace of its own in which nothing it mounts is seen
// outside, so that a test may mount a small file system without root rights on the machine
// (CI runs as root, where a read-only mode or a full disk must be made, not asked for). Must
// run before this process starts a thread. False, with the reason in *why, when not permitted.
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

// Mounts a tmpfs of `bytes` bytes on dir. False with the reason in *why.
inline bool MountSmallTmpfs(const std::string& dir, long bytes, std::string* why) {
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    *why = std::string("mounting a tmpfs: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace e2e
