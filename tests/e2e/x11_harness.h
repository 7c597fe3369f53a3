// SPDX-License-Identifier: Zlib
// End-to-end test harness: runs real programs on a private virtual X display and drives them
// through Xlib and XTest.
//
// Checklist:
//  [x] one private Xvfb per test process, started on first use, DISPLAY set for children,
//      killed when the process exits (and with it, should the test process die first)
//  [x] programs started in a working directory of their own, with an optional launcher prefix
//      (for example {"wine64"}) and extra environment, stdout/stderr to files in that directory
//  [x] waiting for exit with a time-out, killing on teardown
//  [x] top-level windows found by WM_NAME or _NET_WM_NAME anywhere in the window tree
//  [x] window position and size, pixels grabbed as RGB rows bottom row first, resizing
//  [x] focus, key presses and releases through XTest, close requests (WM_DELETE_WINDOW)
//  [x] a program started and its window found in one step (StartProgram), ended by Escape or a
//      close request with its exit code checked (EndWithEscape, EndWithCloseRequest); a silent
//      failed start under Wine, Wine's own stall on a loaded machine, tried once more
//  [x] frames counted as the display receives them, from any client (PutImageCounter)
//  [x] openbox started on the private display for the cases that want a window manager
//  [ ] a window manager of its own: nothing here decorates, stacks or reparents windows
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_files.h"

namespace e2e {

using Seconds = std::chrono::duration<double>;

// How long a program may take to show its window (under the sanitizers, valgrind aside, and on a
// busy machine), and how long anything else the tests wait for may take.
const Seconds kStartTimeout(60);
const Seconds kTimeout(30);

// The shared file helpers (test_files.h) under the harness's name as well.
using ::ListDir;
using ::ReadFileText;

// Sets the size of the private display's screen (1280 x 1024 unless set); only before the first
// TestDisplay call.
void SetTestScreenSize(int width, int height);

// Returns the connection to this process's private virtual display, starting Xvfb on first use.
// Returns null (with the reason in *error) when Xvfb cannot be started.
Display* TestDisplay(std::string* error = nullptr);

// Returns the name of the private display (":N"), empty before TestDisplay succeeded.
const std::string& TestDisplayName();

// Polls condition until it holds or timeout passes; returns whether it held.
bool WaitUntil(const std::function<bool()>& condition, Seconds timeout,
               Seconds interval = Seconds(0.01));

// Makes a fresh, empty directory under $TMPDIR (or /tmp) and returns its path.
std::string MakeTempDir(const std::string& prefix);

// A started program. Destroying it kills the program (and its process group) if still running.
class Process {
 public:
  // How Start(options) starts a program.
  struct Options {
    std::vector<std::string> argv;
    std::string dir;                     // its working directory, where its output files go too
    std::vector<std::string> env;        // "NAME=value", added to this process's environment...
    bool wholeEnv = false;               // ...or, when set, the program's whole environment
    uid_t uid = static_cast<uid_t>(-1);  // another user to run as; -1: the test's own
    gid_t gid = static_cast<gid_t>(-1);
    bool stdinPipe = false;   // stdin a pipe that WriteLine writes to, else /dev/null
    bool stdoutPipe = false;  // stdout a pipe that ReadLine reads, else its file
    std::string outputName;   // output files dir/NAME.stdout.txt and .stderr.txt; unset: no NAME.
  };

  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts launcher + argv on the private display (started first if need be), in dir with env
  // ("NAME=value") added to this process's environment. stdout and stderr go to dir/stdout.txt
  // and dir/stderr.txt. Returns false with *error set when the program cannot be started
  // (including a failed exec).
  bool Start(const std::vector<std::string>& argv, const std::string& dir,
             const std::vector<std::string>& env = {}, std::string* error = nullptr);

  // Starts a program as `options` say, with no display of its own; false with *error as above.
  // The output files are opened before a change of user, so that they stay the test's.
  bool Start(const Options& options, std::string* error);

  // Waits for the program to end; returns whether it did within timeout.
  bool WaitForExit(Seconds timeout);

  // Returns whether the program has been started and has not ended yet.
  bool IsRunning();

  // Kills the program's process group and reaps it.
  void Kill();

  // Sends SIGTERM to the program alone (a compositor shuts down cleanly on it).
  void Terminate();

  // Writes a line to its stdin pipe; reads a line from its stdout pipe (false at the time-out or
  // its end).
  bool WriteLine(const std::string& line);
  bool ReadLine(std::string* line, Seconds timeout);

  // The exit code once ended: the code passed to exit, or 128 + signal number when killed.
  int exitCode() const { return exitCode_; }
  bool exited() const { return exited_; }
  pid_t pid() const { return pid_; }
  std::string StdoutPath() const { return dir_ + "/" + prefix_ + "stdout.txt"; }
  std::string StderrPath() const { return dir_ + "/" + prefix_ + "stderr.txt"; }

  // Its stdout and stderr files, for failure messages.
  std::string Output() const;

 private:
  bool Reap(bool wait);

  pid_t pid_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string pending_;  // what ReadLine has read past its last line
  std::string dir_;
  std::string prefix_;  // "NAME." of the output files, or empty
};

// Returns the first viewable window other than except whose WM_NAME or _NET_WM_NAME is title,
// searching the whole tree under the root; None when none appears within timeout.
Window FindWindowByTitle(Display* display, const std::string& title, Seconds timeout,
                         Window except = None);

struct WindowGeometry {
  int x = 0;  // position of the window's top-left pixel on the screen
  int y = 0;
  int width = 0;
  int height = 0;
};

// Reads a window's size and its position relative to the root window. Returns false when the
// window is gone.
bool GetWindowGeometry(Display* display, Window window, WindowGeometry* geometry);

// Whether the window tells a window manager that it may be resized: its size hints do not pin
// its minimum and maximum size to one size.
bool IsResizable(Display* display, Window window);

// Pixels as 8-bit red, green, blue, rows bottom row first, so that they compare directly with
// GL's and BMP's layout.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  const uint8_t* At(int column, int rowFromBottom) const {
    return &rgb[(static_cast<size_t>(rowFromBottom) * width + column) * 3];
  }
};

// Grabs the window's pixels as shown on the screen, including same-depth child windows.
// Returns false when the window is gone or its visual is not true colour.
bool GrabWindow(Display* display, Window window, RgbImage* image);

// Writes an image as a binary PPM, for looking at a failed grab.
bool WritePpm(const std::string& path, const RgbImage& image);

// Asks for a new size; the program sees it as a resize of its client area (under Wine 10 only
// where a window manager runs: see Build::resizedUnderWindowManager).
void ResizeWindow(Display* display, Window window, int width, int height);

// Starts openbox as `manager` on the private display (started first if need be), its output in
// dir/openbox.stdout.txt and dir/openbox.stderr.txt, and waits until it has taken the screen.
// False, with *why, when it cannot be started or ends first.
bool StartWindowManager(Process* manager, const std::string& dir, std::string* why);

// Gives the window the keyboard focus and moves the pointer into it: with no window manager,
// keys go to the window under the pointer.
void FocusWindow(Display* display, Window window);

// Sends a key press or release through XTest. Returns false when the key is not on the keyboard.
bool SendKey(Display* display, unsigned long keysym, bool press);

// Press then release.
bool TapKey(Display* display, unsigned long keysym);

// Sends WM_PROTOCOLS/WM_DELETE_WINDOW, as a window manager's close button does. Returns false when
// the window does not take that protocol.
bool SendCloseRequest(Display* display, Window window);

// The shift that brings a visual's colour mask down to bit 0.
inline int ShiftOf(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Counts the pictures that clients put on the private display (core PutImage and MIT-SHM's
// ShmPutImage requests) from when it is made. Mesa's software GL puts each frame it presents so,
// natively and under Wine alike, which makes this a frame count needing nothing inside the program.
class PutImageCounter {
 public:
  // Starts counting on TestDisplay's display; ok() tells whether it could (the RECORD extension).
  PutImageCounter();
  ~PutImageCounter();
  PutImageCounter(const PutImageCounter&) = delete;
  PutImageCounter& operator=(const PutImageCounter&) = delete;

  bool ok() const { return context_ != 0; }

  // The puts the display has taken so far.
  long Count();

  // What the recording's callback keeps.
  struct Tally {
    long puts = 0;
    bool ended = false;
  };

 private:
  Display* control_ = nullptr;
  Display* data_ = nullptr;
  unsigned long context_ = 0;
  Tally tally_;
};

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM", "VmPeak"); -1 when absent.
long ProcStatusKb(pid_t pid, const std::string& field);

// The lines of a file (a program's stdout.txt or stderr.txt), without the carriage returns of
// Windows' text streams; a last line without its line break says so.
std::vector<std::string> LinesOf(const std::string& path);

// A program started on the private display and its window.
struct ProgramRun {
  Process process;
  Window window = None;

  // The program's stdout and stderr, for failure messages.
  std::string Output() const;
};

// Starts argv in dir with env added (see Process::Start) and waits up to timeout for a window
// titled `title` other than `except`, or until the program ends. False, with what failed and the
// program's output in *why, when the program cannot be started or shows no window. A start
// under Wine that ends with 1 before any window, saying nothing or that the system gave no
// reason, is tried once more, and said so on stdout.
bool StartProgram(ProgramRun* run, const std::vector<std::string>& argv, const std::string& dir,
                  const std::vector<std::string>& env, const std::string& title, std::string* why,
                  Seconds timeout = kStartTimeout, Window except = None);

// Waits for the program to end by itself and checks its exit code; false with *why otherwise.
bool ExpectExit(ProgramRun* run, int exitCode, std::string* why, Seconds timeout = kTimeout);

// Focuses the window and taps Escape; the program must have been running and must end with 27.
bool EndWithEscape(ProgramRun* run, std::string* why, Seconds timeout = kTimeout);

// Sends a close request; the program must end with 0.
bool EndWithCloseRequest(ProgramRun* run, std::string* why, Seconds timeout = kTimeout);

}  // namespace e2e
