// SPDX-License-Identifier: Zlib
// The bare frame loop the programs are measured against: SDL2 and GL called directly, the same
// 800 x 600 window on the same GLX visual, and per frame exactly the GL calls of one program, with
// no Win32 layer and no event handling at all.
//
//   bare_loop MODE [IMAGE]
//
// MODE is glyph (glyph_demo), bmp or tga (bmp_viewer, or bmp_capture/tga_capture without S), or
// bmp_capture or tga_capture (those with S held: glReadPixels and a whole-file write of the same
// bytes before every frame, replacing the file as a whole through a temporary one). The image modes
// draw IMAGE, loaded as the programs load it. The loop runs until SIGTERM, then writes
// "frame_counts.txt" in the working directory in the counted programs' format, with its peak
// resident memory.
#include <GL/gl.h>
#include <GL/glx.h>
#include <SDL.h>

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "event_count.h"
#include "image_encoder.h"
#include "imagefiles.h"

namespace {

const int kWidth = 800;
const int kHeight = 600;
const int kGlyphsPerFrame = 70;
const unsigned char kGlyphA[32] = {
    0xC0, 0x03, 0xC0, 0x03, 0xC0, 0x03, 0xC0, 0x03, 0xC0, 0x03, 0xDF, 0xFB, 0x7F, 0xFE, 0x60, 0x06,
    0x30, 0x0C, 0x30, 0x0C, 0x18, 0x18, 0x18, 0x18, 0x0C, 0x30, 0x0C, 0x30, 0x07, 0xE0, 0x07, 0xE0,
};

uint32_t g_randomState = 1;
volatile sig_atomic_t g_stop = 0;

void OnTerm(int) { g_stop = 1; }

int NextRandom() {
  g_randomState = g_randomState * 214013u + 2531011u;
  return static_cast<int>((g_randomState >> 16) & 0x7FFF);
}

// The visual the layer picks for the programs' format: RGB 8/8/8, no alpha, 16-bit depth, no
// stencil, double-buffered, TrueColor, nothing else.
std::string FindExactVisual() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return "";
  int count = 0;
  GLXFBConfig* configs = glXGetFBConfigs(display, DefaultScreen(display), &count);
  const int kWanted[][2] = {
      {GLX_RED_SIZE, 8},
      {GLX_GREEN_SIZE, 8},
      {GLX_BLUE_SIZE, 8},
      {GLX_ALPHA_SIZE, 0},
      {GLX_DEPTH_SIZE, 16},
      {GLX_STENCIL_SIZE, 0},
      {GLX_DOUBLEBUFFER, 1},
      {GLX_STEREO, 0},
      {GLX_ACCUM_RED_SIZE, 0},
      {GLX_AUX_BUFFERS, 0},
      {GLX_SAMPLES, 0},
      {GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR},
      {GLX_CONFIG_CAVEAT, GLX_NONE},
  };
  std::string id;
  for (int i = 0; i < count && id.empty(); ++i) {
    bool match = true;
    for (const auto& w : kWanted) {
      int value = -1;
      if (glXGetFBConfigAttrib(display, configs[i], w[0], &value) != 0 || value != w[1]) {
        match = false;
        break;
      }
    }
    int drawable = 0, render = 0, visual = 0;
    glXGetFBConfigAttrib(display, configs[i], GLX_DRAWABLE_TYPE, &drawable);
    glXGetFBConfigAttrib(display, configs[i], GLX_RENDER_TYPE, &render);
    glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &visual);
    if (match && (drawable & GLX_WINDOW_BIT) && (render & GLX_RGBA_BIT) && visual) {
      char text[32];
      snprintf(text, sizeof text, "0x%x", visual);
      id = text;
    }
  }
  if (configs) XFree(configs);
  XCloseDisplay(display);
  return id;
}

long PeakResidentKib() {
  FILE* status = fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, status)) {
    if (strncmp(line, "VmHWM:", 6) == 0) kib = strtol(line + 6, nullptr, 10);
  }
  fclose(status);
  return kib;
}

// What the image modes draw, as the image scene prepares it.
struct Draw {
  GLenum format = 0;
  int width = 0, height = 0, alignment = 1;
  const unsigned char* pixels = nullptr;
};

// The image decoded once, as the image scene does it: packed 3-byte rows.
bool LoadImage(bool targa, const char* path, Draw* draw) {
  DecodedImage image;
  int status = targa ? DecodeTga(path, &image) : DecodeBmp(path, &image);
  if (status != kDecodeOk) return false;
  *draw = Draw{GL_RGB, image.width, image.height, 1, image.pixels};
  return true;
}

// The capture file as one block: its header, then the 800 x 600 pixels read into place.
std::vector<unsigned char> MakeCaptureFile(bool targa, size_t* headerBytes) {
  const size_t pixelBytes = static_cast<size_t>(kWidth) * kHeight * 3;
  BmpLayout bmp;
  bmp.pixelsPerMetre = 0;  // as the writers make it
  std::vector<unsigned char> file = targa ? EncodeTgaHeaders(TgaLayout(), kWidth, kHeight)
                                          : EncodeBmpHeaders(bmp, kWidth, kHeight, pixelBytes);
  *headerBytes = file.size();
  file.resize(file.size() + pixelBytes, 0);
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bare_loop glyph|bmp|tga|bmp_capture|tga_capture [IMAGE]\n");
    return 2;
  }
  std::string mode = argv[1];
  bool glyph = mode == "glyph";
  bool targa = mode == "tga" || mode == "tga_capture";
  bool capture = mode == "bmp_capture" || mode == "tga_capture";
  if (!glyph && !targa && mode != "bmp" && mode != "bmp_capture") return 2;

  // Told to stop by a signal: the loop handles no window events at all.
  struct sigaction term = {};
  term.sa_handler = OnTerm;
  sigaction(SIGTERM, &term, nullptr);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, FindExactVisual().c_str());
  SDL_Window* window =
      SDL_CreateWindow("bare loop", 0, 0, kWidth, kHeight,
                       SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (!window) return 1;
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context || SDL_GL_MakeCurrent(window, context) != 0) return 1;
  SDL_GL_SetSwapInterval(0);
  SDL_ShowWindow(window);

  glViewport(0, 0, kWidth, kHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, kWidth - 1.0, 0.0, kHeight - 1.0, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);

  Draw draw;
  if (!glyph && (argc < 3 || !LoadImage(targa, argv[2], &draw))) {
    fprintf(stderr, "bare_loop: cannot load the image\n");
    return 1;
  }
  size_t headerBytes = 0;
  std::vector<unsigned char> file;
  if (capture) file = MakeCaptureFile(targa, &headerBytes);
  const char* capturePath = targa ? "writeout.tga" : "writeout.bmp";
  const char* tempPath = targa ? "writeout.tga.tmp" : "writeout.bmp.tmp";

  static bench::EventLog frames, captures;
  while (!g_stop) {
    if (capture) {
      bench::NoteEvent(&captures);
      unsigned char* pixels = file.data() + headerBytes;
      glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, pixels);
      SwapRedBlue(pixels, file.size() - headerBytes, 3);
      // Replaced whole, as the programs must: written under another name, then renamed over.
      FILE* out = fopen(tempPath, "wb");
      if (out) {
        fwrite(file.data(), 1, file.size(), out);
        fclose(out);
        rename(tempPath, capturePath);
      }
    }
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (glyph) {
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glColor3f(1.0f, 1.0f, 1.0f);
      for (int i = 0; i < kGlyphsPerFrame; ++i) {
        int y = NextRandom() % kHeight;
        int x = NextRandom() % kWidth;
        glRasterPos2i(x, y);
        glBitmap(16, 16, 0.0f, 0.0f, 0.0f, 0.0f, kGlyphA);
      }
    } else {
      glPixelStorei(GL_UNPACK_ALIGNMENT, draw.alignment);
      glRasterPos2i(200, 200);
      glDrawPixels(draw.width, draw.height, draw.format, GL_UNSIGNED_BYTE, draw.pixels);
    }
    glFlush();
    SDL_GL_SwapWindow(window);
    bench::NoteEvent(&frames);
  }
  bench::WriteCounts("frame_counts.txt", frames, captures, PeakResidentKib());
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
