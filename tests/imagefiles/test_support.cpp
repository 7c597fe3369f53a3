// SPDX-License-Identifier: Zlib
#include "test_support.h"

#include "imagefiles.h"
#include "stb_image_write.h"
#include "temp_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

Bytes MakeTemporaryFileBytes(size_t length) {
  Bytes bytes(length, 't');
  std::copy(pixelops::kTempMarkBytes,
            pixelops::kTempMarkBytes + std::min(length, pixelops::kTempMarkLength), bytes.begin());
  return bytes;
}

#ifdef _WIN32

namespace {

// Removes the folder `dir` and everything in it, read-only files and names in any script too.
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = dir + L"\\" + name;
      SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        DeleteFileW(full.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
}

}  // namespace

ScratchDir::ScratchDir() {
  char base[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof base, base);
  if (length == 0 || length > MAX_PATH) return;
  static unsigned made = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::string(base) + "imagefiles_test." +
                       std::to_string(GetCurrentProcessId()) + "." + std::to_string(++made);
    if (CreateDirectoryA(name.c_str(), nullptr)) {
      path = name;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

ScratchDir::~ScratchDir() {
  if (!path.empty()) RemoveTree(Widen(path, CP_ACP));
}

std::wstring Widen(const std::string& text, unsigned codePage) {
  int length = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(codePage, 0, text.c_str(), -1, &wide[0], length);
  wide.resize(wide.size() - 1);
  return wide;
}

struct TestThread::State {
  std::function<void()> body;
  HANDLE handle = nullptr;
};

namespace {

DWORD WINAPI RunThreadBody(void* state) {
  static_cast<TestThread::State*>(state)->body();
  return 0;
}

}  // namespace

TestThread::TestThread(std::function<void()> body) : state_(new State) {
  state_->body = std::move(body);
  state_->handle = CreateThread(nullptr, 0, RunThreadBody, state_.get(), 0, nullptr);
  // Without a thread the body runs here, so that its work is still done.
  if (state_->handle == nullptr) state_->body();
}

bool TestThread::JoinWithin(int milliseconds) {
  return state_->handle == nullptr ||
         WaitForSingleObject(state_->handle, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

namespace {

// A handle on `path` that may change its times, or INVALID_HANDLE_VALUE.
HANDLE OpenForTimes(const std::string& path) {
  return CreateFileW(Widen(path, CP_ACP).c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool SetTemporaryFileTime(const std::string& path) {
  uint64_t time = 116444736000000000u + uint64_t{pixelops::kTempMarkSeconds} * 10000000 +
                  pixelops::kTempMarkNanoseconds / 100;
  FILETIME mark = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  HANDLE handle = OpenForTimes(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool done = SetFileTime(handle, nullptr, &mark, nullptr) != 0;
  CloseHandle(handle);
  return done;
}

bool GetFileTimes(const std::string& path, FileTimes* times) {
  HANDLE handle = OpenForTimes(path);
  FILETIME access, write;
  bool done = handle != INVALID_HANDLE_VALUE && GetFileTime(handle, nullptr, &access, &write);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  *times = {{access.dwLowDateTime, access.dwHighDateTime},
            {write.dwLowDateTime, write.dwHighDateTime}};
  return done;
}

bool SetFileTimes(const std::string& path, const FileTimes& times) {
  FILETIME access = {static_cast<DWORD>(times.access[0]), static_cast<DWORD>(times.access[1])};
  FILETIME write = {static_cast<DWORD>(times.modification[0]),
                    static_cast<DWORD>(times.modification[1])};
  HANDLE handle = OpenForTimes(path);
  bool done = handle != INVALID_HANDLE_VALUE && SetFileTime(handle, nullptr, &access, &write);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return done;
}

void TestThread::Join() {
  if (state_->handle == nullptr) return;
  WaitForSingleObject(state_->handle, INFINITE);
  CloseHandle(state_->handle);
  state_->handle = nullptr;
}

#else

ScratchDir::ScratchDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/imagefiles_test.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) != nullptr) path = name.data();
}

ScratchDir::~ScratchDir() {
  for (const std::string& name : List()) unlink(Path(name).c_str());
  rmdir(path.c_str());
}

bool SetTemporaryFileTime(const std::string& path) {
  const timespec times[2] = {
      {static_cast<time_t>(pixelops::kTempMarkSeconds), pixelops::kTempMarkNanoseconds},
      {0, UTIME_OMIT}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool GetFileTimes(const std::string& path, FileTimes* times) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *times = {{st.st_atim.tv_sec, st.st_atim.tv_nsec}, {st.st_mtim.tv_sec, st.st_mtim.tv_nsec}};
  return true;
}

bool SetFileTimes(const std::string& path, const FileTimes& times) {
  const timespec set[2] = {
      {static_cast<time_t>(times.access[0]), static_cast<long>(times.access[1])},
      {static_cast<time_t>(times.modification[0]), static_cast<long>(times.modification[1])}};
  return utimensat(AT_FDCWD, path.c_str(), set, 0) == 0;
}

struct TestThread::State {
  std::packaged_task<void()> task;
  std::future<void> done;
  std::thread thread;
};

TestThread::TestThread(std::function<void()> body) : state_(new State) {
  state_->task = std::packaged_task<void()>(std::move(body));
  state_->done = state_->task.get_future();
  state_->thread = std::thread(std::move(state_->task));
}

bool TestThread::JoinWithin(int milliseconds) {
  return state_->done.wait_for(std::chrono::milliseconds(milliseconds)) ==
         std::future_status::ready;
}

void TestThread::Join() {
  if (state_->thread.joinable()) state_->thread.join();
}

#endif

TestThread::~TestThread() { Join(); }

Bytes MakePicture(int width, int height) {
  Bytes rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<unsigned char>(255 * (x + 1) / width);
      p[1] = static_cast<unsigned char>(x * 7 + y * 13);
      p[2] = static_cast<unsigned char>(255 * (y + 1) / height / 2 + 17);
    }
  }
  return rgb;
}

Bytes PadRows(const Bytes& packed, int width, int height) {
  size_t rowBytes = static_cast<size_t>(width) * 3;
  size_t stride = (rowBytes + 3) & ~size_t{3};
  Bytes padded(stride * height, 0);
  for (int y = 0; y < height; ++y) {
    std::copy_n(packed.begin() + y * rowBytes, rowBytes, padded.begin() + y * stride);
  }
  return padded;
}

size_t FileBytes(const FormatCase& format, int width, int height) {
  size_t rowBytes = static_cast<size_t>(width) * 3;
  if (format.padsRows) rowBytes = (rowBytes + 3) & ~size_t{3};
  return format.headerBytes + rowBytes * std::abs(height);
}

Bytes BlockOf(const FormatCase& format, const Bytes& packed, int width, int rows) {
  return format.padsRows ? PadRows(packed, width, rows) : packed;
}

std::string GetCorpusDir() {
  struct stat st;
  std::string dir = IMAGEFILES_CORPUS_DIR;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : std::string();
}

bool RunForOutput(const std::string& command, Bytes* out, int* status) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  out->clear();
  unsigned char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
    out->insert(out->end(), chunk, chunk + got);
  *status = pclose(pipe);
  return true;
}

namespace {

// Runs the Pillow script on `path` with `mode` ("" or "rgba") and gives the numbers of its first
// line and the pixels after it.
bool RunPillow(const std::string& path, const char* mode, int* numbers, int count, Bytes* pixels,
               std::string* error) {
#ifdef _WIN32
  // The tests' Pillow is Debian's python3-pil, a Linux program.
  (void)path, (void)mode, (void)numbers, (void)count, (void)pixels;
  *error = "Pillow is not installed for the Windows build of the tests";
  return false;
#else
  std::string python = IMAGEFILES_PILLOW_PYTHON;
  if (python.empty() || python.find("NOTFOUND") != std::string::npos) {
    *error = "no python3 found";
    return false;
  }
  std::string command =
      python + " " + IMAGEFILES_PILLOW_SCRIPT + " '" + path + "' " + mode + " 2>&1";
  Bytes out;
  int status = 0;
  if (!RunForOutput(command, &out, &status)) {
    *error = "cannot run " + command;
    return false;
  }
  // The script prints the numbers, a newline and the raw pixels, or a message on failure.
  auto newline = std::find(out.begin(), out.end(), '\n');
  std::string first(out.begin(), newline);
  if (status != 0 || newline == out.end() ||
      sscanf(first.c_str(), "%d %d %d", &numbers[0], &numbers[1], &numbers[2]) != count) {
    *error = std::string(out.begin(), out.end());
    return false;
  }
  pixels->assign(newline + 1, out.end());
  return true;
#endif
}

}  // namespace

bool DecodeWithPillow(const std::string& path, int* width, int* height, Bytes* rgb,
                      std::string* error) {
  int numbers[3] = {};
  if (!RunPillow(path, "", numbers, 2, rgb, error)) return false;
  *width = numbers[0];
  *height = numbers[1];
  return true;
}

bool DecodeWithPillowRgba(const std::string& path, int* width, int* height, Bytes* rgba,
                          bool* alpha, std::string* error) {
  int numbers[3] = {};
  if (!RunPillow(path, "rgba", numbers, 3, rgba, error)) return false;
  *width = numbers[0];
  *height = numbers[1];
  *alpha = numbers[2] != 0;
  return true;
}

bool PillowUsable(std::string* why) {
  static const std::string kWhy = [] {
    const Bytes kTopFirst = {255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 128, 5};
    ScratchDir dir;
    std::string path = dir.Path("probe.bmp");
    if (!stbi_write_bmp(path.c_str(), 2, 2, 3, kTopFirst.data())) return std::string("no probe");
    int width = 0, height = 0;
    Bytes rgb;
    std::string error;
    if (!DecodeWithPillow(path, &width, &height, &rgb, &error)) return "Pillow: " + error;
    if (width != 2 || height != 2 || rgb != kTopFirst) {
      return std::string("Pillow misreads a plain 24-bit BMP file");
    }
    return std::string();
  }();
  *why = kWhy;
  return kWhy.empty();
}

Bytes FlipRows(const Bytes& rows, size_t rowBytes) {
  Bytes flipped(rows.size());
  size_t count = rowBytes ? rows.size() / rowBytes : 0;
  for (size_t r = 0; r < count; ++r) {
    std::copy_n(rows.begin() + r * rowBytes, rowBytes,
                flipped.begin() + (count - 1 - r) * rowBytes);
  }
  return flipped;
}

std::vector<int> GetCpuLevels() {
  std::vector<int> levels;
  for (int level = pixelops::kCpuScalar; level <= pixelops::GetSupportedCpuLevel(); ++level) {
    levels.push_back(level);
  }
  return levels;
}
