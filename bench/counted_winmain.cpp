// The entry point of the counted program builds: the program's own hooks run by the shell as
// usual, with every RenderFrame and CaptureFrame counted and timed. At exit the counts go to
// "frame_counts.txt" in the working directory. Linked instead of shell/winmain.cpp into the
// benchmark's copies of the programs only.
#include "event_count.h"
#include "shell.h"

namespace {

const char kCountsPath[] = "frame_counts.txt";

bench::EventCount g_frames;
bench::EventCount g_captures;
long long g_firstFrameUnixNs;

// Stamped when the frame has been swapped.
void CountedRenderFrame() {
  kProgram.RenderFrame();
  if (g_frames.count == 0) g_firstFrameUnixNs = bench::UnixNanoseconds();
  bench::NoteEvent(&g_frames, bench::Clock::now());
}

// Stamped as the capture starts: the interval between two is one whole loop iteration.
void CountedCaptureFrame() {
  bench::NoteEvent(&g_captures, bench::Clock::now());
  kProgram.CaptureFrame();
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  ShellProgram counted = kProgram;
  counted.RenderFrame = CountedRenderFrame;
  if (kProgram.CaptureFrame) counted.CaptureFrame = CountedCaptureFrame;
  int exitCode = RunShell(instance, &counted);
  bench::WriteCounts(kCountsPath, g_firstFrameUnixNs, g_frames, g_captures, -1);
  return exitCode;
}
