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

const ShellProgram kCaptureProgram = {"test", InitHook, RenderHook, CaptureHook, ReleaseHook};
const ShellProgram kPlainProgram = {"test", InitHook, RenderHook, NULL, ReleaseHook};

class FrameLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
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

// An iteration that takes a message, in order: take, capture while S is down, render, translate,
// dispatch.
TEST_F(FrameLoopTest, IterationOrderAndEscape) {
  NullScriptKey('S', true);  // iteration 1 takes it; its dispatch sets the S entry
  // iteration 2 takes the posted character without asking the window system
  NullScriptIdle(1);               // iteration 3 takes nothing
  NullScriptKey('S', false);       // iteration 4
  NullScriptKey(VK_ESCAPE, true);  // iteration 5: a key-up makes no character
  EXPECT_EQ(Run(kCaptureProgram), 27);
  const std::vector<std::string> expected = {
      "Init",
      "PeekMessageA",
      "Render",
      "TranslateMessage",
      "DispatchMessageA",  // S down
      "PeekMessageA",
      "Capture",
      "Render",
      "TranslateMessage",
      "DispatchMessageA",  // 's'
      "PeekMessageA",
      "Capture",
      "Render",  // nothing
      "PeekMessageA",
      "Capture",
      "Render",
      "TranslateMessage",
      "DispatchMessageA",  // S up
      "PeekMessageA",
      "Render",
      "TranslateMessage",
      "DispatchMessageA",  // Escape
      "PeekMessageA",      // its character: Escape is set, so the loop ends before a frame
      "Release",
  };
  EXPECT_EQ(g_trace, expected);
}

TEST_F(FrameLoopTest, EscapeAndSTogetherCaptureNothing) {
  NullScriptKey('S', true);
  NullScriptKey(VK_ESCAPE, true);
  EXPECT_EQ(Run(kCaptureProgram), 27);
  // Escape's key-down is dispatched at the end of an iteration that captured (S was down); the
  // next iteration ends the loop before the capture step.
  ASSERT_GE(g_trace.size(), 3u);
  EXPECT_EQ(g_trace[g_trace.size() - 2], "PeekMessageA");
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
  const std::vector<std::string> tail = {
      "PeekMessageA", "Render",  "TranslateMessage", "DispatchMessageA",  // the close request
      "PeekMessageA", "Release",                                          // WM_QUIT
  };
  ASSERT_GE(g_trace.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(g_trace.end() - tail.size(), g_trace.end()), tail);
}

TEST_F(FrameLoopTest, SDoesNothingWithoutCaptureStep) {
  NullScriptKey('S', true);
  NullScriptIdle(2);
  NullScriptKey(VK_ESCAPE, true);
  EXPECT_EQ(Run(kPlainProgram), 27);
  for (const std::string& call : g_trace) EXPECT_NE(call, "Capture");
}

// A program that cannot start says why in one line on standard error and ends with 1, having
// called no hook.
TEST_F(FrameLoopTest, FailedRegistrationCallsNoHook) {
  WNDCLASSEX taken = {};
  taken.cbSize = sizeof(taken);
  taken.lpfnWndProc = DefWindowProcA;
  taken.lpszClassName = "MyClass";
  ASSERT_NE(RegisterClassExA(&taken), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Run(kCaptureProgram), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "cannot register the window class: Class already exists\n");
  EXPECT_TRUE(g_trace.empty());
}

TEST_F(FrameLoopTest, FailedWindowOrContextCallsNoHook) {
  struct Case {
    void (*fail)();
    const char* line;
  };
  const Case kCases[] = {
      {NullFailNextWindow, "cannot open a window: no display (scripted)\n"},
      {NullFailNextContext, "cannot open a window: no OpenGL context (scripted)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    NullReset();
    g_trace.clear();
    g_callCounts.clear();
    c.fail();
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
  EXPECT_EQ(renders, 51);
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
  // message ends the loop.
  const std::vector<std::string> tail = {
      "PeekMessageA", "Render",  "TranslateMessage", "DispatchMessageA",  // first
      "PeekMessageA", "Render",  "TranslateMessage", "DispatchMessageA",  // second
      "PeekMessageA", "Release",                                          // WM_QUIT
  };
  ASSERT_GE(g_trace.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(g_trace.end() - tail.size(), g_trace.end()), tail);
  EXPECT_EQ(g_callCounts["wglDeleteContext"], 1) << "the context is deleted once";
  EXPECT_EQ(g_callCounts["wglMakeCurrent"], 2) << "made current at creation, released once";
  EXPECT_EQ(g_callCounts["DestroyWindow"], 0);
  EXPECT_EQ(g_callCounts["PostQuitMessage"], 2) << "each request posts quit";
  EXPECT_EQ(g_glContext, (HGLRC)NULL);
}

}  // namespace
