// SPDX-License-Identifier: Zlib
// The frame benchmark: runs the counted builds of the four programs, their Windows builds under
// Wine and the bare loop on a private virtual display, two at a time, each stopped while the other
// runs in turns of a tenth of a second, and prints one table of ratios with their medians, spreads
// and limits.
//
//   bench_frames --bin DIR [--windows-bin DIR --wine PATH] [--work DIR] [--reps N] [--seconds S]
//
// S is the time each side of a pair runs in counted turns (default 1.5 s); N the pairs per row.
// DIR holds bare_loop and the counted programs (NAME_counted); the Windows directory holds
// NAME_counted.exe. Without a Windows build the Wine rows are left out. Exits 1 when a run fails.
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <signal.h>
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
#include "programs.h"
#include "x11_harness.h"

namespace {

struct Options {
  std::string bin, windowsBin, wine, work;
  int reps = 7;
  double seconds = 1.5;
};
Options g_options;

using e2e::ImageFormat;
using e2e::kPrograms;
using e2e::ProgramInfo;

// The bare loop's mode with the program's GL calls without S: glyph, bmp or tga.
const char* BareMode(const ProgramInfo& p) {
  return p.format == ImageFormat::kNone ? "glyph" : p.format == ImageFormat::kBmp ? "bmp" : "tga";
}

// Its mode with S held (named after the program), or null for a program that does not capture.
const char* CaptureMode(const ProgramInfo& p) { return p.capture ? p.name : nullptr; }

// Wide enough for two windows side by side.
const int kScreenWidth = 1700;
const int kScreenHeight = 800;
const double kWarmUpSeconds = 0.5;

// What one side of a pair measured.
struct Run {
  double fps = 0;
  double capturesPerSecond = 0;
  double startupSeconds = 0;
  double peakMib = 0;
};

// One side of a pair: a counted program, natively or under Wine, or the bare loop in a mode.
enum class Kind { kNative, kWine, kBare };
struct SideSpec {
  const ProgramInfo* program;
  Kind kind;
  const char* bareMode;  // for the bare loop
  bool holdCapture;      // S held through the measured turns
  int imageSize;
};

// A running side: its process and window, and the turns it was given to run.
struct Live {
  SideSpec spec;
  std::string dir;
  e2e::ProgramRun run;
  long long launchUnixNs = 0;
  std::vector<std::pair<long long, long long>> turns;  // wall-clock nanoseconds
  long peakKib = -1;
};

const double kTurnSeconds = 0.1;

void Sleep(double seconds) { std::this_thread::sleep_for(e2e::Seconds(seconds)); }

void Fail(const std::string& what) {
  fprintf(stderr, "bench_frames: %s\n", what.c_str());
  exit(1);
}

std::string SideName(const SideSpec& s) {
  if (s.kind == Kind::kBare) return std::string("bare_loop ") + s.bareMode;
  return std::string(s.program->name) + (s.kind == Kind::kWine ? ".exe" : "");
}

// A working directory per program, image size and side of a pair, with the program's image in it.
std::string WorkDir(const ProgramInfo& p, int imageSize, char side) {
  std::string dir = g_options.work + "/" + p.name + "-" + std::to_string(imageSize) + "-" + side;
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
  for (const ProgramInfo* program : kPrograms) {
    const ProgramInfo& p = *program;
    if (!p.image) continue;
    for (char side : {'a', 'b'}) {
      std::string path = WorkDir(p, size, side) + "/" + p.image;
      std::vector<unsigned char> copy = pixels;  // the writers convert in place
      bool bmp = p.format == ImageFormat::kBmp;
      int ok = bmp ? WriteBmp(path.c_str(), size, size, copy.data())
                   : WriteTga(path.c_str(), static_cast<int16_t>(size), static_cast<int16_t>(size),
                              copy.data());
      if (!ok) Fail("cannot write " + path);
    }
  }
}

// Stops or continues the side's whole process group (a Windows program with its Wine helpers).
void Signal(Live* s, int signal) { kill(-s->run.process.pid(), signal); }

// Waits until the side's process has stopped, so that nothing it does falls in the other's turn.
void WaitStopped(Live* s) {
  std::string stat = "/proc/" + std::to_string(s->run.process.pid()) + "/stat";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = ReadFileText(stat);
    size_t paren = text.rfind(')');
    if (paren == std::string::npos || paren + 2 >= text.size()) return;  // gone
    char state = text[paren + 2];
    if (state == 'T' || state == 't' || state == 'Z') return;
    sched_yield();
  }
}

// Starts a side, waits for its window and its warm-up, and stops it.
void Launch(Live* s, char side, Window except) {
  const SideSpec& spec = s->spec;
  const ProgramInfo& p = *spec.program;
  s->dir = WorkDir(p, spec.imageSize, side);
  unlink((s->dir + "/frame_counts.txt").c_str());
  std::vector<std::string> argv;
  if (spec.kind == Kind::kWine) {
    argv = {g_options.wine, g_options.windowsBin + "/" + p.name + "_counted.exe"};
  } else if (spec.kind == Kind::kNative) {
    argv = {g_options.bin + "/" + p.name + "_counted"};
  } else {
    argv = {g_options.bin + "/bare_loop", spec.bareMode};
    if (p.image) argv.push_back(p.image);
  }
  std::string error;
  s->launchUnixNs = bench::UnixNanoseconds();
  const char* title = spec.kind == Kind::kBare ? "bare loop" : p.title;
  if (!e2e::StartProgram(&s->run, argv, s->dir, {}, title, &error, e2e::kStartTimeout, except)) {
    Fail(SideName(spec) + ": " + error);
  }
  Sleep(kWarmUpSeconds);
  Signal(s, SIGSTOP);
  WaitStopped(s);
}

// Lets a stopped side run for one turn and stops it again.
void Turn(Live* s) {
  long long begin = bench::UnixNanoseconds();
  Signal(s, SIGCONT);
  Sleep(kTurnSeconds);
  Signal(s, SIGSTOP);
  WaitStopped(s);
  s->turns.push_back({begin, bench::UnixNanoseconds()});
}

// Events per second over the side's turns, leaving out its first one, in which S may still be on
// its way and the capture's first block is being made.
double TurnRate(const Live& s, const std::vector<long long>& stamps) {
  long events = 0;
  long long nanoseconds = 0;
  for (size_t i = 1; i < s.turns.size(); ++i) {
    nanoseconds += s.turns[i].second - s.turns[i].first;
    for (long long t : stamps) events += t >= s.turns[i].first && t < s.turns[i].second;
  }
  return nanoseconds > 0 ? events / (nanoseconds / 1e9) : 0;
}

// Ends a side (a close request for a program, SIGTERM for the bare loop) and reads its counts.
Run Finish(Live* s) {
  const SideSpec& spec = s->spec;
  std::string error;
  if (spec.kind == Kind::kBare) {
    kill(s->run.process.pid(), SIGTERM);
    Signal(s, SIGCONT);
    if (!e2e::ExpectExit(&s->run, 0, &error)) Fail(SideName(spec) + ": " + error);
  } else {
    Signal(s, SIGCONT);
    if (!e2e::EndWithCloseRequest(&s->run, &error)) Fail(SideName(spec) + ": " + error);
  }
  std::istringstream in(ReadFileText(s->dir + "/frame_counts.txt"));
  std::vector<long long> frames, captures;
  long peakKib = s->peakKib;
  std::string key;
  while (in >> key) {
    if (key == "frames" || key == "captures") {
      long count = 0;
      in >> count;
      if (count > bench::kMaxStamps) Fail(SideName(spec) + " logged more events than it keeps");
      std::vector<long long>& stamps = key == "frames" ? frames : captures;
      stamps.resize(static_cast<size_t>(count));
      for (long long& t : stamps) in >> t;
    } else if (key == "peak_kib") {
      in >> peakKib;
    }
  }
  if (frames.size() < 2) Fail(SideName(spec) + " left no frame counts");
  Run run;
  run.fps = TurnRate(*s, frames);
  run.capturesPerSecond = TurnRate(*s, captures);
  run.startupSeconds = (frames[0] - s->launchUnixNs) / 1e9;
  run.peakMib = peakKib / 1024.0;
  if (spec.holdCapture && run.capturesPerSecond <= 0) Fail(SideName(spec) + " captured nothing");
  return run;
}

// Pairs of runs: the two sides of each measured in the same stretch of time.
struct Pairs {
  std::vector<Run> a, b;
};

// Runs A and B side by side, each stopped while the other runs, in
// turns of kTurnSeconds, so that whatever else the machine does falls on both alike; each is
// started (and its start-up timed) while the other is stopped, the first alternately A and B.
void RunPair(const SideSpec& a, const SideSpec& b, int turns, bool aFirst, Pairs* pairs) {
  Display* display = e2e::TestDisplay();
  Live sideA, sideB;
  sideA.spec = a;
  sideB.spec = b;
  Live* first = aFirst ? &sideA : &sideB;
  Live* second = aFirst ? &sideB : &sideA;
  Launch(first, aFirst ? 'a' : 'b', None);
  Launch(second, aFirst ? 'b' : 'a', first->run.window);
  // Apart on the screen: a window drawn over the other would spare that one part of its drawing.
  XMoveWindow(display, sideA.run.window, kScreenWidth - 820, 0);
  if (a.holdCapture) {
    e2e::FocusWindow(display, sideA.run.window);
    e2e::SendKey(display, XK_s, true);
  }
  XSync(display, False);
  for (int i = 0; i < turns + 1; ++i) {
    Turn(first);
    Turn(second);
  }
  for (Live* s : {&sideA, &sideB}) {
    if (s->spec.kind == Kind::kNative)
      s->peakKib = e2e::ProcStatusKb(s->run.process.pid(), "VmHWM");
  }
  if (a.holdCapture) e2e::SendKey(display, XK_s, false);
  pairs->a.push_back(Finish(&sideA));
  pairs->b.push_back(Finish(&sideB));
}

Pairs Measure(const SideSpec& a, const SideSpec& b, int turns) {
  Pairs pairs;
  for (int i = 0; i < g_options.reps; ++i) RunPair(a, b, turns, i % 2 == 0, &pairs);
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

// A row of peak memory, a - b in MiB, against an allowance. Runs of one program differ by up to
// two MiB from one run to the next (transient buffers of the GL driver and the X connection), so
// the row compares the lowest peak of each side, with the per-pair differences as its spread.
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
  double lowestA = *std::min_element(as.begin(), as.end());
  double lowestB = *std::min_element(bs.begin(), bs.end());
  snprintf(text, sizeof text, "lowest %.1f vs %.1f MiB", lowestA, lowestB);
  row.figures = text;
  row.median = lowestA - lowestB;
  row.low = *std::min_element(extras.begin(), extras.end());
  row.high = *std::max_element(extras.begin(), extras.end());
  snprintf(text, sizeof text, "<= +%.2f MiB", allowanceMib);
  row.limitText = text;
  row.pass = row.median <= allowanceMib;
  g_rows.push_back(row);
}

void PrintTable() {
  printf("| %-52s | %-26s | %-7s | %-15s | %-12s | %-5s |\n", "measure (A / B)", "A vs B", "result",
         "spread", "limit", "mark");
  printf("|%s|%s|%s|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(28, '-').c_str(),
         std::string(9, '-').c_str(), std::string(17, '-').c_str(), std::string(14, '-').c_str(),
         std::string(7, '-').c_str());
  for (const Row& r : g_rows) {
    char median[32], spread[48];
    snprintf(median, sizeof median, "%.3f", r.median);
    snprintf(spread, sizeof spread, "%.3f..%.3f", r.low, r.high);
    printf("| %-52s | %-26s | %-7s | %-15s | %-12s | %-5s |\n", r.what.c_str(), r.figures.c_str(),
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
  e2e::SetTestScreenSize(kScreenWidth, kScreenHeight);
  if (!e2e::TestDisplay(&error)) Fail(error);
  const int kSmall = 320, kLarge = 4096;
  WriteImages(kSmall);
  WriteImages(kLarge);
  bool wine = !g_options.windowsBin.empty() && !g_options.wine.empty();
  const int turns = std::max(1, static_cast<int>(g_options.seconds / kTurnSeconds + 0.5));

  // Frame loop and start-up against the bare loop, S not pressed.
  std::vector<Pairs> native;
  for (const ProgramInfo* p : kPrograms) {
    fprintf(stderr, "%s against the bare loop...\n", p->name);
    native.push_back(Measure({p, Kind::kNative, nullptr, false, kSmall},
                             {p, Kind::kBare, BareMode(*p), false, kSmall}, turns));
  }
  // The method against itself: the bare loop on both sides shows what the table can resolve.
  fprintf(stderr, "bare loop against itself...\n");
  Pairs control = Measure({&e2e::kGlyphDemo, Kind::kBare, "glyph", false, kSmall},
                          {&e2e::kGlyphDemo, Kind::kBare, "glyph", false, kSmall}, turns);
  AddRatio("fps bare loop / bare loop (the method's own)", control, Fps, "fps", 0.97, true);
  for (size_t i = 0; i < native.size(); ++i) {
    AddRatio(std::string("fps ") + kPrograms[i]->name + " / bare loop", native[i], Fps, "fps", 0.97,
             true);
  }
  // Captures with S held against glReadPixels plus a whole-file write.
  std::vector<std::pair<const ProgramInfo*, Pairs>> captures;
  for (const ProgramInfo* p : e2e::CapturePrograms()) {
    fprintf(stderr, "%s capturing against the bare loop...\n", p->name);
    captures.push_back({p, Measure({p, Kind::kNative, nullptr, true, kSmall},
                                   {p, Kind::kBare, CaptureMode(*p), false, kSmall}, turns)});
  }
  for (const auto& c : captures) {
    AddRatio(std::string("captures/s ") + c.first->name + " / bare loop", c.second, Captures, "/s",
             0.97, true);
  }
  // The same programs built for Windows, under Wine.
  std::vector<Pairs> windows;
  if (wine) {
    for (const ProgramInfo* p : kPrograms) {
      fprintf(stderr, "%s native against Wine...\n", p->name);
      windows.push_back(Measure({p, Kind::kNative, nullptr, false, kSmall},
                                {p, Kind::kWine, nullptr, false, kSmall}, turns));
    }
    for (size_t i = 0; i < windows.size(); ++i) {
      AddRatio(std::string("fps ") + kPrograms[i]->name + " native / Wine", windows[i], Fps, "fps",
               1.0, true);
    }
  }
  for (size_t i = 0; i < native.size(); ++i) {
    AddRatio(std::string("start-up ") + kPrograms[i]->name + " / bare loop", native[i], StartupMs,
             "ms", 1.10, false);
  }
  for (size_t i = 0; i < windows.size(); ++i) {
    AddRatio(std::string("start-up ") + kPrograms[i]->name + " native / Wine", windows[i],
             StartupMs, "ms", 1.0, false);
  }
  // Peak memory: each program against the bare loop holding the same image and capture block.
  const double kAllowanceMib = 0.5;
  for (size_t i = 0; i < native.size(); ++i) {
    if (kPrograms[i]->capture) continue;
    AddExtra(std::string("peak memory ") + kPrograms[i]->name + " - bare loop", native[i],
             kAllowanceMib);
  }
  for (const auto& c : captures) {
    AddExtra(std::string("peak memory ") + c.first->name + ", S held - bare loop", c.second,
             kAllowanceMib);
  }
  for (const ProgramInfo* p : e2e::ImagePrograms()) {
    fprintf(stderr, "%s with a 4096 x 4096 image...\n", p->name);
    bool capture = p->capture != nullptr;
    Pairs pairs = Measure({p, Kind::kNative, nullptr, capture, kLarge},
                          {p, Kind::kBare, capture ? CaptureMode(*p) : BareMode(*p), false, kLarge},
                          std::min(turns, 5));
    AddExtra(std::string("peak memory ") + p->name + ", 4096^2" + (capture ? ", S held" : "") +
                 " - bare loop",
             pairs, kAllowanceMib);
  }
  PrintTable();
  return 0;
}
