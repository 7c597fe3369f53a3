// SPDX-License-Identifier: Zlib
// Preloaded into a program under test: counts the frames it presents (SDL_GL_SwapWindow calls)
// and keeps the count, as decimal text, in the file that E2E_FRAME_COUNT_FILE names, so that a
// test can wait for a number of frames of a program that shows nothing else per frame.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef void (*SwapWindowFunction)(void*);

static unsigned long g_frames;
static int g_countFile = -2;

void SDL_GL_SwapWindow(void* window) {
  static SwapWindowFunction next;
  if (!next) next = (SwapWindowFunction)dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  next(window);
  ++g_frames;
  if (g_countFile == -2) {
    const char* path = getenv("E2E_FRAME_COUNT_FILE");
    g_countFile = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  }
  if (g_countFile >= 0) {
    char text[32];
    int length = snprintf(text, sizeof text, "%lu\n", g_frames);
    if (pwrite(g_countFile, text, (size_t)length, 0) < 0) g_countFile = -1;
  }
}
