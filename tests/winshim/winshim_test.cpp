// SPDX-License-Identifier: Zlib
// The layer's Win32 behaviour that the shell relies on, on the scripted null backend.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "winshim_null.h"

namespace {

struct Received {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

std::vector<Received> g_received;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  g_received.push_back(Received{message, wParam, lParam});
  return DefWindowProcA(window, message, wParam, lParam);
}

class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NullReset();
    g_received.clear();
    WNDCLASSEX windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.lpszClassName = "LayerTest";
    ASSERT_NE(RegisterClassExA(&windowClass), 0);
    RECT rect = {0, 0, 800, 600};
    AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_APPWINDOW | WS_EX_WINDOWEDGE);
    window =
        CreateWindowExA(0, "LayerTest", "title", WS_OVERLAPPEDWINDOW, 0, 0, rect.right - rect.left,
                        rect.bottom - rect.top, NULL, NULL, GetModuleHandleA(NULL), NULL);
    ASSERT_NE(window, (HWND)NULL);
  }

  // Takes every message now queued, dispatching each, and returns them in order.
  std::vector<MSG> Drain() {
    std::vector<MSG> taken;
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
      taken.push_back(msg);
      if (msg.message == WM_QUIT) break;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    return taken;
  }

  HWND window = NULL;
};

TEST_F(LayerTest, CreationAndShowSendTheirMessages) {
  ASSERT_GE(g_received.size(), 2u);
  EXPECT_EQ(g_received[0].message, (UINT)WM_NCCREATE);
  EXPECT_EQ(g_received[1].message, (UINT)WM_CREATE);
  g_received.clear();
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  bool sized = false;
  for (const Received& r : g_received) {
    if (r.message == WM_SIZE) {
      EXPECT_EQ(LOWORD(r.lParam), 800);
      EXPECT_EQ(HIWORD(r.lParam), 600);
      sized = true;
    }
  }
  EXPECT_TRUE(sized);
  RECT client;
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_EQ(client.right, 800);
  EXPECT_EQ(client.bottom, 600);
}

TEST_F(LayerTest, FrameMetrics) {
  RECT rect = {0, 0, 800, 600};
  AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_APPWINDOW | WS_EX_WINDOWEDGE);
  EXPECT_EQ(rect.right - rect.left, 816);
  EXPECT_EQ(rect.bottom - rect.top, 639);
  RECT popup = {0, 0, 800, 600};
  AdjustWindowRectEx(&popup, WS_POPUP, FALSE, WS_EX_APPWINDOW);
  EXPECT_EQ(popup.right - popup.left, 800);
  EXPECT_EQ(popup.bottom - popup.top, 600);
}

TEST_F(LayerTest, PixelFormatIsTheOneAskedFor) {
  PIXELFORMATDESCRIPTOR wanted = {};
  wanted.nSize = sizeof(wanted);
  wanted.nVersion = 1;
  wanted.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  wanted.cColorBits = 32;
  wanted.cDepthBits = 16;
  HDC dc = GetDC(window);
  int index = ChoosePixelFormat(dc, &wanted);
  ASSERT_GT(index, 0);
  PIXELFORMATDESCRIPTOR got;
  ASSERT_GT(DescribePixelFormat(dc, index, sizeof(got), &got), 0);
  EXPECT_TRUE(got.dwFlags & PFD_DOUBLEBUFFER);
  EXPECT_EQ(got.cDepthBits, 16);
  EXPECT_EQ(got.cAlphaBits, 0);
  EXPECT_EQ(got.cStencilBits, 0);
  EXPECT_EQ(got.cRedBits + got.cGreenBits + got.cBlueBits, 24);
  ASSERT_TRUE(SetPixelFormat(dc, index, &wanted));
  EXPECT_FALSE(SetPixelFormat(dc, index, &wanted)) << "a window's format is set once";

  // A new context is not current until made so; making none current leaves none.
  HGLRC context = wglCreateContext(dc);
  ASSERT_NE(context, (HGLRC)NULL);
  EXPECT_EQ(wglGetCurrentContext(), (HGLRC)NULL);
  EXPECT_FALSE(SwapBuffers(dc));
  ASSERT_TRUE(wglMakeCurrent(dc, context));
  EXPECT_TRUE(SwapBuffers(dc));
  EXPECT_EQ(NullSwapCount(), 1);
  wglMakeCurrent(dc, NULL);
  EXPECT_EQ(wglGetCurrentContext(), (HGLRC)NULL);
  EXPECT_FALSE(SwapBuffers(dc));
  EXPECT_EQ(NullSwapCount(), 1);
  wglDeleteContext(context);
}

// Posted messages come before input, and the quit message once nothing else is queued.
TEST_F(LayerTest, QueueOrder) {
  NullScriptKey('A', true);
  PostQuitMessage(5);
  PostMessageA(window, WM_USER, 1, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_USER);
  ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_KEYDOWN);
  TranslateMessage(&msg);
  ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_CHAR);
  EXPECT_EQ(msg.wParam, (WPARAM)'a');
  ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, (UINT)WM_QUIT);
  EXPECT_EQ(msg.wParam, (WPARAM)5);
  EXPECT_FALSE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
}

// What each key press gives: the key message and, after translation, the character.
TEST_F(LayerTest, KeysAndCharacters) {
  struct Case {
    std::vector<UINT> held;  // pressed before, released after
    UINT key;
    UINT keyMessage;
    UINT charMessage;  // 0: no character
    WPARAM character;
  };
  const Case kCases[] = {
      {{}, VK_ESCAPE, WM_KEYDOWN, WM_CHAR, 27},
      {{}, 'S', WM_KEYDOWN, WM_CHAR, 's'},
      {{VK_SHIFT}, 'S', WM_KEYDOWN, WM_CHAR, 'S'},
      {{VK_SHIFT}, '1', WM_KEYDOWN, WM_CHAR, '!'},
      {{VK_CONTROL}, 'C', WM_KEYDOWN, WM_CHAR, 3},
      {{}, VK_RETURN, WM_KEYDOWN, WM_CHAR, '\r'},
      {{}, VK_SPACE, WM_KEYDOWN, WM_CHAR, ' '},
      {{}, VK_LEFT, WM_KEYDOWN, 0, 0},
      {{}, VK_F1, WM_KEYDOWN, 0, 0},
      {{}, VK_F10, WM_SYSKEYDOWN, 0, 0},
      {{VK_MENU}, 'X', WM_SYSKEYDOWN, WM_SYSCHAR, 'x'},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key);
    for (UINT h : c.held) NullScriptKey(h, true);
    NullScriptKey(c.key, true);
    NullScriptKey(c.key, false);
    for (UINT h : c.held) NullScriptKey(h, false);
    std::vector<MSG> taken = Drain();
    std::vector<MSG> mine;
    for (const MSG& m : taken) {
      if (m.wParam == c.key || m.message == WM_CHAR || m.message == WM_SYSCHAR) mine.push_back(m);
    }
    ASSERT_GE(mine.size(), 2u);
    EXPECT_EQ(mine[0].message, c.keyMessage);
    EXPECT_FALSE(mine[0].lParam & (1 << 31));
    if (c.charMessage) {
      EXPECT_EQ(mine[1].message, c.charMessage);
      EXPECT_EQ(mine[1].wParam, c.character);
    } else {
      EXPECT_NE(mine[1].message, (UINT)WM_CHAR);
      EXPECT_NE(mine[1].message, (UINT)WM_SYSCHAR);
    }
    EXPECT_TRUE(mine.back().lParam & (1 << 31)) << "the release comes last";
  }
}

TEST_F(LayerTest, HeldKeyRepeatsWithoutKeyUp) {
  NullScriptKey('S', true);
  NullScriptKey('S', true, true);
  NullScriptKey('S', true, true);
  std::vector<MSG> taken = Drain();
  int downs = 0;
  for (const MSG& m : taken) {
    EXPECT_NE(m.message, (UINT)WM_KEYUP);
    if (m.message == WM_KEYDOWN) {
      EXPECT_EQ(downs > 0, (m.lParam & (1 << 30)) != 0) << "previous-state bit on repeats";
      ++downs;
    }
  }
  EXPECT_EQ(downs, 3);
}

// The window system's close request, and Alt+F4, reach the window as WM_CLOSE.
TEST_F(LayerTest, CloseRequests) {
  NullScriptClose();
  Drain();
  int closes = 0;
  for (const Received& r : g_received) closes += r.message == WM_CLOSE;
  EXPECT_EQ(closes, 1);
}

TEST_F(LayerTest, AltF4Closes) {
  NullScriptKey(VK_MENU, true);
  NullScriptKey(VK_F4, true);
  NullScriptKey(VK_F4, false);
  NullScriptKey(VK_MENU, false);
  Drain();
  int closes = 0;
  for (const Received& r : g_received) closes += r.message == WM_CLOSE;
  EXPECT_EQ(closes, 1);
}

TEST_F(LayerTest, ResizeSendsSize) {
  ShowWindow(window, SW_SHOW);
  g_received.clear();
  NullScriptResize(1024, 768);
  Drain();
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].message, (UINT)WM_SIZE);
  EXPECT_EQ(LOWORD(g_received[0].lParam), 1024);
  EXPECT_EQ(HIWORD(g_received[0].lParam), 768);
}

TEST_F(LayerTest, RegistrationNeedsTheRecordSize) {
  WNDCLASSEX windowClass = {};
  windowClass.cbSize = 48;  // the record's size in a 32-bit build
  windowClass.lpfnWndProc = RecordingProc;
  windowClass.lpszClassName = "Other";
  EXPECT_EQ(RegisterClassExA(&windowClass), 0);
  windowClass.cbSize = sizeof(windowClass);
  EXPECT_NE(RegisterClassExA(&windowClass), 0);
}

}  // namespace
