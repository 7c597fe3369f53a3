// SPDX-License-Identifier: Zlib
// End-to-end harness for the programs on a headless Wayland compositor (sway or weston) of the
// test's own, with no X server: the compositor runs as an unprivileged user (both refuse root)
// with an XDG_RUNTIME_DIR of its own, and the programs as the test's user with only the
// compositor's socket to reach.
//
// Checklist:
//  [x] sway (WLR_BACKENDS=headless, pixman renderer, no input devices) or weston (headless
//      backend, pixman renderer, no seat), started and stopped with the test; a compositor that
//      cannot run here is reported as a reason to skip, with its log
//  [x] the compositor killed, or ended in order (SIGTERM) as at log-out
//  [x] child processes (e2e::Process) with exactly the environment given, as another user when
//      asked
//  [x] a virtual keyboard (virtual_keyboard, on zwp_virtual_keyboard_v1), made before any window
//  [x] sway's view of a window (its position and client size) and its close request, via swaymsg
//  [x] screenshots of an area of the output (grim), in output pixels; weston's whole output
//      (weston-screenshooter) and the one window on it
//  [ ] pointer input; weston has no input at all here
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "x11_harness.h"

namespace wayland {

using e2e::Process;
using e2e::RgbImage;
using e2e::Seconds;

// Runs argv with env to its end (at most timeout) and gives its stdout; false with *why when it
// cannot be run or does not end with 0.
bool RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                std::string* out, std::string* why, Seconds timeout = e2e::kTimeout);

enum class Kind { kSway, kWeston };

struct SessionOptions {
  Kind kind = Kind::kSway;
  int scale = 1;         // sway: the output's scale
  bool floating = true;  // sway: every window floating, so that it keeps its size
};

// A compositor of the test's own. Output 1280 x 1024 in the compositor's units.
class Session {
 public:
  ~Session();

  // Starts the compositor and waits until clients can connect. False with *why when it cannot
  // start here; *skip then says whether that is the machine's lack (not installed, cannot run)
  // rather than a fault.
  bool Start(const SessionOptions& options, std::string* why, bool* skip);
  // Kills the compositor (and anything it started), as a crash would end it.
  void Stop();
  // Ends it in order, as at log-out: SIGTERM, on which it closes its clients' connections and
  // removes its socket; then as Stop. False when it did not end within the time-out.
  bool End();
  bool IsRunning() { return server_.IsRunning(); }

  // The environment for a client: this process's own without any display, sanitizer settings
  // kept, and WAYLAND_DISPLAY naming this compositor's socket; `extra` after it.
  std::vector<std::string> ClientEnv(const std::vector<std::string>& extra = {}) const;
  // What the compositor has written so far.
  std::string LogText() const;

  // sway only: runs swaymsg with args and gives its output.
  bool SwayMsg(const std::vector<std::string>& args, std::string* out, std::string* why) const;

 private:
  Process server_;
  SessionOptions options_;
  std::string runtimeDir_;
  std::string socket_;
  std::string swaySocket_;
};

// A client window as sway sees it: its client area's position on the output and its size, in
// the compositor's units.
struct SwayWindow {
  bool found = false;
  std::string title;
  bool focused = false;
  int x = 0, y = 0, width = 0, height = 0;
};

// The window of process `pid` in sway's tree; found false when it has none.
bool FindSwayWindow(const Session& session, pid_t pid, SwayWindow* window, std::string* why);

// Waits until process `pid` has a window in sway's tree (false with *why otherwise, or when the
// program ends first).
bool WaitForSwayWindow(const Session& session, Process* program, SwayWindow* window,
                       std::string* why, Seconds timeout = e2e::kStartTimeout);

// Asks sway to close the process's window, as its kill command does: xdg_toplevel.close.
bool CloseSwayWindow(const Session& session, pid_t pid, std::string* why);

// A screenshot of width x height compositor units at (x, y), in output pixels (scale times
// as many each way), as red, green, blue rows bottom row first.
bool Screenshot(const Session& session, int x, int y, int width, int height, RgbImage* image,
                std::string* why);

// weston's background (see Session::Start): one colour that no program draws.
const uint8_t kWestonBackground[3] = {0x33, 0x66, 0xaa};

// weston only: a screenshot of its whole output by weston-screenshooter (through weston's debug
// protocols), as red, green, blue rows bottom row first.
bool WestonScreenshot(const Session& session, RgbImage* image, std::string* why);

// The one window on a screenshot of weston's output: the area that differs from the background,
// which weston leaves bare around it. False with *why when all of it is background.
bool FindWestonWindow(const RgbImage& shot, RgbImage* window, std::string* why);

// The image with each scale x scale block of pixels made one, when all of a block are the same;
// false with *why at the first block that is not.
bool Downscale(const RgbImage& image, int scale, RgbImage* out, std::string* why);

// The persistent keyboard client: started after the compositor and before any program.
class Keyboard {
 public:
  bool Start(const Session& session, const std::string& tool, const std::string& dir,
             std::string* why);
  bool Press(const std::string& keysym, std::string* why);
  bool Release(const std::string& keysym, std::string* why);
  bool Tap(const std::string& keysym, std::string* why) {
    return Press(keysym, why) && Release(keysym, why);
  }

 private:
  bool Send(const std::string& line, std::string* why);
  Process client_;
};

}  // namespace wayland
