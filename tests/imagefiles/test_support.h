// SPDX-License-Identifier: Zlib
// Helpers shared by the image file tests: scratch directories, test pictures, the location of the
// shared corpus and Pillow as a decoder; whole-file reads and writes and byte fields come from
// test_files.h, the format table from test_formats.h.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "cpu_level.h"
#include "test_files.h"
#include "test_formats.h"

// Frees a block handed out by a reader.
struct FreeDeleter {
  void operator()(unsigned char* block) const { free(block); }
};
using Block = std::unique_ptr<unsigned char, FreeDeleter>;

// A fresh directory under the system's temporary directory, removed with its contents at exit of
// scope.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  std::string Path(const std::string& name) const { return path + "/" + name; }
  std::vector<std::string> List() const { return ListDir(path); }
  std::string path;
};

#ifdef _WIN32
// `text` in UTF-16, read in the code page `codePage` (CP_UTF8, CP_ACP).
std::wstring Widen(const std::string& text, unsigned codePage);
#endif

// What a writer's temporary file holds while it is at work, `length` bytes of it: the marks'
// bytes (temp_mark.h) in place of the header's first, then anything.
Bytes MakeTemporaryFileBytes(size_t length);

// Gives the file at `path` the last access time that marks a writer's temporary file until the
// rename, as a writer killed after its last write leaves it. False when refused.
bool SetTemporaryFileTime(const std::string& path);

// A file's last access and modification times, in the platform's unit: what a copy that keeps
// them (cp -p) takes from its source before it reads it, and gives the copy.
struct FileTimes {
  int64_t access[2];
  int64_t modification[2];
};
bool GetFileTimes(const std::string& path, FileTimes* times);
bool SetFileTimes(const std::string& path, const FileTimes& times);

// Whether this is the build with AddressSanitizer, whose shadow memory takes terabytes of address
// space: no address-space limit leaves it room.
#if defined(__SANITIZE_ADDRESS__)
const bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool kUnderAddressSanitizer = true;
#else
const bool kUnderAddressSanitizer = false;
#endif
#else
const bool kUnderAddressSanitizer = false;
#endif

// width x height packed red, green, blue pixels with no symmetry: a red ramp across, a blue ramp
// up, green from both, so flips, mirrors and red/blue swaps all show.
Bytes MakePicture(int width, int height);

// The same pixels with rows padded to 4 bytes, as a BMP block holds them.
Bytes PadRows(const Bytes& packed, int width, int height);

// A format's cases named "Bmp", "Tga", as some tests name them.
inline std::string NameFormatCapitalised(const ::testing::TestParamInfo<FormatCase>& info) {
  std::string name = info.param.name;
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

// Bytes of a width x |height| file the writer makes, and of the block read back from it.
size_t FileBytes(const FormatCase& format, int width, int height);
Bytes BlockOf(const FormatCase& format, const Bytes& packed, int width, int rows);

// The shared corpus directory, or empty when it is not there.
std::string GetCorpusDir();

// Runs a shell command and gives all it wrote on standard output, and its wait status from
// pclose. False when it cannot be started.
bool RunForOutput(const std::string& command, Bytes* out, int* status);

// Decodes an image file with Pillow into packed RGB rows, top row first. Returns false when
// Pillow is not available or refuses the file; `error` then says why.
bool DecodeWithPillow(const std::string& path, int* width, int* height, Bytes* rgb,
                      std::string* error);

// The same as packed RGBA rows; `alpha` says whether Pillow's picture has alpha (an alpha channel
// or a transparent colour), without which every alpha is 255.
bool DecodeWithPillowRgba(const std::string& path, int* width, int* height, Bytes* rgba,
                          bool* alpha, std::string* error);

// Whether Pillow is there and reads a plain 24-bit BMP file (written by stb_image_write) as its
// picture, asked once; `why` says why not. The tests that still ask Pillow itself, about plain
// files our writers made, whose picture cannot change from release to release, check this first,
// so that a missing or broken Pillow leaves them to the other checks rather than failing them.
bool PillowUsable(std::string* why);

// Flips packed rows top to bottom.
Bytes FlipRows(const Bytes& rows, size_t rowBytes);

// A thread running `body` beside the test, joined at the end of scope at the latest: a
// std::thread, or on Windows one from CreateThread, since the mingw-w64 toolchain with Win32
// threads that the Windows build uses has no std::thread.
class TestThread {
 public:
  explicit TestThread(std::function<void()> body);
  ~TestThread();
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;
  // Waits at most `milliseconds` for the body to return; true when it has.
  bool JoinWithin(int milliseconds);
  void Join();
  struct State;  // the platform's thread

 private:
  std::unique_ptr<State> state_;
};

// Runs `call` on a thread of its own and gives its result; when it still waits after five
// seconds, the test fails with `what` ("the reader waited on ...") and `unblock` then makes it
// return.
template <typename Call, typename Unblock>
auto CallWithoutWaiting(Call call, Unblock unblock, const std::string& what) -> decltype(call()) {
  decltype(call()) result{};
  TestThread thread([&] { result = call(); });
  bool returned = thread.JoinWithin(5000);
  if (!returned) unblock();
  thread.Join();
  EXPECT_TRUE(returned) << what;
  return result;
}

// The processor levels this machine has, scalar first: every kernel the build has runs at one.
std::vector<int> GetCpuLevels();

// Sets the processor level for its scope (formats set up meanwhile take its kernels), and goes
// back to the library's own level after it.
struct ScopedCpuLevel {
  explicit ScopedCpuLevel(int level) { pixelops::SetCpuLevel(level); }
  ~ScopedCpuLevel() { pixelops::SetCpuLevel(-1); }
  ScopedCpuLevel(const ScopedCpuLevel&) = delete;
  ScopedCpuLevel& operator=(const ScopedCpuLevel&) = delete;
};
