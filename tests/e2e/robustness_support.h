// SPDX-License-Identifier: Zlib
// Helpers for the robustness tests of the image programs: descriptors and files of a running
// program read from /proc, and its frames counted by a preloaded counter.
#pragma once

#include <X11/keysym.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "program_builds.h"
#include "programs.h"
#include "x11_harness.h"

namespace e2e {

// Open descriptors of a process, leaving out those of a capture being written at that moment:
// open on `capture` itself (a writer may hold its temporary file's lock across the rename), on a
// file whose name begins with `capture` and a dot (the temporary file), or on one file still
// without a name in the capture's folder (on Linux the temporary file is made so, and named once
// it bears its marks; the system shows it as "FOLDER/#INODE (deleted)"). A descriptor left on a
// capture that has since been replaced shows as deleted and counts, as do those on a second
// nameless file. -1 when they cannot be read.
inline int OpenDescriptors(pid_t pid, const std::string& capture = "") {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (!dir) return -1;
  const std::string nameless = capture.substr(0, capture.rfind('/') + 1) + "#";
  const std::string deleted = " (deleted)";
  int count = 0;
  std::string namelessSeen;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[4096];
    ssize_t length = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (length <= 0) continue;  // closed since the listing
    std::string name(target, static_cast<size_t>(length));
    if (!capture.empty() &&
        (name == capture || name.compare(0, capture.size() + 1, capture + ".") == 0)) {
      continue;
    }
    if (!capture.empty() && (namelessSeen.empty() || name == namelessSeen) &&
        name.compare(0, nameless.size(), nameless) == 0 && name.size() > deleted.size() &&
        name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0) {
      namelessSeen = name;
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

// Waits until the program counting into countPath has shown `frames` more frames.
inline bool WaitForMoreFrames(const std::string& countPath, long frames,
                              Seconds timeout = kTimeout) {
  long until = FramesShown(countPath) + frames;
  return WaitUntil([&] { return FramesShown(countPath) >= until; }, timeout);
}

}  // namespace e2e
