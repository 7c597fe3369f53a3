// SPDX-License-Identifier: Zlib
// The entry point of the counted program builds: the program's own hooks run by the shell as
// usual, with every RenderFrame and CaptureFrame stamped. At exit the counts go to
// "frame_counts.txt" in the working directory. Linked instead of shell/winmain.cpp into the
// benchmark's copies of the programs only.
#include "event_count.h"
#include "shell.h"

namespace {

const char kCountsPath[] = "frame_counts.txt";

bench::EventLog g_frames;
bench::EventLog g_captures;

// Stamped when the frame has been swapped.
void CountedRenderFrame() {
  kProgram.RenderFrame();
  bench::NoteEvent(&g_frames);
}

// Stamped as the capture starts: the interval between two is one whole loop iteration.
void CountedCaptureFrame() {
  bench::NoteEvent(&g_captures);
  kProgram.CaptureFrame();
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  ShellProgram counted = kProgram;
  counted.RenderFrame = CountedRenderFrame;
  if (kProgram.CaptureFrame) counted.CaptureFrame = CountedCaptureFrame;
  int exitCode = RunShell(instance, &counted);
  bench::WriteCounts(kCountsPath, g_frames, g_captures, -1);
  return exitCode;
}
