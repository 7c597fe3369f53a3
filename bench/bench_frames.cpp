// The frame benchmark: runs the counted builds of the four programs, their Windows builds under
// Wine and the bare loop on a private virtual display, side by side and interleaved, and prints
// one table of ratios with their medians, spreads and limits.
//
//   bench_frames --bin DIR [--windows-bin DIR --wine PATH] [--work DIR] [--reps N] [--seconds S]
//
// DIR holds bare_loop and the counted programs (NAME_counted); the Windows directory holds
// NAME_counted.exe. Without a Windows build the Wine rows are left out. Exits 1 when a run fails.
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "event_count.h"
#include "imagefiles.h"
#include "x11_harness.h"

namespace {

struct Options {
  std::string bin, windowsBin, wine, work;
  int reps = 5;
  double seconds = 1.5;
};
Options g_options;

struct ProgramInfo {
  const char* name;
  const char* title;
  const char* bareMode;     // without S
  const char* captureMode;  // with S held, or null
  const char* image;        // file the program reads, or null
};

const ProgramInfo kPrograms[] = {
    {"glyph_demo", "Bitmap Example 0: Using the glBitmap() Function", "glyph", nullptr, nullptr},
    {"bmp_viewer", "Bitmap Example 1: Displaying a bitmap", "bmp", nullptr, "test.bmp"},
    {"bmp_capture", "Bitmap Example 3: Writing to a .BMP file", "bmp", "bmp_capture", "test.bmp"},
    {"tga_capture", "Bitmap Example 4: Displaying and writing to a .TGA file", "tga", "tga_capture",
     "test.tga"},
};

const size_t kCaptureBytes = 800 * 600 * 3;

// What one run measured.
struct Run {
  bool ok = false;
  double fps = 0;
  double capturesPerSecond = 0;
  double startupSeconds = 0;
  double peakMib = 0;
};

double Rate(long count, long warmCount, double warmSeconds, double lastSeconds) {
  if (warmCount > 0 && lastSeconds > warmSeconds)
    return (count - warmCount) / (lastSeconds - warmSeconds);
  return lastSeconds > 0 ? (count - 1) / lastSeconds : 0;
}

// Reads a counts file written by a counted program or the bare loop.
bool ReadCounts(const std::string& path, long long launchUnixNs, Run* run) {
  std::istringstream in(e2e::ReadFileText(path));
  std::string key;
  bool frames = false;
  while (in >> key) {
    if (key == "first_frame_unix_ns") {
      long long ns = 0;
      in >> ns;
      run->startupSeconds = (ns - launchUnixNs) / 1e9;
    } else if (key == "frames" || key == "captures") {
      long count = 0, warmCount = 0;
      double warmSeconds = 0, lastSeconds = 0;
      in >> count >> warmCount >> warmSeconds >> lastSeconds;
      double rate = Rate(count, warmCount, warmSeconds, lastSeconds);
      if (key == "frames") {
        run->fps = rate;
        frames = count > 1;
      } else {
        run->capturesPerSecond = rate;
      }
    } else if (key == "peak_kib") {
      long kib = 0;
      in >> kib;
      run->peakMib = kib / 1024.0;
    }
  }
  return frames;
}

long PeakKib(pid_t pid) {
  std::istringstream in(e2e::ReadFileText("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "VmHWM:") == 0) return strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void Sleep(double seconds) { std::this_thread::sleep_for(e2e::Seconds(seconds)); }

void Fail(const std::string& what) {
  fprintf(stderr, "bench_frames: %s\n", what.c_str());
  exit(1);
}

// A working directory per program and image size, with the program's image in it.
std::string WorkDir(const ProgramInfo& p, int imageSize) {
  std::string dir = g_options.work + "/" + p.name + "-" + std::to_string(imageSize);
  mkdir(dir.c_str(), 0755);
  return dir;
}

void WriteImages(int size) {
  std::vector<unsigned char> pixels(static_cast<size_t>(size) * size * 3);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      unsigned char* p = &pixels[(static_cast<size_t>(y) * size + x) * 3];
      p[0] = static_cast<unsigned char>(x), p[1] = static_cast<unsigned char>(y), p[2] = 160;
    }
  }
  for (const ProgramInfo& p : kPrograms) {
    if (!p.image) continue;
    std::string path = WorkDir(p, size) + "/" + p.image;
    std::vector<unsigned char> copy = pixels;  // the writers convert in place
    bool bmp = strcmp(p.image, "test.bmp") == 0;
    int ok = bmp ? WriteBmp(path.c_str(), size, size, copy.data())
                 : WriteTga(path.c_str(), static_cast<int16_t>(size), static_cast<int16_t>(size),
                            copy.data());
    if (!ok) Fail("cannot write " + path);
  }
}

// Runs a counted program for the warm-up and g_options.seconds, with S held for as long again
// when capturing, then closes its window as a window manager would.
Run RunProgram(const ProgramInfo& p, bool wine, bool holdCapture, int imageSize) {
  Run run;
  std::string dir = WorkDir(p, imageSize);
  std::string counts = dir + "/frame_counts.txt";
  unlink(counts.c_str());
  std::vector<std::string> argv;
  if (wine) {
    argv = {g_options.wine, g_options.windowsBin + "/" + p.name + "_counted.exe"};
  } else {
    argv = {g_options.bin + "/" + p.name + "_counted"};
  }
  Display* display = e2e::TestDisplay();
  e2e::Process process;
  std::string error;
  long long launch = bench::UnixNanoseconds();
  if (!process.Start(argv, dir, {}, &error)) Fail(error);
  Window window = e2e::FindWindowByTitle(display, p.title, e2e::Seconds(60));
  if (window == None) Fail(std::string(p.name) + " opened no window");
  Sleep(bench::kWarmUpSeconds + g_options.seconds);
  if (holdCapture) {
    e2e::FocusWindow(display, window);
    e2e::SendKey(display, XK_s, true);
    Sleep(bench::kWarmUpSeconds + g_options.seconds);
  }
  long peak = wine ? -1 : PeakKib(process.pid());
  if (holdCapture) e2e::SendKey(display, XK_s, false);
  e2e::SendCloseRequest(display, window);
  if (!process.WaitForExit(e2e::Seconds(30))) Fail(std::string(p.name) + " did not end");
  if (!ReadCounts(counts, launch, &run)) Fail(std::string(p.name) + " left no frame counts");
  if (holdCapture && run.capturesPerSecond <= 0) Fail(std::string(p.name) + " captured nothing");
  run.peakMib = peak / 1024.0;
  run.ok = true;
  return run;
}

Run RunBare(const ProgramInfo& p, const char* mode, int imageSize) {
  Run run;
  std::string dir = WorkDir(p, imageSize);
  std::string counts = dir + "/frame_counts.txt";
  unlink(counts.c_str());
  std::vector<std::string> argv = {g_options.bin + "/bare_loop", mode,
                                   std::to_string(g_options.seconds)};
  if (p.image) argv.push_back(p.image);
  Display* display = e2e::TestDisplay();
  e2e::Process process;
  std::string error;
  long long launch = bench::UnixNanoseconds();
  if (!process.Start(argv, dir, {}, &error)) Fail(error);
  // Looked for as the programs' windows are, so that both sides start up under the same load.
  if (e2e::FindWindowByTitle(display, "bare loop", e2e::Seconds(60)) == None) {
    Fail("bare_loop opened no window");
  }
  if (!process.WaitForExit(e2e::Seconds(60)) || process.exitCode() != 0) {
    Fail(std::string("bare_loop ") + mode + " failed");
  }
  if (!ReadCounts(counts, launch, &run)) Fail("bare_loop left no frame counts");
  run.ok = true;
  return run;
}

// Pairs of runs, A and B in turns (A B, B A, A B, ...) so that drift on the machine falls on both.
struct Pairs {
  std::vector<Run> a, b;
};

Pairs Interleave(const std::function<Run()>& runA, const std::function<Run()>& runB) {
  Pairs pairs;
  for (int i = 0; i < g_options.reps; ++i) {
    if (i % 2 == 0) {
      pairs.a.push_back(runA());
      pairs.b.push_back(runB());
    } else {
      pairs.b.push_back(runB());
      pairs.a.push_back(runA());
    }
  }
  return pairs;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Row {
  std::string what, figures, limitText;
  double median, low, high;
  bool pass;
};
std::vector<Row> g_rows;

// A row of per-pair ratios a/b; `atLeast` says which side of the limit passes.
void AddRatio(const std::string& what, const Pairs& pairs,
              const std::function<double(const Run&)>& field, const char* unit, double limit,
              bool atLeast) {
  std::vector<double> ratios, as, bs;
  for (size_t i = 0; i < pairs.a.size(); ++i) {
    double a = field(pairs.a[i]), b = field(pairs.b[i]);
    as.push_back(a);
    bs.push_back(b);
    ratios.push_back(b != 0 ? a / b : 0);
  }
  Row row;
  row.what = what;
  char text[128];
  snprintf(text, sizeof text, "%.4g vs %.4g %s", Median(as), Median(bs), unit);
  row.figures = text;
  row.median = Median(ratios);
  row.low = *std::min_element(ratios.begin(), ratios.end());
  row.high = *std::max_element(ratios.begin(), ratios.end());
  snprintf(text, sizeof text, "%s %.2f", atLeast ? ">=" : "<=", limit);
  row.limitText = text;
  row.pass = atLeast ? row.median >= limit : row.median <= limit;
  g_rows.push_back(row);
}

// A row of per-pair differences a - b in MiB, against an allowance.
void AddExtra(const std::string& what, const Pairs& pairs, double allowanceMib) {
  std::vector<double> extras, as, bs;
  for (size_t i = 0; i < pairs.a.size(); ++i) {
    as.push_back(pairs.a[i].peakMib);
    bs.push_back(pairs.b[i].peakMib);
    extras.push_back(pairs.a[i].peakMib - pairs.b[i].peakMib);
  }
  Row row;
  row.what = what;
  char text[128];
  snprintf(text, sizeof text, "%.1f vs %.1f MiB", Median(as), Median(bs));
  row.figures = text;
  row.median = Median(extras);
  row.low = *std::min_element(extras.begin(), extras.end());
  row.high = *std::max_element(extras.begin(), extras.end());
  snprintf(text, sizeof text, "<= +%.2f MiB", allowanceMib);
  row.limitText = text;
  row.pass = row.median <= allowanceMib;
  g_rows.push_back(row);
}

void PrintTable() {
  printf("| %-44s | %-26s | %-7s | %-15s | %-12s | %-5s |\n", "measure (A / B)", "A vs B, medians",
         "median", "spread", "limit", "mark");
  printf("|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(28, '-').c_str(),
         std::string(9, '-').c_str(), std::string(17, '-').c_str(), std::string(14, '-').c_str(),
         std::string(7, '-').c_str());
  for (const Row& r : g_rows) {
    char median[32], spread[48];
    snprintf(median, sizeof median, "%.3f", r.median);
    snprintf(spread, sizeof spread, "%.3f..%.3f", r.low, r.high);
    printf("| %-44s | %-26s | %-7s | %-15s | %-12s | %-5s |\n", r.what.c_str(), r.figures.c_str(),
           median, spread, r.limitText.c_str(), r.pass ? "pass" : "SHORT");
  }
}

double Fps(const Run& r) { return r.fps; }
double Captures(const Run& r) { return r.capturesPerSecond; }
double StartupMs(const Run& r) { return r.startupSeconds * 1000; }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--bin")
      g_options.bin = value;
    else if (flag == "--windows-bin")
      g_options.windowsBin = value;
    else if (flag == "--wine")
      g_options.wine = value;
    else if (flag == "--work")
      g_options.work = value;
    else if (flag == "--reps")
      g_options.reps = atoi(value.c_str());
    else if (flag == "--seconds")
      g_options.seconds = atof(value.c_str());
  }
  if (g_options.bin.empty() || g_options.reps < 1) {
    fprintf(stderr,
            "usage: bench_frames --bin DIR [--windows-bin DIR --wine PATH] [--work DIR] "
            "[--reps N] [--seconds S]\n");
    return 2;
  }
  if (g_options.work.empty()) g_options.work = e2e::MakeTempDir("bench-frames");
  mkdir(g_options.work.c_str(), 0755);
  // The programs run in directories of their own: every path they are given must be absolute.
  for (std::string* path : {&g_options.bin, &g_options.windowsBin, &g_options.work}) {
    if (path->empty()) continue;
    char* resolved = realpath(path->c_str(), nullptr);
    if (!resolved) Fail("no such directory: " + *path);
    *path = resolved;
    free(resolved);
  }
  // llvmpipe draws on the calling thread alone: on a shared machine its helper threads make the
  // frame rates of both sides swing with whatever else runs. Both sides get the same setting.
  setenv("LP_NUM_THREADS", "0", 0);
  std::string error;
  if (!e2e::TestDisplay(&error)) Fail(error);
  const int kSmall = 320, kLarge = 4096;
  WriteImages(kSmall);
  WriteImages(kLarge);
  bool wine = !g_options.windowsBin.empty() && !g_options.wine.empty();

  // Frame loop and start-up against the bare loop, S not pressed.
  std::vector<Pairs> native;
  for (const ProgramInfo& p : kPrograms) {
    fprintf(stderr, "%s against the bare loop...\n", p.name);
    native.push_back(Interleave([&] { return RunProgram(p, false, false, kSmall); },
                                [&] { return RunBare(p, p.bareMode, kSmall); }));
  }
  for (size_t i = 0; i < native.size(); ++i) {
    AddRatio(std::string("fps ") + kPrograms[i].name + " / bare loop", native[i], Fps, "fps", 0.97,
             true);
  }
  // Captures with S held against glReadPixels plus a whole-file write.
  std::vector<std::pair<const ProgramInfo*, Pairs>> captures;
  for (const ProgramInfo& p : kPrograms) {
    if (!p.captureMode) continue;
    fprintf(stderr, "%s capturing against the bare loop...\n", p.name);
    captures.push_back({&p, Interleave([&] { return RunProgram(p, false, true, kSmall); },
                                       [&] { return RunBare(p, p.captureMode, kSmall); })});
  }
  for (const auto& c : captures) {
    AddRatio(std::string("captures/s ") + c.first->name + " / bare loop", c.second, Captures, "/s",
             0.90, true);
  }
  // The same programs built for Windows, under Wine.
  std::vector<Pairs> windows;
  if (wine) {
    for (const ProgramInfo& p : kPrograms) {
      fprintf(stderr, "%s native against Wine...\n", p.name);
      windows.push_back(Interleave([&] { return RunProgram(p, false, false, kSmall); },
                                   [&] { return RunProgram(p, true, false, kSmall); }));
    }
    for (size_t i = 0; i < windows.size(); ++i) {
      AddRatio(std::string("fps ") + kPrograms[i].name + " native / Wine", windows[i], Fps, "fps",
               1.0, true);
    }
  }
  for (size_t i = 0; i < native.size(); ++i) {
    AddRatio(std::string("start-up ") + kPrograms[i].name + " / bare loop", native[i], StartupMs,
             "ms", 1.10, false);
  }
  for (size_t i = 0; i < windows.size(); ++i) {
    AddRatio(std::string("start-up ") + kPrograms[i].name + " native / Wine", windows[i], StartupMs,
             "ms", 1.0, false);
  }
  // Peak memory: each program against the bare loop holding the same image and capture block.
  const double kAllowanceMib = 0.5;
  for (size_t i = 0; i < native.size(); ++i) {
    if (kPrograms[i].captureMode) continue;
    AddExtra(std::string("peak memory ") + kPrograms[i].name + " - bare loop", native[i],
             kAllowanceMib);
  }
  for (const auto& c : captures) {
    AddExtra(std::string("peak memory ") + c.first->name + ", S held - bare loop", c.second,
             kAllowanceMib);
  }
  for (const ProgramInfo& p : kPrograms) {
    if (!p.image) continue;
    fprintf(stderr, "%s with a 4096 x 4096 image...\n", p.name);
    bool capture = p.captureMode != nullptr;
    Pairs pairs =
        Interleave([&] { return RunProgram(p, false, capture, kLarge); },
                   [&] { return RunBare(p, capture ? p.captureMode : p.bareMode, kLarge); });
    AddExtra(std::string("peak memory ") + p.name + ", 4096^2" + (capture ? ", S held" : "") +
                 " - bare loop",
             pairs, kAllowanceMib);
  }
  PrintTable();
  return 0;
}
