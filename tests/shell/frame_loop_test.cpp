// SPDX-License-Identifier: Zlib
// The frame loop and window procedure on the scripted null backend: what runs in which order,
// how the loop ends and with which exit code.
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "winshim_null.h"
#include "shell.h"

namespace {

std::vector<std::string> g_trace;
std::map<std::string, int> g_callCounts;  // every layer call, by name

// Counts every call; traces only the calls whose order the loop fixes.
void TraceCall(const char* call) {
  ++g_callCounts[call];
  static const char* const kTraced[] = {"PeekMessageA", "TranslateMessage", "DispatchMessageA"};
  for (const char* name : kTraced) {
    if (strcmp(call, name) == 0) g_trace.push_back(call);
  }
}

void InitHook() { g_trace.push_back("Init"); }
void RenderHook() { g_trace.push_back("Render"); }
void CaptureHook() { g_trace.push_back("Capture"); }
void ReleaseHook() { g_trace.push_back("Release"); }

const ShellProgram kCaptureProgram = {"test",      InitHook, RenderHook, CaptureHook,
                                      ReleaseHook, NULL,     NULL};
const ShellProgram kPlainProgram = {"test", InitHook, RenderHook, NULL, ReleaseHook, NULL, NULL};

class FrameLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // A fresh layer, trace and key table for the next run.
  void Reset() {
    NullReset();
    g_trace.clear();
    g_callCounts.clear();
    memset(g_keyDown, 0, sizeof(g_keyDown));
    g_windowDC = NULL;
    g_glContext = NULL;
    NullSetTrace(TraceCall);
  }
  void TearDown() override {
    NullSetTrace(NULL);
    EXPECT_FALSE(NullScriptOverrun());
  }
  int Run(const ShellProgram& program) { return RunShell(GetModuleHandleA(NULL), &program); }
};

// Each iteration takes every waiting message, translating and dispatching each, then captures
// while S is down and renders. The null backend plays one script step each time the loop asks
// the window system for input, and an idle step is where the waiting messages run out.
TEST_F(FrameLoopTest, IterationOrderAndEscape) {
  NullScriptIdle(1);
  NullScriptKey('S', true);  // its character is posted and taken in the same iteration
  NullScriptIdle(1);
  NullScriptKey('S', false);  // a key-up makes no character
  NullScriptIdle(2);
  NullScriptKey(VK_ESCAPE, true);
  EXPECT_EQ(Run(kCaptureProgram), 27);
  const std::vector<std::string> expected = {
      "Init",
      "PeekMessageA",
      "Render",
      "PeekMessageA",
      "TranslateMessage",
      "DispatchMessageA",  // S down
      "PeekMessageA",
      "TranslateMessage",
      "DispatchMessageA",  // 's'
      "PeekMessageA",      // nothing more
      "Capture",
      "Render",
      "PeekMessageA",
      "TranslateMessage",
      "DispatchMessageA",  // S up: S was down in this iteration, as in the one before
      "PeekMessageA",
      "Capture",
      "Render",
      "PeekMessageA",
      "Render",
      "PeekMessageA",
      "TranslateMessage",
      "DispatchMessageA",  // Escape: the loop ends before taking anything else or a frame
      "Release",
  };
  EXPECT_EQ(g_trace, expected);
}

// The captures and frames of a run, in order.
std::vector<std::string> FramesOf(const std::vector<std::string>& trace) {
  std::vector<std::string> frames;
  for (const std::string& call : trace) {
    if (call == "Capture" || call == "Render") frames.push_back(call);
  }
  return frames;
}

// S pressed and released within one iteration's messages still captures once in that
// iteration, and not after.
TEST_F(FrameLoopTest, ShortestPressOfSCapturesOnce) {
  NullScriptIdle(1);
  NullScriptKey('S', true);
  NullScriptKey('S', false);
  NullScriptIdle(2);
  NullScriptKey(VK_ESCAPE, true);
  EXPECT_EQ(Run(kCaptureProgram), 27);
  const std::vector<std::string> expected = {"Render", "Capture", "Render", "Render"};
  EXPECT_EQ(FramesOf(g_trace), expected);
}

// A capture reads the frame drawn before it: S pressed before the first frame, even briefly,
// is captured after it.
TEST_F(FrameLoopTest, SBeforeTheFirstFrameCapturesAfterIt) {
  for (bool release : {false, true}) {
    SCOPED_TRACE(release ? "pressed and released" : "held");
    Reset();
    NullScriptKey('S', true);
    if (release) NullScriptKey('S', false);
    NullScriptIdle(3);
    NullScriptKey(VK_ESCAPE, true);
    EXPECT_EQ(Run(kCaptureProgram), 27);
    std::vector<std::string> expected = {"Render", "Capture", "Render", "Render"};
    if (!release) expected = {"Render", "Capture", "Render", "Capture", "Render"};
    EXPECT_EQ(FramesOf(g_trace), expected);
  }
}

TEST_F(FrameLoopTest, EscapeAndSTogetherCaptureNothing) {
  NullScriptKey('S', true);
  NullScriptKey(VK_ESCAPE, true);
  EXPECT_EQ(Run(kCaptureProgram), 27);
  // Both come in one iteration's messages, and Escape ends the loop before its capture step.
  for (const std::string& call : g_trace) EXPECT_NE(call, "Capture");
  EXPECT_EQ(g_trace.back(), "Release");
  EXPECT_EQ(g_keyDown['S'], 1);
}

TEST_F(FrameLoopTest, CloseRequestEndsWithZeroAndNoContext) {
  NullScriptIdle(3);
  NullScriptClose();
  EXPECT_EQ(Run(kPlainProgram), 0);
  EXPECT_EQ(g_glContext, (HGLRC)NULL);
  EXPECT_EQ(wglGetCurrentContext(), (HGLRC)NULL);
  EXPECT_FALSE(SwapBuffers(g_windowDC));
  // The quit message the close request posts is taken in the same iteration: no frame is drawn
  // without a context.
  const std::vector<std::string> tail = {
      "Render",       "PeekMessageA", "TranslateMessage", "DispatchMessageA",  // the close request
      "PeekMessageA", "Release",                                               // WM_QUIT
  };
  ASSERT_GE(g_trace.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(g_trace.end() - tail.size(), g_trace.end()), tail);
}

// A burst of 20,000 key messages waiting in the queue is worked off before the next frame, so
// that Escape behind it ends the program at once with 27, even with more messages behind it,
// and a close request behind it with 0.
TEST_F(FrameLoopTest, BurstOfMessagesIsTakenBeforeTheNextFrame) {
  struct Case {
    const char* what;
    void (*end)();
    int exitCode;
  };
  const Case kCases[] = {
      {"Escape",
       [] {
         NullScriptKey(VK_ESCAPE, true);
         NullScriptKey('A', false);  // behind Escape: never taken
         NullScriptKey(VK_ESCAPE, false);
       },
       27},
      {"a close request", NullScriptClose, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Reset();
    NullScriptIdle(2);
    for (int i = 0; i < 20000; ++i) NullScriptKey('A', true, i > 0);
    c.end();
    NullScriptIdle(5);  // never reached
    EXPECT_EQ(Run(kCaptureProgram), c.exitCode);
    int renders = 0, dispatches = 0;
    for (const std::string& call : g_trace) {
      renders += call == "Render";
      dispatches += call == "DispatchMessageA";
    }
    EXPECT_EQ(renders, 2) << "frames drawn while the burst was waiting";
    EXPECT_EQ(dispatches, 40001) << "20,000 keys, their characters, and the last message";
    EXPECT_EQ(g_keyDown['A'], 1);
  }
}

TEST_F(FrameLoopTest, SDoesNothingWithoutCaptureStep) {
  NullScriptKey('S', true);
  NullScriptIdle(2);
  NullScriptKey(VK_ESCAPE, true);
  EXPECT_EQ(Run(kPlainProgram), 27);
  for (const std::string& call : g_trace) EXPECT_NE(call, "Capture");
}

// Each press of S counts once, however many repeats it makes while held.
TEST_F(FrameLoopTest, CapturePressesCountPressesNotRepeats) {
  unsigned long before = g_capturePresses;
  NullScriptKey('S', true);
  NullScriptIdle(1);
  NullScriptKey('S', true, true);
  NullScriptKey('S', true, true);
  NullScriptIdle(1);
  NullScriptKey('S', false);
  NullScriptIdle(1);
  NullScriptKey('S', true);
  NullScriptKey('S', false);
  NullScriptIdle(1);
  NullScriptKey(VK_ESCAPE, true);
  EXPECT_EQ(Run(kCaptureProgram), 27);
  EXPECT_EQ(g_capturePresses - before, 2u);
}

// A program that cannot start says why in one line on standard error, after its name, and ends
// with 1, having called no hook.
TEST_F(FrameLoopTest, FailedRegistrationCallsNoHook) {
  WNDCLASSEX taken = {};
  taken.cbSize = sizeof(taken);
  taken.lpfnWndProc = DefWindowProcA;
  taken.lpszClassName = "MyClass";
  ASSERT_NE(RegisterClassExA(&taken), 0);
  g_programName = "test_program";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Run(kCaptureProgram), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "test_program: cannot register the window class: Class already exists\n");
  EXPECT_TRUE(g_trace.empty());
}

TEST_F(FrameLoopTest, FailedWindowOrContextCallsNoHook) {
  struct Case {
    void (*fail)();
    const char* line;
  };
  const Case kCases[] = {
      {NullFailNextWindow, "test_program: cannot open a window: no display (scripted)\n"},
      {NullFailNextContext, "test_program: cannot open a window: no OpenGL context (scripted)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    NullReset();
    g_trace.clear();
    g_callCounts.clear();
    c.fail();
    g_programName = "test_program";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run(kCaptureProgram), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_TRUE(g_trace.empty());
  }
}

TEST_F(FrameLoopTest, RendersWithoutInput) {
  NullScriptIdle(50);
  NullScriptKey(VK_ESCAPE, true);
  EXPECT_EQ(Run(kPlainProgram), 27);
  int renders = 0, dispatches = 0;
  for (const std::string& call : g_trace) {
    renders += call == "Render";
    dispatches += call == "DispatchMessageA";
  }
  EXPECT_EQ(renders, 50);
  EXPECT_EQ(dispatches, 1);
}

TEST_F(FrameLoopTest, KeyTable) {
  HWND window = NULL;
  // Held keys repeat as key-downs; key-ups clear; codes of 256 and above change nothing.
  ShellWindowProc(window, WM_KEYDOWN, 'A', 0);
  ShellWindowProc(window, WM_KEYDOWN, 'A', 1 << 30);
  EXPECT_EQ(g_keyDown['A'], 1);
  ShellWindowProc(window, WM_KEYUP, 'A', 0);
  EXPECT_EQ(g_keyDown['A'], 0);
  ShellWindowProc(window, WM_KEYUP, 'B', 0);
  EXPECT_EQ(g_keyDown['B'], 0);
  unsigned char before[256];
  memcpy(before, g_keyDown, sizeof(before));
  for (WPARAM code : {WPARAM(256), WPARAM(300), WPARAM(0x10000)}) {
    ShellWindowProc(window, WM_KEYDOWN, code, 0);
  }
  EXPECT_EQ(memcmp(before, g_keyDown, sizeof(before)), 0);
}

// A second close request before the quit message is taken deletes nothing and posts quit again.
TEST_F(FrameLoopTest, SecondCloseRequest) {
  NullScriptClose();
  NullScriptClose();
  EXPECT_EQ(Run(kPlainProgram), 0);
  // Window-system input comes before WM_QUIT, so both requests are dispatched, then the quit
  // message ends the loop, all in one iteration.
  const std::vector<std::string> expected = {
      "Init",         "PeekMessageA",     "TranslateMessage", "DispatchMessageA",  // first
      "PeekMessageA", "TranslateMessage", "DispatchMessageA",                      // second
      "PeekMessageA", "Release",                                                   // WM_QUIT
  };
  EXPECT_EQ(g_trace, expected);
  EXPECT_EQ(g_callCounts["wglDeleteContext"], 1) << "the context is deleted once";
  EXPECT_EQ(g_callCounts["wglMakeCurrent"], 2) << "made current at creation, released once";
  EXPECT_EQ(g_callCounts["DestroyWindow"], 0);
  EXPECT_EQ(g_callCounts["PostQuitMessage"], 2) << "each request posts quit";
  EXPECT_EQ(g_glContext, (HGLRC)NULL);
}

}  // namespace
