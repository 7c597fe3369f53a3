// SPDX-License-Identifier: Zlib
// Times the image file library side by side with what bounds it: SwapRedBlue against memcpy of the
// same buffer, the readers against a bare fread of the same file into a ready buffer, the writers
// (whole-file replacement included) against a bare fopen/fwrite/fclose of the same bytes, and all
// of them against stb_image and stb_image_write; the new writers (PixelopsWriteFile, from pixels
// they leave as they are) against the same plain write and rename and against the old writers.
// Unless told otherwise it runs every benchmark in 9 repetitions, interleaved in a random order, so
// that the n-th repetitions of all of them run in the same stretch of time. After the usual table
// it prints, for an 800 x 600 and a 4096 x 4096 image, the median and spread of the ratios of
// same-numbered repetitions next to each limit, among them the decoders of the common kinds against
// stbi_load and against ReadBmp of the 24-bit file of the same size. Last come the decoders on a
// file of every kind at both sizes, to RGB and to RGBA, from the file and from its bytes in memory,
// against stb_image, SDL2_image and a memcpy of the picture.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image_encoder.h"
#include "imagefiles.h"
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <SDL_image.h>

#include "stb_image.h"
#include "stb_image_write.h"
#include "test_files.h"
#include "test_formats.h"

namespace {

const int kSizes[][2] = {{800, 600}, {4096, 4096}};

std::string g_dir;

// Seconds per iteration of each repetition, by benchmark name and repetition number.
std::map<std::string, std::map<int64_t, double>> g_seconds;

std::string GetPath(const char* stem, int width, const char* extension) {
  return g_dir + "/" + stem + std::to_string(width) + extension;
}

Bytes MakePicture(int width, int height) {
  Bytes rgb(size_t(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 131 >> 3);
  return rgb;
}

Bytes MakeRgbaPicture(int width, int height) {
  Bytes rgba(size_t(width) * height * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<unsigned char>(i * 131 >> 3);
  return rgba;
}

// Input files written once by our writers.
void MakeInputFiles() {
  for (const auto& size : kSizes) {
    Bytes pixels = MakePicture(size[0], size[1]);
    WriteBmp(GetPath("in", size[0], ".bmp").c_str(), size[0], size[1], pixels.data());
    pixels = MakePicture(size[0], size[1]);
    WriteTga(GetPath("in", size[0], ".tga").c_str(), static_cast<int16_t>(size[0]),
             static_cast<int16_t>(size[1]), pixels.data());
    // The 32-bit files of the new writers, for the plain writes of the same bytes.
    Bytes rgba = MakeRgbaPicture(size[0], size[1]);
    PixelopsPixels block = {rgba.data(), size[0], size[1], 0, kPixelopsRgba};
    PixelopsWriteFile(GetPath("in32_", size[0], ".bmp").c_str(), kPixelopsBmp, &block, 0);
    PixelopsWriteFile(GetPath("in32_", size[0], ".tga").c_str(), kPixelopsTga, &block, 0);
  }
}

void BM_SwapRedBlue(benchmark::State& state, int width, int height) {
  Bytes block = MakePicture(width, height);
  for (auto _ : state) {
    SwapRedBlue(block.data(), block.size(), 3);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}

void BM_Memcpy(benchmark::State& state, int width, int height) {
  Bytes from = MakePicture(width, height), to(from.size());
  for (auto _ : state) {
    memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(from.size()));
}

// Swaps a byte at a time: what the vector paths are there to beat.
void BM_SwapByteLoop(benchmark::State& state, int width, int height) {
  Bytes block = MakePicture(width, height);
  for (auto _ : state) {
    unsigned char* b = block.data();
    for (size_t i = 0; i + 3 <= block.size(); i += 3) {
      unsigned char t = b[i];
      b[i] = b[i + 2];
      b[i + 2] = t;
      benchmark::ClobberMemory();  // keeps the compiler from vectorising the loop
    }
  }
}

void BM_ReadBmp(benchmark::State& state, int width, int) {
  std::string path = GetPath("in", width, ".bmp");
  for (auto _ : state) {
    BITMAPINFOHEADER info;
    unsigned char* block = ReadBmp(path.c_str(), &info);
    if (block == nullptr) state.SkipWithError("ReadBmp failed");
    benchmark::DoNotOptimize(block);
    free(block);
  }
}

void BM_ReadTga(benchmark::State& state, int width, int) {
  std::string path = GetPath("in", width, ".tga");
  for (auto _ : state) {
    TgaImage image;
    if (!ReadTga(path.c_str(), &image)) state.SkipWithError("ReadTga failed");
    benchmark::DoNotOptimize(image.pixels);
    free(image.pixels);
  }
}

// A zeroed buffer that starts on a page. The kernel's copy from the page cache runs slower on
// some processors (by a third here for 48 MB) when the destination lies 1 to 63 bytes past the
// source within a page, which is where a large malloc block (a page plus 16 bytes) puts a read
// from the start of a file. The bare read gets the fast copy, as the readers do at the offsets
// of their files' pixels.
struct PageBuffer {
  explicit PageBuffer(size_t length)
      : data(static_cast<unsigned char*>(aligned_alloc(4096, (length + 4095) & ~size_t{4095}))) {
    if (data != nullptr) memset(data, 0, length);
  }
  ~PageBuffer() { free(data); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  unsigned char* data;
};

// The bare read the readers are measured against: the whole file into a buffer that is ready.
void BareFread(benchmark::State& state, const std::string& path) {
  size_t length = ReadWholeFile(path).size();
  PageBuffer buffer(length);
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "rb");
    size_t got = fread(buffer.data, 1, length, f);
    fclose(f);
    if (got != length) state.SkipWithError("short read");
    benchmark::ClobberMemory();
  }
}

// A new block of `length` bytes from malloc that asks for large pages where the library's
// picture blocks do (8 MB and more).
unsigned char* AllocateLikeTheReaders(size_t length) {
  unsigned char* block = static_cast<unsigned char*>(malloc(length));
#ifdef MADV_HUGEPAGE
  const uintptr_t kLargePage = uintptr_t{2} << 20;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(block) + length) & ~(kLargePage - 1);
  if (length >= 4 * kLargePage && end > begin) {
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#endif
  return block;
}

// The same read into a new block each time, as the readers hand out: what fresh memory costs
// (the kernel faults it in and zeroes it) is the interface's, not the readers'. The block comes
// from malloc and asks for large pages where the readers' does.
void BareFreadNewBlock(benchmark::State& state, const std::string& path) {
  size_t length = ReadWholeFile(path).size();
  for (auto _ : state) {
    unsigned char* block = AllocateLikeTheReaders(length);
    FILE* f = fopen(path.c_str(), "rb");
    size_t got = fread(block, 1, length, f);
    fclose(f);
    if (got != length) state.SkipWithError("short read");
    benchmark::DoNotOptimize(block);
    free(block);
  }
}

void BM_FreadNewBlockBmp(benchmark::State& state, int width, int) {
  BareFreadNewBlock(state, GetPath("in", width, ".bmp"));
}

void BM_FreadNewBlockTga(benchmark::State& state, int width, int) {
  BareFreadNewBlock(state, GetPath("in", width, ".tga"));
}

void BM_FreadBmp(benchmark::State& state, int width, int) {
  BareFread(state, GetPath("in", width, ".bmp"));
}

void BM_FreadTga(benchmark::State& state, int width, int) {
  BareFread(state, GetPath("in", width, ".tga"));
}

void StbLoad(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    int w, h, n;
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (data == nullptr) state.SkipWithError("stbi_load failed");
    stbi_image_free(data);
  }
}

void BM_StbLoadBmp(benchmark::State& state, int width, int) {
  StbLoad(state, GetPath("in", width, ".bmp"));
}

void BM_StbLoadTga(benchmark::State& state, int width, int) {
  StbLoad(state, GetPath("in", width, ".tga"));
}

void BM_WriteBmp(benchmark::State& state, int width, int height) {
  Bytes pixels = MakePicture(width, height);
  std::string path = GetPath("out", width, ".bmp");
  for (auto _ : state) {
    if (!WriteBmp(path.c_str(), width, height, pixels.data())) state.SkipWithError("failed");
  }
}

void BM_WriteTga(benchmark::State& state, int width, int height) {
  Bytes pixels = MakePicture(width, height);
  std::string path = GetPath("out", width, ".tga");
  for (auto _ : state) {
    if (!WriteTga(path.c_str(), static_cast<int16_t>(width), static_cast<int16_t>(height),
                  pixels.data())) {
      state.SkipWithError("failed");
    }
  }
}

// The new writers, from the same pixels as WriteBmp and WriteTga, which they leave as they are:
// 3-channel pixels to 24-bit files, 4-channel ones to 32-bit files, to a file or to memory.
void PixelopsWrite(benchmark::State& state, int width, int height, PixelopsFormat format,
                   unsigned layout, unsigned options, const char* stem, bool memory) {
  Bytes pixels =
      layout == kPixelopsRgba ? MakeRgbaPicture(width, height) : MakePicture(width, height);
  PixelopsPixels block = {pixels.data(), width, height, 0, layout};
  std::string path = GetPath(stem, width, format == kPixelopsBmp ? ".bmp" : ".tga");
  for (auto _ : state) {
    int error;
    if (memory) {
      void* bytes = nullptr;
      size_t length = 0;
      error = PixelopsWriteMemory(format, &block, options, &bytes, &length);
      benchmark::DoNotOptimize(bytes);
      free(bytes);
    } else {
      error = PixelopsWriteFile(path.c_str(), format, &block, options);
    }
    if (error != 0) state.SkipWithError("failed");
  }
}

void BM_PixelopsWriteBmp(benchmark::State& state, int width, int height) {
  PixelopsWrite(state, width, height, kPixelopsBmp, kPixelopsRgb, 0, "new", false);
}

void BM_PixelopsWriteTga(benchmark::State& state, int width, int height) {
  PixelopsWrite(state, width, height, kPixelopsTga, kPixelopsRgb, 0, "new", false);
}

void BM_PixelopsWriteBmpRgba(benchmark::State& state, int width, int height) {
  PixelopsWrite(state, width, height, kPixelopsBmp, kPixelopsRgba, 0, "new32_", false);
}

void BM_PixelopsWriteTgaRgba(benchmark::State& state, int width, int height) {
  PixelopsWrite(state, width, height, kPixelopsTga, kPixelopsRgba, 0, "new32_", false);
}

void BM_PixelopsWriteTgaRle(benchmark::State& state, int width, int height) {
  PixelopsWrite(state, width, height, kPixelopsTga, kPixelopsRgb, kPixelopsWriteRle, "rle", false);
}

void BM_PixelopsWriteMemoryBmp(benchmark::State& state, int width, int height) {
  PixelopsWrite(state, width, height, kPixelopsBmp, kPixelopsRgb, 0, "", true);
}

// The bare write the writers are measured against: the finished file's bytes, over the old file.
void BareFwrite(benchmark::State& state, const std::string& from, const std::string& path) {
  Bytes bytes = ReadWholeFile(from);
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "wb");
    size_t put = fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    if (put != bytes.size()) state.SkipWithError("short write");
  }
}

// The same bytes written beside the file and renamed over it: what a whole-file replacement
// costs the file system, without the writers' checks of the target.
void BareFwriteRename(benchmark::State& state, const std::string& from, const std::string& path) {
  Bytes bytes = ReadWholeFile(from);
  std::string temp = path + ".new";
  for (auto _ : state) {
    FILE* f = fopen(temp.c_str(), "wb");
    size_t put = fwrite(bytes.data(), 1, bytes.size(), f);
    if (fclose(f) != 0 || put != bytes.size() || rename(temp.c_str(), path.c_str()) != 0) {
      state.SkipWithError("short write");
    }
  }
}

void BM_FwriteRenameBmp(benchmark::State& state, int width, int) {
  BareFwriteRename(state, GetPath("in", width, ".bmp"), GetPath("renamed", width, ".bmp"));
}

void BM_FwriteRenameTga(benchmark::State& state, int width, int) {
  BareFwriteRename(state, GetPath("in", width, ".tga"), GetPath("renamed", width, ".tga"));
}

void BM_FwriteRenameBmpRgba(benchmark::State& state, int width, int) {
  BareFwriteRename(state, GetPath("in32_", width, ".bmp"), GetPath("renamed32_", width, ".bmp"));
}

void BM_FwriteRenameTgaRgba(benchmark::State& state, int width, int) {
  BareFwriteRename(state, GetPath("in32_", width, ".tga"), GetPath("renamed32_", width, ".tga"));
}

void BM_FwriteBmp(benchmark::State& state, int width, int) {
  BareFwrite(state, GetPath("in", width, ".bmp"), GetPath("bare", width, ".bmp"));
}

void BM_FwriteTga(benchmark::State& state, int width, int) {
  BareFwrite(state, GetPath("in", width, ".tga"), GetPath("bare", width, ".tga"));
}

void BM_StbWriteBmp(benchmark::State& state, int width, int height) {
  Bytes pixels = MakePicture(width, height);
  std::string path = GetPath("stb", width, ".bmp");
  for (auto _ : state) stbi_write_bmp(path.c_str(), width, height, 3, pixels.data());
}

void BM_StbWriteTga(benchmark::State& state, int width, int height) {
  Bytes pixels = MakePicture(width, height);
  std::string path = GetPath("stb", width, ".tga");
  for (auto _ : state) stbi_write_tga(path.c_str(), width, height, 3, pixels.data());
}

// ---------------------------------------------------------------------------------------------
// A converter's loop: each file read, then its picture written, one file after another, so that
// each read finds the heap as the write before it left it, in a process of its own (this program
// run again with --convert-loop), whose heap holds nothing else, as a converter's would. Each
// turn of the loop converts twice, in turns first or second: with the library's reader and
// writer, and with a plain malloc, fread and SwapRedBlue pass and a plain write of the file's
// bytes beside the file and a rename over it. Each read and write is timed apart, and the process
// prints the median of each over its turns. Nine such processes make the nine repetitions of the
// ratio rows "ConvertBmp.read" against "ConvertBmp.plainRead" and so on.

double GetSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A little-endian field of `bytes` bytes.
uint32_t GetField(const unsigned char* at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// Seconds of a converter's read and of its write.
struct PhaseTimes {
  double read = 0;
  double write = 0;
};

// ReadBmp or ReadTga of `from`, then WriteBmp or WriteTga of the picture to `to`.
int ConvertWithLibrary(const std::string& from, const std::string& to, bool targa,
                       PhaseTimes* times) {
  double start = GetSeconds();
  unsigned char* block = nullptr;
  int width = 0, height = 0;
  if (targa) {
    TgaImage image;
    if (ReadTga(from.c_str(), &image)) {
      block = image.pixels;
      width = image.width;
      height = image.height;
    }
  } else {
    BITMAPINFOHEADER info;
    block = ReadBmp(from.c_str(), &info);
    width = info.biWidth;
    height = info.biHeight;
  }
  double middle = GetSeconds();
  int written = block != nullptr && (targa ? WriteTga(to.c_str(), static_cast<int16_t>(width),
                                                      static_cast<int16_t>(height), block)
                                           : WriteBmp(to.c_str(), width, height, block));
  double end = GetSeconds();
  free(block);
  times->read += middle - start;
  times->write += end - middle;
  return written;
}

// The same with stdio: the header and the pixels read, red and blue exchanged; then, after the
// exchange is undone untimed, the header and pixels written beside `to` and renamed over it.
int ConvertWithStdio(const std::string& from, const std::string& to, bool targa,
                     PhaseTimes* times) {
  const size_t headerBytes = targa ? 18 : 54;
  double start = GetSeconds();
  unsigned char header[54];
  FILE* in = fopen(from.c_str(), "rb");
  size_t got = in ? fread(header, 1, headerBytes, in) : 0;
  size_t length = targa ? size_t{GetField(header + 12, 2)} * GetField(header + 14, 2) * 3
                        : GetField(header + 34, 4);
  unsigned char* block = got == headerBytes ? static_cast<unsigned char*>(malloc(length)) : nullptr;
  int ok = block != nullptr && fread(block, 1, length, in) == length;
  if (in != nullptr) fclose(in);
  if (ok) SwapRedBlue(block, length, 3);
  double middle = GetSeconds();
  if (ok) SwapRedBlue(block, length, 3);
  double resumed = GetSeconds();
  std::string temp = to + ".new";
  FILE* out = ok ? fopen(temp.c_str(), "wb") : nullptr;
  ok = out != nullptr && fwrite(header, 1, headerBytes, out) == headerBytes &&
       fwrite(block, 1, length, out) == length;
  if (out != nullptr) ok = fclose(out) == 0 && ok;
  ok = ok && rename(temp.c_str(), to.c_str()) == 0;
  double end = GetSeconds();
  free(block);
  times->read += middle - start;
  times->write += end - resumed;
  return ok;
}

double GetMedian(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The child: `turns` turns of the loop on `from`, after two that warm it up, and the medians of
// the library's read and write and the plain read and write printed, in seconds.
int RunConvertLoop(const std::string& format, const char* from, int turns) {
  bool targa = format == "tga";
  std::string ours = std::string(from) + ".ours", plain = std::string(from) + ".plain";
  std::vector<double> phases[4];
  for (int turn = -2; turn < turns; ++turn) {
    PhaseTimes library, stdio;
    bool libraryFirst = turn % 2 == 0;
    int ok = libraryFirst ? ConvertWithLibrary(from, ours, targa, &library) &&
                                ConvertWithStdio(from, plain, targa, &stdio)
                          : ConvertWithStdio(from, plain, targa, &stdio) &&
                                ConvertWithLibrary(from, ours, targa, &library);
    if (!ok) return 1;
    if (turn < 0) continue;
    phases[0].push_back(library.read);
    phases[1].push_back(library.write);
    phases[2].push_back(stdio.read);
    phases[3].push_back(stdio.write);
  }
  remove(ours.c_str());
  remove(plain.c_str());
  printf("%.9f %.9f %.9f %.9f\n", GetMedian(phases[0]), GetMedian(phases[1]), GetMedian(phases[2]),
         GetMedian(phases[3]));
  return 0;
}

// The path of this program, to run it again; empty when the system does not say.
std::string GetOwnPath() {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  return length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
}

// Runs `processes` converter loops of each format and size, each in a process of its own, and
// keeps their medians as repetitions of BM_ConvertBmp.read/800x600 and the like.
void RunConvertProcesses(int processes) {
  std::string self = GetOwnPath();
  if (processes <= 0 || self.empty()) return;
  const char* kPhases[] = {".read", ".write", ".plainRead", ".plainWrite"};
  for (const auto& size : kSizes) {
    std::string image = std::to_string(size[0]) + "x" + std::to_string(size[1]);
    // About half a second of turns a process.
    int turns = size[0] == 800 ? 40 : 5;
    for (int process = 0; process < processes; ++process) {
      for (const char* format : {"bmp", "tga"}) {
        std::string from = GetPath("in", size[0], format[0] == 'b' ? ".bmp" : ".tga");
        std::string command =
            "'" + self + "' --convert-loop=" + format + " '" + from + "' " + std::to_string(turns);
        FILE* child = popen(command.c_str(), "r");
        if (child == nullptr) return;
        double seconds[4];
        int got =
            fscanf(child, "%lf %lf %lf %lf", &seconds[0], &seconds[1], &seconds[2], &seconds[3]);
        if (pclose(child) != 0 || got != 4) {
          fprintf(stderr, "converter loop: %s failed\n", command.c_str());
          continue;
        }
        std::string name = std::string("BM_Convert") + (format[0] == 'b' ? "Bmp" : "Tga");
        for (int i = 0; i < 4; ++i)
          g_seconds[name + kPhases[i] + "/" + image][process] = seconds[i];
      }
    }
  }
}

// The same converters all in one process, as a converter that takes BMP and Targa files in turn:
// the library's and the plain conversion of each format make four contenders, and each round
// converts once with each, in an order that puts every contender in every position and after
// every other one once in four rounds. This program run again with --convert-round runs the
// rounds in blocks, each a repetition of the ratio rows "ConvertRoundBmp.read" against
// "ConvertRoundBmp.plainRead" and so on, and prints each block's medians.

// The contenders are numbered: the library's and the plain conversion of BMP (0, 1), of Targa
// (2, 3). The orders of four rounds: each contender once in each position and once after each
// other.
const int kRoundOrders[4][4] = {{0, 1, 3, 2}, {1, 2, 0, 3}, {2, 3, 1, 0}, {3, 0, 2, 1}};
// Rounds a block: about a tenth of a second at 800 x 600.
const int kRoundsPerBlock = 32;

// The child: `blocks` blocks of rounds on the BMP and Targa files of `width`, after one block
// that warms it up; for each block a line of the medians of every contender's read and write, in
// seconds.
int RunConvertRound(int width, int blocks) {
  std::string bmp = GetPath("in", width, ".bmp"), tga = GetPath("in", width, ".tga");
  for (int block = -1; block < blocks; ++block) {
    std::vector<double> reads[4], writes[4];
    for (int round = 0; round < kRoundsPerBlock; ++round) {
      for (int contender : kRoundOrders[round % 4]) {
        bool targa = contender >= 2;
        const std::string& from = targa ? tga : bmp;
        PhaseTimes times;
        int ok = contender % 2 == 0 ? ConvertWithLibrary(from, from + ".ours", targa, &times)
                                    : ConvertWithStdio(from, from + ".plain", targa, &times);
        if (!ok) return 1;
        reads[contender].push_back(times.read);
        writes[contender].push_back(times.write);
      }
    }
    if (block < 0) continue;
    for (int c = 0; c < 4; ++c) printf("%.9f %.9f ", GetMedian(reads[c]), GetMedian(writes[c]));
    printf("\n");
  }
  for (const std::string& from : {bmp, tga}) {
    remove((from + ".ours").c_str());
    remove((from + ".plain").c_str());
  }
  return 0;
}

// Runs the rounds at 800 x 600 in one process of their own, `blocks` blocks of them, and keeps
// each block's medians as repetitions of BM_ConvertRoundBmp.read/800x600 and the like.
void RunConvertRoundProcess(int blocks) {
  std::string self = GetOwnPath();
  if (blocks <= 0 || self.empty()) return;
  const int width = kSizes[0][0];
  std::string image = std::to_string(width) + "x" + std::to_string(kSizes[0][1]);
  std::string command = "'" + self + "' --convert-round='" + g_dir + "' " + std::to_string(width) +
                        " " + std::to_string(blocks);
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return;
  for (int block = 0; block < blocks; ++block) {
    double seconds[8];
    int got = 0;
    for (int i = 0; i < 8; ++i) got += fscanf(child, "%lf", &seconds[i]);
    if (got != 8) break;
    for (int c = 0; c < 4; ++c) {
      std::string name = std::string("BM_ConvertRound") + (c < 2 ? "Bmp" : "Tga");
      bool plain = c % 2 == 1;
      g_seconds[name + (plain ? ".plainRead/" : ".read/") + image][block] = seconds[2 * c];
      g_seconds[name + (plain ? ".plainWrite/" : ".write/") + image][block] = seconds[2 * c + 1];
    }
  }
  if (pclose(child) != 0) fprintf(stderr, "converter rounds: %s failed\n", command.c_str());
}

// ---------------------------------------------------------------------------------------------
// The files of every kind, at each size.

// A value per pixel that repeats in blocks of 8 x 8, so that run-length kinds have runs.
uint32_t GetBlockValue(int x, int y) {
  return static_cast<uint32_t>((x >> 3) * 37 + (y >> 3) * 11);
}

// The header of the benchmark's BMP files: 40 bytes, `bits` per pixel, no resolution.
BmpLayout MakeBmpLayout(int bits, uint32_t compression) {
  BmpLayout layout;
  layout.bits = static_cast<uint16_t>(bits);
  layout.compression = compression;
  layout.pixelsPerMetre = 0;
  return layout;
}

// A BMP of `bits` per pixel: a palette of 2^bits entries below 16 bits, masks for BI_BITFIELDS.
// Rows padded with zeros; a top-down file holds the same rows as the other, the first at the top.
Bytes MakeBmpKind(int width, int height, int bits, uint32_t compression, const uint32_t* masks,
                  bool topDown) {
  BmpLayout layout = MakeBmpLayout(bits, compression);
  layout.topDown = topDown;
  if (compression == 3) layout.masks.assign(masks, masks + 3);
  if (bits <= 8) {
    for (uint32_t i = 0; i < 1u << bits; ++i) layout.palette.push_back(i * 0x010307);
  }
  std::vector<uint32_t> values;
  Bytes picture = MakePicture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* rgb = &picture[(static_cast<size_t>(y) * width + x) * 3];
      values.push_back(bits <= 8 ? GetBlockValue(x, y) & ((1u << bits) - 1)
                                 : rgb[0] | rgb[1] << 8 | rgb[2] << 16);
    }
  }
  return EncodeBmp(layout, width, height, StoreBmpRows(values, width, height, bits, false, 0));
}

// A Targa file of `type` (1, 2, 3, and 9, 10, 11 run-length encoded) and pixel depth `bits`;
// colour-mapped files have 256 entries of 24 bits.
Bytes MakeTgaKind(int width, int height, int type, int bits, bool topLeft) {
  bool mapped = type == 1 || type == 9;
  TgaLayout layout;
  layout.type = static_cast<unsigned char>(type);
  layout.bits = static_cast<unsigned char>(bits);
  layout.descriptor =
      static_cast<unsigned char>((topLeft ? kTgaTopLeft : 0) | (bits == 32 ? 8 : 0));
  if (mapped) {
    layout.map = true;
    layout.mapBits = 24;
    for (uint32_t i = 0; i < 256; ++i) AppendLe(&layout.mapEntries, i * 0x030507, 3);
  }
  // The pixels in the order a bottom-left file stores them, whatever the origin, and every
  // run-length packet a run packet, of one pixel or more.
  Bytes file = EncodeTgaHeaders(layout, width, height);
  int pixelBytes = (bits + 7) / 8;
  bool rle = type >= 9;
  std::vector<uint32_t> values(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t block = GetBlockValue(x, y);
      values[static_cast<size_t>(y) * width + x] =
          rle || mapped ? block * 0x01030507u
                        : static_cast<uint32_t>((x * 7 + y * 13) * 0x01020305u);
    }
  }
  for (size_t i = 0; i < values.size();) {
    size_t run = 1;
    if (rle) {
      while (run < 128 && i + run < values.size() && values[i + run] == values[i]) ++run;
      file.push_back(static_cast<unsigned char>(0x80 | (run - 1)));
    }
    AppendLe(&file, values[i], pixelBytes);
    i += run;
  }
  return file;
}

// A kind of file: its name, whether its pixels are stored as they are (no run-length coding),
// and its file at a size.
struct DecodeKind {
  const char* name;
  bool stored;
  Bytes (*make)(int width, int height);
};

const uint32_t kMasks565[] = {0xF800, 0x07E0, 0x001F};
const uint32_t kMasksBgrx[] = {0x0000FF00, 0x00FF0000, 0xFF000000};
const uint32_t kMasks444[] = {0x0F00, 0x00F0, 0x000F};
const uint32_t kMasks101010[] = {0x3FF00000, 0x000FFC00, 0x000003FF};

Bytes MakeRle8Kind(int width, int height);

const DecodeKind kDecodeKinds[] = {
    {"pal1.bmp", true, [](int w, int h) { return MakeBmpKind(w, h, 1, 0, nullptr, false); }},
    {"pal4.bmp", true, [](int w, int h) { return MakeBmpKind(w, h, 4, 0, nullptr, false); }},
    {"pal8.bmp", true, [](int w, int h) { return MakeBmpKind(w, h, 8, 0, nullptr, false); }},
    {"rle8.bmp", false, MakeRle8Kind},
    {"rgb16-555.bmp", true, [](int w, int h) { return MakeBmpKind(w, h, 16, 0, nullptr, false); }},
    {"rgb16-565.bmp", true,
     [](int w, int h) { return MakeBmpKind(w, h, 16, 3, kMasks565, false); }},
    {"rgb16-444.bmp", true,
     [](int w, int h) { return MakeBmpKind(w, h, 16, 3, kMasks444, false); }},
    {"rgb24.bmp", true, [](int w, int h) { return MakeBmpKind(w, h, 24, 0, nullptr, false); }},
    {"rgb24-topdown.bmp", true,
     [](int w, int h) { return MakeBmpKind(w, h, 24, 0, nullptr, true); }},
    {"rgb32.bmp", true, [](int w, int h) { return MakeBmpKind(w, h, 32, 0, nullptr, false); }},
    {"rgb32-masks.bmp", true,
     [](int w, int h) { return MakeBmpKind(w, h, 32, 3, kMasksBgrx, false); }},
    {"rgb32-101010.bmp", true,
     [](int w, int h) { return MakeBmpKind(w, h, 32, 3, kMasks101010, false); }},
    {"mapped8.tga", true, [](int w, int h) { return MakeTgaKind(w, h, 1, 8, false); }},
    {"rgb15.tga", true, [](int w, int h) { return MakeTgaKind(w, h, 2, 15, false); }},
    {"rgb16.tga", true, [](int w, int h) { return MakeTgaKind(w, h, 2, 16, false); }},
    {"rgb24.tga", true, [](int w, int h) { return MakeTgaKind(w, h, 2, 24, false); }},
    {"rgb24-topleft.tga", true, [](int w, int h) { return MakeTgaKind(w, h, 2, 24, true); }},
    {"rgb32.tga", true, [](int w, int h) { return MakeTgaKind(w, h, 2, 32, false); }},
    {"grey8.tga", true, [](int w, int h) { return MakeTgaKind(w, h, 3, 8, false); }},
    {"grey16.tga", true, [](int w, int h) { return MakeTgaKind(w, h, 3, 16, false); }},
    {"mapped8-rle.tga", false, [](int w, int h) { return MakeTgaKind(w, h, 9, 8, false); }},
    {"rgb24-rle.tga", false, [](int w, int h) { return MakeTgaKind(w, h, 10, 24, false); }},
    {"rgb32-rle.tga", false, [](int w, int h) { return MakeTgaKind(w, h, 10, 32, false); }},
    {"grey8-rle.tga", false, [](int w, int h) { return MakeTgaKind(w, h, 11, 8, false); }},
};

// The format of a file by its name's ending.
const FormatCase& GetFormatOf(const std::string& path) {
  bool tga = path.size() >= 4 && path.compare(path.size() - 4, 4, kTgaFormat.extension) == 0;
  return tga ? kTgaFormat : kBmpFormat;
}

void Decode(benchmark::State& state, const std::string& path, const FormatCase& format) {
  for (auto _ : state) {
    DecodedImage image;
    int status = format.decode(path.c_str(), &image);
    if (status != kDecodeOk) state.SkipWithError(GetDecodeStatusText(status));
    benchmark::DoNotOptimize(image.pixels);
    free(image.pixels);
  }
}

// How far our decode of `path` (bottom row first) and stbi_load's (top row first) are apart: the
// largest difference of a channel, or -1 when one refuses the file or the sizes differ.
int ComparePictures(const std::string& path, const FormatCase& format) {
  DecodedImage image;
  int status = format.decode(path.c_str(), &image);
  int w = 0, h = 0, n = 0;
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 3);
  int apart = -1;
  if (status == kDecodeOk && data != nullptr && image.width == w && image.height == h) {
    apart = 0;
    size_t rowBytes = size_t(w) * 3;
    for (int row = 0; row < h; ++row) {
      const unsigned char* a = image.pixels + (size_t(h) - 1 - row) * rowBytes;
      const unsigned char* b = data + row * rowBytes;
      for (size_t i = 0; i < rowBytes; ++i) apart = std::max(apart, std::abs(a[i] - b[i]));
    }
  }
  free(image.pixels);
  stbi_image_free(data);
  return apart;
}

// Registers a benchmark of our decoder on `path` under `ours` and, unless `stb` is empty, one of
// stbi_load on the same file under `stb`, once the two have given the same picture: a pair that
// gives different ones is left out. 16-bit BMP channels of 5 and 6 bits widen with a rounding of
// their own in each (stb repeats the top bits), a level apart at most, which is said and timed.
void RegisterDecodePair(const std::string& ours, const std::string& stb, const std::string& path) {
  const FormatCase& format = GetFormatOf(path);
  if (!stb.empty()) {
    int apart = ComparePictures(path, format);
    if (apart < 0 || apart > 1) {
      fprintf(stderr, "%s: left out (the two decoders' pictures differ)\n", ours.c_str());
      return;
    }
    if (apart == 1) fprintf(stderr, "%s: the pictures are a level apart somewhere\n", ours.c_str());
  }
  benchmark::RegisterBenchmark(
      ours.c_str(), [=, &format](benchmark::State& state) { Decode(state, path, format); })
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  if (stb.empty()) return;
  benchmark::RegisterBenchmark(stb.c_str(), [=](benchmark::State& state) { StbLoad(state, path); })
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

// ----------------------------------------------------------------------------------------------
// The decoders at start-up: one file of each common kind at both sizes, against stbi_load and
// against ReadBmp of the 24-bit file of the same size. Their
// pictures have runs of one colour from 1 to 40 pixels long, as drawings and screenshots do, so
// that the run-length files are of a usual size.

// A palette index per pixel, bottom row first: runs of 1 to 40 pixels.
std::vector<unsigned char> MakeIndices(int width, int height) {
  std::vector<unsigned char> indices(size_t(width) * height);
  uint32_t seed = 12345;
  for (size_t i = 0; i < indices.size();) {
    seed = seed * 1103515245 + 12345;
    size_t run = 1 + (seed >> 16) % 40;
    unsigned char index = static_cast<unsigned char>(seed >> 8);
    for (size_t end = std::min(indices.size(), i + run); i < end; ++i) indices[i] = index;
  }
  return indices;
}

uint32_t PaletteColour(unsigned index) { return (index * 0x9E3779u) & 0xFFFFFF; }  // 0xRRGGBB

// The header of a start-up BMP file, with `masks` after it, and the palette of PaletteColour
// below 16 bits.
BmpLayout MakeStartUpBmpLayout(int bits, uint32_t compression, std::vector<uint32_t> masks) {
  BmpLayout layout = MakeBmpLayout(bits, compression);
  layout.masks = std::move(masks);
  if (bits <= 8) {
    for (unsigned i = 0; i < 256; ++i) layout.palette.push_back(PaletteColour(i));
  }
  return layout;
}

// Rows of `bits`-bit pixels, each `pixel(index)` of the indices of MakeIndices, padded with zeros.
template <typename Pixel>
Bytes MakeBmpRows(int width, int height, int bits, Pixel pixel) {
  std::vector<uint32_t> values;
  for (unsigned char index : MakeIndices(width, height)) values.push_back(pixel(index));
  return StoreBmpRows(values, width, height, bits, false, 0);
}

// RLE8 rows: runs of 2 or more as encoded runs, the rest as absolute runs; an end-of-line code
// after each row and an end-of-bitmap code after the last.
Bytes MakeRle8Data(int width, int height) {
  std::vector<unsigned char> indices = MakeIndices(width, height);
  Bytes data;
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = &indices[size_t(y) * width];
    for (int x = 0; x < width;) {
      int run = 1;
      while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
      if (run >= 2) {
        data.insert(data.end(), {static_cast<unsigned char>(run), row[x]});
        x += run;
        continue;
      }
      int single = 1;
      while (x + single < width && single < 255 &&
             !(x + single + 1 < width && row[x + single] == row[x + single + 1])) {
        ++single;
      }
      if (single < 3) {
        for (int i = 0; i < single; ++i) data.insert(data.end(), {1, row[x + i]});
      } else {
        data.insert(data.end(), {0, static_cast<unsigned char>(single)});
        data.insert(data.end(), row + x, row + x + single);
        if (single % 2) data.push_back(0);
      }
      x += single;
    }
    data.insert(data.end(), {0, 0});
  }
  data.insert(data.end(), {0, 1});
  return data;
}

// A Targa file of the indices of MakeIndices: colour-mapped (type 1) with the palette of
// PaletteColour, or their colours (type 10, of 24 or 32 bits) in packets across row ends.
Bytes MakeTgaFile(int width, int height, unsigned char type, unsigned char bits) {
  TgaLayout layout;
  layout.type = type;
  layout.bits = bits;
  layout.descriptor = bits == 32 ? 8 : 0;
  layout.packetsAcrossRows = true;
  if (type == 1) {
    layout.map = true;
    layout.mapBits = 24;
    for (unsigned i = 0; i < 256; ++i) AppendLe(&layout.mapEntries, PaletteColour(i), 3);
  }
  std::vector<unsigned char> indices = MakeIndices(width, height);
  Bytes stream;
  for (unsigned char index : indices) {
    if (type == 1) {
      stream.push_back(index);
      continue;
    }
    uint32_t c = PaletteColour(index);
    stream.insert(stream.end(), {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                                 static_cast<unsigned char>(c >> 16)});
    if (bits == 32) stream.push_back(0xFF);
  }
  return EncodeTga(layout, width, height, stream);
}

// One file of each kind and size: pal8, rle8, 565, bf32 (.bmp); rle24, rle32, mapped (.tga).
void MakeDecodeInputFiles() {
  for (const auto& size : kSizes) {
    int w = size[0], h = size[1];
    WriteWholeFile(GetPath("pal8_", w, ".bmp"),
                   EncodeBmp(MakeStartUpBmpLayout(8, 0, {}), w, h,
                             MakeBmpRows(w, h, 8, [](unsigned char i) { return uint32_t{i}; })));
    WriteWholeFile(GetPath("rle8_", w, ".bmp"),
                   EncodeBmp(MakeStartUpBmpLayout(8, 1, {}), w, h, MakeRle8Data(w, h)));
    WriteWholeFile(GetPath("565_", w, ".bmp"),
                   EncodeBmp(MakeStartUpBmpLayout(16, 3, {0xF800, 0x07E0, 0x001F}), w, h,
                             MakeBmpRows(w, h, 16, [](unsigned char i) {
                               uint32_t c = PaletteColour(i);
                               return (c >> 19 & 31) << 11 | (c >> 10 & 63) << 5 | (c >> 3 & 31);
                             })));
    WriteWholeFile(GetPath("bf32_", w, ".bmp"),
                   EncodeBmp(MakeStartUpBmpLayout(32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF}), w,
                             h, MakeBmpRows(w, h, 32, [](unsigned char i) {
                               return PaletteColour(i) | 0xFF000000u;
                             })));
    WriteWholeFile(GetPath("rle24_", w, ".tga"), MakeTgaFile(w, h, 10, 24));
    WriteWholeFile(GetPath("rle32_", w, ".tga"), MakeTgaFile(w, h, 10, 32));
    WriteWholeFile(GetPath("mapped_", w, ".tga"), MakeTgaFile(w, h, 1, 8));
  }
}

Bytes MakeRle8Kind(int width, int height) {
  return EncodeBmp(MakeStartUpBmpLayout(8, 1, {}), width, height, MakeRle8Data(width, height));
}

// ----------------------------------------------------------------------------------------------
// Every kind at both sizes, to 3-byte and to 4-byte pixels, from a file and from its bytes in
// memory: our decoder against stb_image and SDL2_image (IMG_LoadTyped_RW, then
// SDL_ConvertSurfaceFormat to RGB24 or RGBA32 unless the surface already is), and against a
// memcpy of the picture's bytes from one ready block to another, the floor of any decode.

// The bytes of each kind's file by size, for the decodes from memory.
std::map<std::string, Bytes> g_kindBytes;

std::string GetKindPath(const DecodeKind& kind, int width) {
  return g_dir + "/kind" + std::to_string(width) + "-" + kind.name;
}

bool IsTarga(const std::string& name) {
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".tga") == 0;
}

// A decoded picture, top row first, rows packed.
struct Picture {
  int width = 0;
  int height = 0;
  Bytes pixels;
};

int DecodeOurs(const Bytes* memory, const std::string& path, bool rgba, DecodedImage* image) {
  unsigned flags = rgba ? kDecodeRgba : 0;
  return memory ? DecodeImageMemory(memory->data(), memory->size(), flags, image)
                : DecodeImage(path.c_str(), flags, image);
}

unsigned char* DecodeStb(const Bytes* memory, const std::string& path, bool rgba, int* width,
                         int* height) {
  int channels;
  return memory ? stbi_load_from_memory(memory->data(), static_cast<int>(memory->size()), width,
                                        height, &channels, rgba ? 4 : 3)
                : stbi_load(path.c_str(), width, height, &channels, rgba ? 4 : 3);
}

SDL_Surface* DecodeSdl(const Bytes* memory, const std::string& path, bool rgba) {
  SDL_RWops* rw = memory ? SDL_RWFromConstMem(memory->data(), static_cast<int>(memory->size()))
                         : SDL_RWFromFile(path.c_str(), "rb");
  if (rw == nullptr) return nullptr;
  SDL_Surface* surface = IMG_LoadTyped_RW(rw, 1, IsTarga(path) ? "TGA" : "BMP");
  Uint32 wanted = rgba ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24;
  if (surface == nullptr || surface->format->format == wanted) return surface;
  SDL_Surface* converted = SDL_ConvertSurfaceFormat(surface, wanted, 0);
  SDL_FreeSurface(surface);
  return converted;
}

// Each decoder's picture of a file, for the check that they agree; false when it refuses it.
bool GetPicture(const std::string& who, const std::string& path, bool rgba, Picture* picture) {
  size_t out = rgba ? 4 : 3;
  if (who == "ours") {
    DecodedImage image;
    if (DecodeOurs(nullptr, path, rgba, &image) != kDecodeOk) return false;
    picture->width = image.width;
    picture->height = image.height;
    size_t rowBytes = size_t(image.width) * out;
    for (int row = image.height - 1; row >= 0; --row) {
      const unsigned char* from = image.pixels + size_t(row) * rowBytes;
      picture->pixels.insert(picture->pixels.end(), from, from + rowBytes);
    }
    free(image.pixels);
    return true;
  }
  if (who == "stb") {
    unsigned char* data = DecodeStb(nullptr, path, rgba, &picture->width, &picture->height);
    if (data == nullptr) return false;
    picture->pixels.assign(data, data + size_t(picture->width) * picture->height * out);
    stbi_image_free(data);
    return true;
  }
  SDL_Surface* surface = DecodeSdl(nullptr, path, rgba);
  if (surface == nullptr) return false;
  picture->width = surface->w;
  picture->height = surface->h;
  for (int row = 0; row < surface->h; ++row) {
    const unsigned char* from =
        static_cast<const unsigned char*>(surface->pixels) + size_t(row) * size_t(surface->pitch);
    picture->pixels.insert(picture->pixels.end(), from, from + size_t(surface->w) * out);
  }
  SDL_FreeSurface(surface);
  return true;
}

// The largest difference of a channel between two pictures, or -1 when their sizes differ.
int GetApart(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return -1;
  int apart = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    apart = std::max(apart, std::abs(a.pixels[i] - b.pixels[i]));
  }
  return apart;
}

void DecodeKindOnce(benchmark::State& state, const std::string& who, const Bytes* memory,
                    const std::string& path, bool rgba) {
  // Ours into a block that is ready, as a caller that decodes picture after picture into one
  // has it: the same bytes the memcpy goes to.
  Bytes ready;
  PixelopsBlock block = {nullptr, 0, 0};
  if (who == "into") {
    PixelopsImageInfo info;
    if (PixelopsGetImageInfo(path.c_str(), 0, &info) != kDecodeOk) state.SkipWithError("no info");
    ready.assign(size_t(info.width) * size_t(info.height) * (rgba ? 4 : 3), 1);
    block = {ready.data(), ready.size(), 0};
  }
  for (auto _ : state) {
    if (who == "into") {
      DecodedImage image;
      unsigned flags = rgba ? kDecodeRgba : 0;
      int status =
          memory ? PixelopsDecodeIntoMemory(memory->data(), memory->size(), flags, &block, &image)
                 : PixelopsDecodeInto(path.c_str(), flags, &block, &image);
      if (status != kDecodeOk) state.SkipWithError(GetDecodeStatusText(status));
      benchmark::ClobberMemory();
    } else if (who == "ours") {
      DecodedImage image;
      int status = DecodeOurs(memory, path, rgba, &image);
      if (status != kDecodeOk) state.SkipWithError(GetDecodeStatusText(status));
      benchmark::DoNotOptimize(image.pixels);
      free(image.pixels);
    } else if (who == "stb") {
      int width, height;
      unsigned char* data = DecodeStb(memory, path, rgba, &width, &height);
      if (data == nullptr) state.SkipWithError("stbi_load failed");
      benchmark::DoNotOptimize(data);
      stbi_image_free(data);
    } else {
      SDL_Surface* surface = DecodeSdl(memory, path, rgba);
      if (surface == nullptr) state.SkipWithError("IMG_Load failed");
      benchmark::DoNotOptimize(surface);
      SDL_FreeSurface(surface);
    }
  }
}

// A memcpy of a picture's bytes between two blocks that are ready.
void BM_KindMemcpy(benchmark::State& state, size_t length) {
  Bytes from(length, 7), to(length, 0);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), length);
    benchmark::ClobberMemory();
  }
}

// The same into a new block each time, which a decode must hand out: what fresh memory costs
// (the block asks for large pages where the decoders' does).
void BM_KindMemcpyNewBlock(benchmark::State& state, size_t length) {
  Bytes from(length, 7);
  for (auto _ : state) {
    unsigned char* block = AllocateLikeTheReaders(length);
    memcpy(block, from.data(), length);
    benchmark::DoNotOptimize(block);
    free(block);
  }
}

const char* const kDecoders[] = {"ours", "stb", "sdl", "into"};
const char* const kOutputs[] = {"rgb", "rgba"};
const char* const kSources[] = {"memory", "file"};

bool IsRgba(const char* output) { return strcmp(output, "rgba") == 0; }

std::string GetKindName(const std::string& image, const char* kind, const char* output,
                        const char* source, const char* who) {
  return std::string("BM_Kind/") + kind + "/" + image + "/" + output + "/" + source + "/" + who;
}

std::string GetImageName(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Writes each kind's file at each size and registers its decodes: ours, and each peer that
// gives the same picture (a level apart at most, where 5- and 6-bit channels widen with a
// rounding of their own). A peer that refuses a kind or gives another picture is left out.
void RegisterDecodeKinds() {
  for (const auto& size : kSizes) {
    std::string image = GetImageName(size[0], size[1]);
    for (const char* output : kOutputs) {
      size_t length = size_t(size[0]) * size[1] * (IsRgba(output) ? 4 : 3);
      benchmark::RegisterBenchmark(("BM_KindMemcpy/" + image + "/" + output).c_str(),
                                   [=](benchmark::State& state) { BM_KindMemcpy(state, length); })
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(
          ("BM_KindMemcpyNewBlock/" + image + "/" + output).c_str(),
          [=](benchmark::State& state) { BM_KindMemcpyNewBlock(state, length); })
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
    for (const DecodeKind& kind : kDecodeKinds) {
      std::string path = GetKindPath(kind, size[0]);
      Bytes& bytes = g_kindBytes[path];
      bytes = kind.make(size[0], size[1]);
      WriteWholeFile(path, bytes);
      for (const char* output : kOutputs) {
        bool rgba = IsRgba(output);
        Picture ours;
        if (!GetPicture("ours", path, rgba, &ours)) {
          fprintf(stderr, "%s %s %s: left out (we refuse it)\n", kind.name, image.c_str(), output);
          continue;
        }
        for (const char* who : kDecoders) {
          if (who != kDecoders[0] && strcmp(who, "into") != 0) {
            Picture theirs;
            int apart = GetPicture(who, path, rgba, &theirs) ? GetApart(ours, theirs) : -1;
            if (apart < 0 || apart > 1) {
              fprintf(stderr, "%s %s %s: %s left out (%s)\n", kind.name, image.c_str(), output, who,
                      apart < 0 ? "refuses it" : "another picture");
              continue;
            }
          }
          for (const char* source : kSources) {
            const Bytes* memory = source == kSources[0] ? &bytes : nullptr;
            std::string whoName = who;
            benchmark::RegisterBenchmark(GetKindName(image, kind.name, output, source, who).c_str(),
                                         [=](benchmark::State& state) {
                                           DecodeKindOnce(state, whoName, memory, path, rgba);
                                         })
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
          }
        }
      }
    }
  }
}

// The median of same-numbered repetitions' ratios of `ours` to the faster of `peers` in each
// repetition; 0 when none of them ran.
double GetFastestRatio(const std::string& ours, const std::vector<std::string>& peers) {
  auto a = g_seconds.find(ours);
  if (a == g_seconds.end()) return 0;
  std::vector<double> ratios;
  for (const auto& [repetition, seconds] : a->second) {
    double fastest = 0;
    for (const std::string& peer : peers) {
      auto b = g_seconds.find(peer);
      if (b == g_seconds.end()) continue;
      auto other = b->second.find(repetition);
      if (other != b->second.end() && other->second > 0 &&
          (fastest == 0 || other->second < fastest)) {
        fastest = other->second;
      }
    }
    if (fastest > 0) ratios.push_back(seconds / fastest);
  }
  return GetMedian(ratios);
}

// One row a kind, size, output and source: the medians of our decode's paired ratios to stb's,
// SDL2_image's, the faster of the two in each repetition (at most 1.00), the memcpy of the
// picture into a ready block (at most 1.50 for the kinds stored as they are) and, for what fresh
// memory costs, the memcpy into a new block; then our decode into a ready block
// (PixelopsDecodeInto) against the memcpy into a ready block, the same limit. Before each size's
// rows, the two memcpys' ratio.
void PrintKindRatios() {
  const double kPeerLimit = 1.0, kMemcpyLimit = 1.5;
  printf("\n%-9s %-18s %-4s %-6s %8s %8s %8s %-5s %8s %-5s %8s %12s\n", "image", "kind", "out",
         "from", "/stb", "/SDL", "/fastest", "", "/memcpy", "", "/new", "into/memcpy");
  for (const auto& size : kSizes) {
    std::string image = GetImageName(size[0], size[1]);
    for (const char* output : kOutputs) {
      std::string copy = std::string("BM_KindMemcpy/") + image + "/" + output;
      double fresh =
          GetFastestRatio(std::string("BM_KindMemcpyNewBlock/") + image + "/" + output, {copy});
      if (fresh > 0) {
        printf("%-9s memcpy into a new block / into a ready block, %s: %.3f\n", image.c_str(),
               output, fresh);
      }
    }
    for (const DecodeKind& kind : kDecodeKinds) {
      for (const char* output : kOutputs) {
        for (const char* source : kSources) {
          std::string ours = GetKindName(image, kind.name, output, source, "ours");
          if (g_seconds.find(ours) == g_seconds.end()) continue;
          const std::string against[4] = {
              GetKindName(image, kind.name, output, source, "stb"),
              GetKindName(image, kind.name, output, source, "sdl"),
              std::string("BM_KindMemcpy/") + image + "/" + output,
              std::string("BM_KindMemcpyNewBlock/") + image + "/" + output};
          char cells[4][16];
          double ratios[4];
          for (int i = 0; i < 4; ++i) {
            ratios[i] = GetFastestRatio(ours, {against[i]});
            if (ratios[i] > 0) {
              snprintf(cells[i], sizeof cells[i], "%.3f", ratios[i]);
            } else {
              snprintf(cells[i], sizeof cells[i], "-");
            }
          }
          double fastest = GetFastestRatio(ours, {against[0], against[1]});
          char fastestCell[16] = "-";
          if (fastest > 0) snprintf(fastestCell, sizeof fastestCell, "%.3f", fastest);
          bool memcpyOver = kind.stored && ratios[2] > kMemcpyLimit;
          double into =
              GetFastestRatio(GetKindName(image, kind.name, output, source, "into"), {against[2]});
          char intoCell[16] = "-";
          if (into > 0) snprintf(intoCell, sizeof intoCell, "%.3f", into);
          printf("%-9s %-18s %-4s %-6s %8s %8s %8s %-5s %8s %-5s %8s %12s %s\n", image.c_str(),
                 kind.name, output, source, cells[0], cells[1], fastestCell,
                 fastest > kPeerLimit ? "OVER" : "", cells[2], memcpyOver ? "OVER" : "", cells[3],
                 intoCell, kind.stored && into > kMemcpyLimit ? "OVER" : "");
        }
      }
    }
  }
}

// The kinds timed at both sizes: benchmark name, file stem and extension, and whether stb decodes
// the kind.
struct TimedKind {
  const char* name;
  const char* stem;
  const char* extension;
  bool stb;
};

const TimedKind kTimedKinds[] = {
    {"Pal8", "pal8_", ".bmp", true},        {"Rle8", "rle8_", ".bmp", false},
    {"Rgb565", "565_", ".bmp", true},       {"Bitfields32", "bf32_", ".bmp", true},
    {"TgaRle24", "rle24_", ".tga", true},   {"TgaRle32", "rle32_", ".tga", true},
    {"TgaMapped", "mapped_", ".tga", true},
};

// Keeps each repetition's time per iteration for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        std::string name = run.benchmark_name();
        size_t suffix = name.find("/real_time");
        if (suffix != std::string::npos) name.erase(suffix);
        g_seconds[name][run.repetition_index] = run.real_accumulated_time / run.iterations;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// ----------------------------------------------------------------------------------------------
// The information call, the top-first flag and the callback decode, each against the decode it
// stands beside, on the 24-bit BMP and Targa files and the 8-bit palette and RLE8 files: the
// information against a decode of the file; top first against bottom first, from the file and
// from memory; the callback (its bytes copied out of memory, the size told and not) against
// DecodeImageMemory of the same bytes and DecodeImage of the file.

struct ApiKind {
  const char* name;
  const char* stem;
  const char* extension;
};

const ApiKind kApiKinds[] = {
    {"Bmp24", "in", ".bmp"},
    {"Tga24", "in", ".tga"},
    {"Pal8", "pal8_", ".bmp"},
    {"Rle8", "rle8_", ".bmp"},
};

// A callback's bytes: a file in memory, copied out as asked.
struct MemoryReader {
  const Bytes* bytes;
  size_t position;
};

size_t ReadFromMemory(void* context, void* buffer, size_t count) {
  MemoryReader* reader = static_cast<MemoryReader*>(context);
  size_t take = std::min(count, reader->bytes->size() - reader->position);
  memcpy(buffer, reader->bytes->data() + reader->position, take);
  reader->position += take;
  return take;
}

enum ApiWay {
  kApiFile,
  kApiFileTop,
  kApiFileBlue,
  kApiMemory,
  kApiMemoryTop,
  kApiMemoryBlue,
  kApiReader,
  kApiReaderUnsized,
  kApiInfo
};

// Copies of a small file in memory, each at another place within a page: a decode that writes
// its rows in the order the file stores them reads and writes at one distance between the two
// blocks, which the processor takes at a speed of its own (slower where the two fall at nearly
// the same place within a page, faster elsewhere); rows written the other way go through every
// distance. The decodes from memory take the copies in turn, so that both see every distance.
const size_t kPlacements = 8;
const size_t kSmallFileBytes = size_t{8} << 20;

void BM_Api(benchmark::State& state, const std::string& path, ApiWay way) {
  Bytes bytes = ReadWholeFile(path);
  bool placed = (way == kApiMemory || way == kApiMemoryTop || way == kApiMemoryBlue) &&
                bytes.size() < kSmallFileBytes;
  size_t span = (bytes.size() + 4095) / 4096 * 4096 + 4096 / kPlacements;
  Bytes copies(placed ? kPlacements * span : 0);
  for (size_t i = 0; i < copies.size() / span; ++i) {
    memcpy(copies.data() + i * span, bytes.data(), bytes.size());
  }
  size_t turn = 0;
  for (auto _ : state) {
    const unsigned char* data =
        placed ? copies.data() + (turn++ % kPlacements) * span : bytes.data();
    DecodedImage image = {0, 0, nullptr};
    int status = kDecodeOk;
    switch (way) {
      case kApiFile:
      case kApiFileTop:
      case kApiFileBlue:
        status = DecodeImage(path.c_str(),
                             way == kApiFileTop    ? kPixelopsTopFirst
                             : way == kApiFileBlue ? kPixelopsBlueFirst
                                                   : 0,
                             &image);
        break;
      case kApiMemory:
      case kApiMemoryTop:
      case kApiMemoryBlue:
        status = DecodeImageMemory(data, bytes.size(),
                                   way == kApiMemoryTop    ? kPixelopsTopFirst
                                   : way == kApiMemoryBlue ? kPixelopsBlueFirst
                                                           : 0,
                                   &image);
        break;
      case kApiReader:
      case kApiReaderUnsized: {
        MemoryReader source = {&bytes, 0};
        PixelopsReader reader = {ReadFromMemory, &source,
                                 way == kApiReader ? static_cast<int64_t>(bytes.size()) : -1};
        status = PixelopsDecodeReader(&reader, 0, &image);
        break;
      }
      case kApiInfo: {
        PixelopsImageInfo info;
        status = PixelopsGetImageInfo(path.c_str(), 0, &info);
        benchmark::DoNotOptimize(info);
        break;
      }
    }
    if (status != kDecodeOk) state.SkipWithError(GetDecodeStatusText(status));
    benchmark::DoNotOptimize(image.pixels);
    free(image.pixels);
  }
}

void RegisterApi() {
  const std::pair<const char*, ApiWay> kWays[] = {
      {"File", kApiFile},           {"FileTop", kApiFileTop},
      {"FileBlue", kApiFileBlue},   {"Memory", kApiMemory},
      {"MemoryTop", kApiMemoryTop}, {"MemoryBlue", kApiMemoryBlue},
      {"Reader", kApiReader},       {"ReaderUnsized", kApiReaderUnsized},
      {"Info", kApiInfo},
  };
  for (const auto& size : kSizes) {
    std::string suffix = "/" + std::to_string(size[0]) + "x" + std::to_string(size[1]);
    for (const ApiKind& kind : kApiKinds) {
      std::string path = GetPath(kind.stem, size[0], kind.extension);
      for (const auto& [way, value] : kWays) {
        ApiWay chosen = value;
        std::string name = std::string("BM_Api") + way + kind.name + suffix;
        benchmark::RegisterBenchmark(name.c_str(),
                                     [=](benchmark::State& state) { BM_Api(state, path, chosen); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
    }
  }
}

struct Comparison {
  const char* ours;
  const char* against;
  double limit800;  // 0: no limit, shown for comparison
  double limit4096;
  const char* label = nullptr;  // what the row says, when not "ours / against"
};

const Comparison kComparisons[] = {
    {"SwapRedBlue", "Memcpy", 1.3, 1.1},
    {"SwapRedBlue", "SwapByteLoop", 0, 0},
    // As a converter reads and writes one file after another.
    {"ConvertBmp.read", "ConvertBmp.plainRead", 1.05, 1.05,
     "ReadBmp / malloc+fread+SwapRedBlue, converting"},
    {"ConvertTga.read", "ConvertTga.plainRead", 1.05, 1.05,
     "ReadTga / malloc+fread+SwapRedBlue, converting"},
    {"ConvertBmp.write", "ConvertBmp.plainWrite", 1.1, 1.1,
     "WriteBmp / fwrite beside+rename, converting"},
    {"ConvertTga.write", "ConvertTga.plainWrite", 1.1, 1.1,
     "WriteTga / fwrite beside+rename, converting"},
    // The same, both formats and both ways in one process, every contender in every position.
    {"ConvertRoundBmp.read", "ConvertRoundBmp.plainRead", 1.05, 1.05,
     "ReadBmp / malloc+fread+SwapRedBlue, in rounds"},
    {"ConvertRoundTga.read", "ConvertRoundTga.plainRead", 1.05, 1.05,
     "ReadTga / malloc+fread+SwapRedBlue, in rounds"},
    {"ConvertRoundBmp.write", "ConvertRoundBmp.plainWrite", 1.1, 1.1,
     "WriteBmp / fwrite beside+rename, in rounds"},
    {"ConvertRoundTga.write", "ConvertRoundTga.plainWrite", 1.1, 1.1,
     "WriteTga / fwrite beside+rename, in rounds"},
    {"ReadBmp", "FreadBmp", 1.25, 1.25},
    {"ReadBmp", "FreadNewBlockBmp", 0, 0},
    {"ReadBmp", "StbLoadBmp", 0, 0},
    {"ReadTga", "FreadTga", 1.25, 1.25},
    {"ReadTga", "FreadNewBlockTga", 0, 0},
    {"ReadTga", "StbLoadTga", 0, 0},
    {"WriteBmp", "FwriteBmp", 1.2, 1.2},
    {"WriteBmp", "FwriteRenameBmp", 1.1, 1.1},
    {"WriteBmp", "StbWriteBmp", 0, 0},
    {"WriteTga", "FwriteTga", 1.2, 1.2},
    {"WriteTga", "FwriteRenameTga", 1.1, 1.1},
    {"WriteTga", "StbWriteTga", 0, 0},
    // The new writers, which convert into a staging buffer and leave the caller's pixels alone.
    {"PixelopsWriteBmp", "FwriteRenameBmp", 1.1, 1.1},
    {"PixelopsWriteBmp", "WriteBmp", 0, 0},
    {"PixelopsWriteTga", "FwriteRenameTga", 1.1, 1.1},
    {"PixelopsWriteTga", "WriteTga", 0, 0},
    {"PixelopsWriteBmpRgba", "FwriteRenameBmpRgba", 1.1, 1.1},
    {"PixelopsWriteTgaRgba", "FwriteRenameTgaRgba", 1.1, 1.1},
    {"PixelopsWriteTgaRle", "FwriteRenameTga", 0, 0},
    {"PixelopsWriteMemoryBmp", "Memcpy", 0, 0},
    // A decode runs once a run: faster than stb where stb decodes the kind (it does not decode
    // RLE8), and within 3 times a read of the 24-bit file of the same size.
    {"DecodePal8", "StbLoadPal8", 1.0, 1.0},
    {"DecodePal8", "ReadBmp", 3.0, 3.0},
    {"DecodeRle8", "ReadBmp", 3.0, 3.0},
    {"DecodeRgb565", "StbLoadRgb565", 1.0, 1.0},
    {"DecodeRgb565", "ReadBmp", 3.0, 3.0},
    {"DecodeBitfields32", "StbLoadBitfields32", 1.0, 1.0},
    {"DecodeBitfields32", "ReadBmp", 3.0, 3.0},
    {"DecodeTgaRle24", "StbLoadTgaRle24", 1.0, 1.0},
    {"DecodeTgaRle24", "ReadBmp", 3.0, 3.0},
    {"DecodeTgaRle32", "StbLoadTgaRle32", 1.0, 1.0},
    {"DecodeTgaRle32", "ReadBmp", 3.0, 3.0},
    {"DecodeTgaMapped", "StbLoadTgaMapped", 1.0, 1.0},
    {"DecodeTgaMapped", "ReadBmp", 3.0, 3.0},
// The information reads no pixels; top first and the callback cost no more than the decodes
// they stand beside. A callback copies its bytes out, which a decode of memory does not: its
// peer is the decode of the file, and the one of memory is shown beside it. Blue first, shown
// beside the plain decodes, reads 24-bit rows as they lie.
#define API_ROWS(kind)                                                                            \
  {"ApiInfo" kind, "ApiFile" kind, 0, 0}, {"ApiFileTop" kind, "ApiFile" kind, 1.05, 1.05},        \
      {"ApiFileBlue" kind, "ApiFile" kind, 0, 0}, {"ApiMemoryBlue" kind, "ApiMemory" kind, 0, 0}, \
      {"ApiMemoryTop" kind, "ApiMemory" kind, 1.05, 1.05},                                        \
      {"ApiReader" kind, "ApiMemory" kind, 0, 0}, {"ApiReader" kind, "ApiFile" kind, 1.1, 1.1}, { \
    "ApiReaderUnsized" kind, "ApiReader" kind, 1.1, 1.1                                           \
  }
    API_ROWS("Bmp24"),
    API_ROWS("Tga24"),
    API_ROWS("Pal8"),
    API_ROWS("Rle8"),
#undef API_ROWS
};

// Ratios of same-numbered repetitions of `ours` and `against`, sorted.
std::vector<double> GetPairedRatios(const std::string& ours, const std::string& against) {
  std::vector<double> ratios;
  auto a = g_seconds.find(ours), b = g_seconds.find(against);
  if (a == g_seconds.end() || b == g_seconds.end()) return ratios;
  for (const auto& [repetition, seconds] : a->second) {
    auto other = b->second.find(repetition);
    if (other != b->second.end() && other->second > 0) ratios.push_back(seconds / other->second);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios;
}

// Prints one row: the median and spread of the paired ratios of `ours` to `against`, and beside
// a limit (0 for none) the median's share of it.
void PrintRatioRow(const std::string& image, const std::string& pair, const std::string& ours,
                   const std::string& against, double limit) {
  std::vector<double> ratios = GetPairedRatios(ours, against);
  if (ratios.empty()) return;
  size_t n = ratios.size();
  double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  char spread[32];
  snprintf(spread, sizeof spread, "%.3f..%.3f", ratios.front(), ratios.back());
  if (limit > 0) {
    printf("%-11s %-48s %8.3f %-15s %7.2f %12.3f%s\n", image.c_str(), pair.c_str(), median, spread,
           limit, median / limit, median > limit ? "  OVER" : "");
  } else {
    printf("%-11s %-48s %8.3f %-15s %7s %12s\n", image.c_str(), pair.c_str(), median, spread, "-",
           "-");
  }
}

void PrintRatios() {
  printf("\n%-11s %-48s %8s %-15s %7s %12s\n", "image", "ours / against", "median", "spread",
         "limit", "median/limit");
  for (const auto& size : kSizes) {
    std::string image = std::to_string(size[0]) + "x" + std::to_string(size[1]);
    for (const Comparison& c : kComparisons) {
      PrintRatioRow(image, c.label ? c.label : std::string(c.ours) + " / " + c.against,
                    std::string("BM_") + c.ours + "/" + image,
                    std::string("BM_") + c.against + "/" + image,
                    size[0] == 800 ? c.limit800 : c.limit4096);
    }
  }
  PrintKindRatios();
}

void RegisterAll() {
  using Function = void (*)(benchmark::State&, int, int);
  const std::pair<const char*, Function> kBenchmarks[] = {
      {"BM_SwapRedBlue", BM_SwapRedBlue},
      {"BM_Memcpy", BM_Memcpy},
      {"BM_SwapByteLoop", BM_SwapByteLoop},
      {"BM_ReadBmp", BM_ReadBmp},
      {"BM_FreadBmp", BM_FreadBmp},
      {"BM_FreadNewBlockBmp", BM_FreadNewBlockBmp},
      {"BM_StbLoadBmp", BM_StbLoadBmp},
      {"BM_FreadNewBlockTga", BM_FreadNewBlockTga},
      {"BM_FwriteRenameBmp", BM_FwriteRenameBmp},
      {"BM_FwriteRenameTga", BM_FwriteRenameTga},
      {"BM_ReadTga", BM_ReadTga},
      {"BM_FreadTga", BM_FreadTga},
      {"BM_StbLoadTga", BM_StbLoadTga},
      {"BM_WriteBmp", BM_WriteBmp},
      {"BM_FwriteBmp", BM_FwriteBmp},
      {"BM_StbWriteBmp", BM_StbWriteBmp},
      {"BM_WriteTga", BM_WriteTga},
      {"BM_FwriteTga", BM_FwriteTga},
      {"BM_StbWriteTga", BM_StbWriteTga},
      {"BM_PixelopsWriteBmp", BM_PixelopsWriteBmp},
      {"BM_PixelopsWriteTga", BM_PixelopsWriteTga},
      {"BM_PixelopsWriteBmpRgba", BM_PixelopsWriteBmpRgba},
      {"BM_PixelopsWriteTgaRgba", BM_PixelopsWriteTgaRgba},
      {"BM_PixelopsWriteTgaRle", BM_PixelopsWriteTgaRle},
      {"BM_PixelopsWriteMemoryBmp", BM_PixelopsWriteMemoryBmp},
      {"BM_FwriteRenameBmpRgba", BM_FwriteRenameBmpRgba},
      {"BM_FwriteRenameTgaRgba", BM_FwriteRenameTgaRgba},
  };
  for (const auto& size : kSizes) {
    int width = size[0], height = size[1];
    std::string suffix = "/" + std::to_string(width) + "x" + std::to_string(height);
    for (const TimedKind& kind : kTimedKinds) {
      std::string path = GetPath(kind.stem, width, kind.extension);
      RegisterDecodePair("BM_Decode" + std::string(kind.name) + suffix,
                         kind.stb ? "BM_StbLoad" + std::string(kind.name) + suffix : "", path);
    }
    for (const auto& [name, function] : kBenchmarks) {
      std::string full =
          std::string(name) + "/" + std::to_string(size[0]) + "x" + std::to_string(size[1]);
      benchmark::RegisterBenchmark(full.c_str(),
                                   [=](benchmark::State& state) { function(state, width, height); })
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
}

}  // namespace

// ----------------------------------------------------------------------------------------------
// Large pictures in fresh processes, as a program starts: the slowest and the median of a decode
// of an 8192 x 8192 and a 16384 x 16384 24-bit BMP file, against a plain malloc and fread of the
// same file, each read in a process of its own (this program run again with --fresh-read), the
// two kinds in turns. A pause before each process (--fresh_pause_ms) lets the memory that the
// last one freed settle as a machine's memory does between program starts.

const int kFreshSizes[] = {8192, 16384};

// A 24-bit BMP file of a width x width picture, written a row at a time.
bool WriteLargeBmp(const std::string& path, int width) {
  uint32_t rowBytes = static_cast<uint32_t>(width) * 3;
  uint32_t pixels = rowBytes * static_cast<uint32_t>(width);
  Bytes header = {'B', 'M'};
  AppendLe32(&header, 54 + pixels);
  AppendLe32(&header, 0);
  AppendLe32(&header, 54);
  AppendLe32(&header, 40);
  AppendLe32(&header, static_cast<uint32_t>(width));
  AppendLe32(&header, static_cast<uint32_t>(width));
  AppendLe16(&header, 1);
  AppendLe16(&header, 24);
  AppendLe32(&header, 0);
  AppendLe32(&header, pixels);
  for (int i = 0; i < 4; ++i) AppendLe32(&header, 0);
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = fwrite(header.data(), 1, header.size(), file) == header.size();
  Bytes row(rowBytes);
  for (int y = 0; y < width && ok; ++y) {
    for (uint32_t i = 0; i < rowBytes; ++i) row[i] = static_cast<unsigned char>(i * 7 + y);
    ok = fwrite(row.data(), 1, rowBytes, file) == rowBytes;
  }
  return fclose(file) == 0 && ok;
}

// The child: one read of `path`, by DecodeBmp or by malloc and fread, and its seconds printed.
int RunFreshRead(const std::string& kind, const char* path) {
  double start = GetSeconds();
  unsigned char* block = nullptr;
  if (kind == "decode") {
    DecodedImage image;
    if (DecodeBmp(path, &image) == kDecodeOk) block = image.pixels;
  } else {
    FILE* file = fopen(path, "rb");
    if (file != nullptr && fseeko(file, 0, SEEK_END) == 0) {
      size_t length = static_cast<size_t>(ftello(file));
      block = static_cast<unsigned char*>(malloc(length));
      if (block != nullptr &&
          (fseeko(file, 0, SEEK_SET) != 0 || fread(block, 1, length, file) != length)) {
        free(block);
        block = nullptr;
      }
    }
    if (file != nullptr) fclose(file);
  }
  double seconds = GetSeconds() - start;
  benchmark::DoNotOptimize(block);
  free(block);
  if (block == nullptr) return 1;
  printf("%.6f\n", seconds);
  return 0;
}

// Seconds of one read in a new process of this program; negative when it fails.
double TimeFreshRead(const std::string& self, const std::string& kind, const std::string& path) {
  std::string command = "'" + self + "' --fresh-read=" + kind + " '" + path + "'";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  double seconds = -1;
  if (fscanf(child, "%lf", &seconds) != 1) seconds = -1;
  return pclose(child) == 0 ? seconds : -1;
}

void RunFreshProcesses(int runs, int pauseMs) {
  if (runs <= 0) return;
  std::string self = GetOwnPath();
  if (self.empty()) return;
  printf("\nFresh processes, %d of each in turns, %d ms apart: milliseconds of one read\n", runs,
         pauseMs);
  printf("%-11s %-26s %-26s %16s %7s\n", "image", "DecodeBmp slowest, median",
         "malloc+fread slowest, med.", "slowest/slowest", "limit");
  for (int width : kFreshSizes) {
    std::string path = GetPath("fresh", width, ".bmp");
    if (!WriteLargeBmp(path, width)) {
      fprintf(stderr, "fresh processes: cannot write %s\n", path.c_str());
      return;
    }
    std::vector<double> decode, plain;
    for (int run = 0; run < 2 * runs; ++run) {
      // The two kinds in turns, each first in every other pair.
      bool decodeNow = (run % 2 == 0) == (run / 2 % 2 == 0);
      usleep(static_cast<useconds_t>(pauseMs) * 1000);
      double seconds = TimeFreshRead(self, decodeNow ? "decode" : "fread", path);
      if (seconds < 0) {
        fprintf(stderr, "fresh processes: a read of %s failed\n", path.c_str());
        return;
      }
      (decodeNow ? decode : plain).push_back(seconds * 1e3);
    }
    remove(path.c_str());
    double slowest = *std::max_element(decode.begin(), decode.end());
    double slowestPlain = *std::max_element(plain.begin(), plain.end());
    char image[32], ours[32], theirs[32];
    snprintf(image, sizeof image, "%dx%d", width, width);
    snprintf(ours, sizeof ours, "%.1f, %.1f", slowest, GetMedian(decode));
    snprintf(theirs, sizeof theirs, "%.1f, %.1f", slowestPlain, GetMedian(plain));
    double ratio = slowest / slowestPlain;
    printf("%-11s %-26s %-26s %16.3f %7.2f%s\n", image, ours, theirs, ratio, 1.1,
           ratio > 1.1 ? "  OVER" : "");
    printf("%-11s DecodeBmp:", "");
    for (double ms : decode) printf(" %.0f", ms);
    printf("; malloc+fread:");
    for (double ms : plain) printf(" %.0f", ms);
    printf("\n");
  }
}

// ----------------------------------------------------------------------------------------------
// Under load and as whole processes: DecodeImage on many threads at once against the same number
// of threads each reading the file into a new block with malloc and fread; the converter as a
// whole process against `cp` of the same file, the page cache warm; and how steady one decode
// is, its median against its fastest. Each pair runs in turns, and each row gives the median and
// the spread of the ratios of same-numbered rounds.

// Prints one row of ratios: the median, the spread and, beside a limit (0 for none), whether the
// median keeps it (`atMost`: at most the limit; otherwise at least).
void PrintRoundRow(const std::string& image, const std::string& what, std::vector<double> ratios,
                   double limit, bool atMost) {
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  double median = GetMedian(ratios);
  char spread[32], bound[16];
  snprintf(spread, sizeof spread, "%.3f..%.3f", ratios.front(), ratios.back());
  snprintf(bound, sizeof bound, limit > 0 ? "%s %.2f" : "-", atMost ? "<=" : ">=", limit);
  bool over = limit > 0 && (atMost ? median > limit : median < limit);
  printf("%-11s %-48s %8.3f %-15s %8s%s\n", image.c_str(), what.c_str(), median, spread, bound,
         over ? "  OVER" : "");
}

// Files a second that `threads` threads get through, each making `perThread` reads of `path`:
// DecodeImage's, or malloc and fread's into a new block.
double GetFilesPerSecond(const std::string& path, int threads, int perThread, bool decode) {
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  double start = GetSeconds();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < perThread; ++i) {
        unsigned char* block = nullptr;
        if (decode) {
          DecodedImage image;
          if (DecodeImage(path.c_str(), 0, &image) == kDecodeOk) block = image.pixels;
        } else {
          Bytes bytes;
          FILE* file = fopen(path.c_str(), "rb");
          if (file != nullptr && fseeko(file, 0, SEEK_END) == 0) {
            size_t length = static_cast<size_t>(ftello(file));
            block = static_cast<unsigned char*>(malloc(length));
            if (block != nullptr &&
                (fseeko(file, 0, SEEK_SET) != 0 || fread(block, 1, length, file) != length)) {
              free(block);
              block = nullptr;
            }
          }
          if (file != nullptr) fclose(file);
        }
        benchmark::DoNotOptimize(block);
        if (block == nullptr) ++failures;
        free(block);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  double seconds = GetSeconds() - start;
  return failures == 0 && seconds > 0 ? threads * perThread / seconds : -1;
}

// Seconds of a whole process running `argv`, or negative when it fails.
double TimeProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  double start = GetSeconds();
  pid_t child;
  if (posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return GetSeconds() - start;
}

// A Targa file of a width x height picture of 24 bits, the rows written as they are made.
bool WriteLargeTga(const std::string& path, int width, int height) {
  Bytes header(18, 0);
  header[2] = 2;
  header[12] = static_cast<unsigned char>(width & 255);
  header[13] = static_cast<unsigned char>(width >> 8);
  header[14] = static_cast<unsigned char>(height & 255);
  header[15] = static_cast<unsigned char>(height >> 8);
  header[16] = 24;
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = fwrite(header.data(), 1, header.size(), file) == header.size();
  Bytes row(size_t(width) * 3);
  for (int y = 0; y < height && ok; ++y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(i * 7 + y);
    ok = fwrite(row.data(), 1, row.size(), file) == row.size();
  }
  return fclose(file) == 0 && ok;
}

void RunSteadyRows(int rounds, int threads, int pauseMs) {
  if (rounds <= 0) return;
  printf("\nUnder load and as whole processes, %d rounds, %d threads\n", rounds, threads);
  printf("%-11s %-48s %8s %-15s %8s\n", "image", "ours / against", "median", "spread", "limit");
  // The threads: at 4096 x 4096 each read is a new 48 MB block.
  for (const auto& size : kSizes) {
    std::string image = GetImageName(size[0], size[1]);
    int perThread = size[0] == 800 ? 200 : 4;
    for (const char* extension : {".bmp", ".tga"}) {
      std::string path = GetPath("in", size[0], extension);
      std::vector<double> ratios;
      for (int round = 0; round < rounds; ++round) {
        bool decodeFirst = round % 2 == 0;
        double first = GetFilesPerSecond(path, threads, perThread, decodeFirst);
        double second = GetFilesPerSecond(path, threads, perThread, !decodeFirst);
        double decode = decodeFirst ? first : second, plain = decodeFirst ? second : first;
        if (decode > 0 && plain > 0) ratios.push_back(decode / plain);
      }
      PrintRoundRow(image,
                    std::string("DecodeImage / malloc+fread ") + (extension + 1) + ", files/s",
                    ratios, size[0] == 800 ? 0 : 0.9, false);
    }
  }
  // The converter: a Targa file to a BMP file, as a whole process each time, against cp.
  const int kConvertSizes[][2] = {{800, 600}, {8192, 8192}};
  for (const auto& size : kConvertSizes) {
    std::string image = GetImageName(size[0], size[1]);
    std::string in = GetPath("convert", size[0], ".tga");
    std::string out = GetPath("convert", size[0], ".bmp"), copy = in + ".copy";
    if (!WriteLargeTga(in, size[0], size[1])) {
      fprintf(stderr, "converter processes: cannot write %s\n", in.c_str());
      return;
    }
    int processes = size[0] == 800 ? 40 : 1;
    std::vector<double> ratios;
    for (int round = -1; round < rounds; ++round) {
      double seconds[2] = {0, 0};
      for (int turn = 0; turn < 2; ++turn) {
        bool convert = (turn == 0) == (round % 2 == 0);
        for (int i = 0; i < processes; ++i) {
          // A large file's conversion starts as a user's would, the memory the last one freed
          // settled (see the fresh processes).
          if (processes == 1) usleep(static_cast<useconds_t>(pauseMs) * 1000);
          double one = convert ? TimeProcess({PIXELOPS_CONVERT_PATH, in, out})
                               : TimeProcess({"/bin/cp", in, copy});
          if (one < 0) {
            fprintf(stderr, "converter processes: a run failed\n");
            return;
          }
          seconds[convert ? 0 : 1] += one;
        }
      }
      if (round >= 0) ratios.push_back(seconds[0] / seconds[1]);
    }
    remove(in.c_str());
    remove(out.c_str());
    remove(copy.c_str());
    PrintRoundRow(image, "pixelops-convert TGA to BMP / cp, a process", ratios, 1.5, true);
  }
  // How steady a decode is: the median of a round's decodes against its fastest.
  std::string path = GetPath("in", 4096, ".bmp");
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> seconds;
    for (int i = 0; i < 21; ++i) {
      double start = GetSeconds();
      DecodedImage image;
      int status = DecodeImage(path.c_str(), 0, &image);
      seconds.push_back(GetSeconds() - start);
      free(image.pixels);
      if (status != kDecodeOk) return;
    }
    ratios.push_back(GetMedian(seconds) / *std::min_element(seconds.begin(), seconds.end()));
  }
  PrintRoundRow("4096x4096", "DecodeImage bmp median / fastest, 21 in a row", ratios, 1.3, true);
}

// Takes --NAME=VALUE out of the arguments into `value`, when it is there.
void TakeFlag(std::vector<char*>* args, const std::string& name, int* value) {
  std::string prefix = "--" + name + "=";
  for (auto it = args->begin() + 1; it != args->end();) {
    if (std::string(*it).compare(0, prefix.size(), prefix) == 0) {
      *value = atoi(*it + prefix.size());
      it = args->erase(it);
    } else {
      ++it;
    }
  }
}

int main(int argc, char** argv) {
  if (argc == 3 && strncmp(argv[1], "--fresh-read=", 13) == 0) {
    return RunFreshRead(argv[1] + 13, argv[2]);
  }
  if (argc == 4 && strncmp(argv[1], "--convert-loop=", 15) == 0) {
    return RunConvertLoop(argv[1] + 15, argv[2], atoi(argv[3]));
  }
  if (argc == 4 && strncmp(argv[1], "--convert-round=", 16) == 0) {
    g_dir = argv[1] + 16;
    return RunConvertRound(atoi(argv[2]), atoi(argv[3]));
  }
  char pattern[] = "/tmp/bench_imagefiles.XXXXXX";
  const char* tmp = getenv("BENCH_DIR");
  std::string dirPattern = tmp ? std::string(tmp) + "/bench_imagefiles.XXXXXX" : pattern;
  std::vector<char> name(dirPattern.begin(), dirPattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return 1;
  g_dir = name.data();
  stbi_write_tga_with_rle = 0;
  MakeInputFiles();
  MakeDecodeInputFiles();
  RegisterAll();
  RegisterApi();
  RegisterDecodeKinds();
  // Defaults that a flag on the command line overrides: flags parse in order, the last one counts.
  std::vector<char*> args(argv, argv + argc);
  int convertProcesses = 9, freshRuns = 10, freshPauseMs = 2500, steadyRounds = 7;
  int threads = static_cast<int>(std::thread::hardware_concurrency());
  TakeFlag(&args, "convert_processes", &convertProcesses);
  TakeFlag(&args, "steady_rounds", &steadyRounds);
  TakeFlag(&args, "threads", &threads);
  TakeFlag(&args, "fresh_runs", &freshRuns);
  TakeFlag(&args, "fresh_pause_ms", &freshPauseMs);
  int roundBlocks = 9;
  TakeFlag(&args, "round_blocks", &roundBlocks);
  char repetitions[] = "--benchmark_repetitions=9";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char minTime[] = "--benchmark_min_time=0.1";
  char noAggregates[] = "--benchmark_report_aggregates_only=false";
  args.insert(args.begin() + 1, {repetitions, interleave, minTime, noAggregates});
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  RunConvertProcesses(convertProcesses);
  RunConvertRoundProcess(roundBlocks);
  PrintRatios();
  RunFreshProcesses(freshRuns, freshPauseMs);
  RunSteadyRows(steadyRounds, std::max(threads, 1), freshPauseMs);
  std::string clean = "rm -rf '" + g_dir + "'";
  return system(clean.c_str()) == 0 ? 0 : 1;
}
