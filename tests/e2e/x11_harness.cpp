// SPDX-License-Identifier: Zlib
#include "x11_harness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/extensions/shmproto.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

pid_t g_xvfbPid = -1;
Display* g_display = nullptr;
std::string g_displayName;
std::string g_displayError;
std::string g_screen = "1280x1024x24";

void StopXvfb() {
  if (g_display) {
    XCloseDisplay(g_display);
    g_display = nullptr;
  }
  if (g_xvfbPid > 0) {
    kill(g_xvfbPid, SIGTERM);
    int status = 0;
    waitpid(g_xvfbPid, &status, 0);
    g_xvfbPid = -1;
  }
}

// Windows come and go while the tests walk the tree; a request on a vanished window must not
// end the test process, which is what Xlib's default handler does.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Starts Xvfb on a display number it picks itself and returns that number, or -1.
int StartXvfb(std::string* error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return -1;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *error = "fork failed";
    return -1;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    // -displayfd wants an inheritable descriptor.
    int fd = dup(fds[1]);
    std::string fdText = std::to_string(fd);
    execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", g_screen.c_str(),
           "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  g_xvfbPid = pid;
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (text.find('\n') == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) break;
    pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    char buffer[32];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (text.find('\n') == std::string::npos) {
    *error = "Xvfb did not report a display (is it installed?)";
    StopXvfb();
    return -1;
  }
  return std::atoi(text.c_str());
}

std::string GetTextProperty(Display* display, Window window, Atom property, Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType, &format,
                         &count, &after, &data) == Success &&
      data) {
    if (format == 8) text.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return text;
}

bool HasTitle(Display* display, Window window, const std::string& title) {
  static Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  static Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  return GetTextProperty(display, window, XA_WM_NAME, AnyPropertyType) == title ||
         GetTextProperty(display, window, netWmName, utf8) == title;
}

bool IsMapped(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

Window SearchTree(Display* display, Window window, const std::string& title, Window except) {
  if (window != except && HasTitle(display, window, title) && IsMapped(display, window)) {
    return window;
  }
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
  Window found = None;
  for (unsigned int i = 0; i < count && found == None; ++i) {
    found = SearchTree(display, children[i], title, except);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

void SetTestScreenSize(int width, int height) {
  g_screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
}

Display* TestDisplay(std::string* error) {
  if (!g_display && g_displayError.empty()) {
    int number = StartXvfb(&g_displayError);
    if (number >= 0) {
      g_displayName = ":" + std::to_string(number);
      setenv("DISPLAY", g_displayName.c_str(), 1);
      // Children must not find any other display server.
      unsetenv("WAYLAND_DISPLAY");
      g_display = XOpenDisplay(g_displayName.c_str());
      if (!g_display) {
        g_displayError = "cannot open " + g_displayName;
        StopXvfb();
      } else {
        XSetErrorHandler(IgnoreXError);
        std::atexit(StopXvfb);
      }
    }
  }
  if (!g_display && error) *error = g_displayError;
  return g_display;
}

const std::string& TestDisplayName() { return g_displayName; }

bool WaitUntil(const std::function<bool()>& condition, Seconds timeout, Seconds interval) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

std::string MakeTempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) return std::string();
  return std::string(buffer.data());
}

Process::~Process() { Kill(); }

bool Process::Start(const std::vector<std::string>& argv, const std::string& dir,
                    const std::vector<std::string>& env, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!TestDisplay(error)) return false;
  Options options;
  options.argv = argv;
  options.dir = dir;
  options.env = env;
  return Start(options, error);
}

bool Process::Start(const Options& options, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (options.argv.empty()) {
    *error = "nothing to start";
    return false;
  }
  Kill();
  dir_ = options.dir;
  prefix_ = options.outputName.empty() ? "" : options.outputName + ".";
  exited_ = false;
  exitCode_ = -1;
  pending_.clear();
  // The child reports a failed step before its exec through this pipe; the exec closes it.
  int report[2], in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0 || (options.stdinPipe && pipe2(in, O_CLOEXEC) != 0) ||
      (options.stdoutPipe && pipe2(out, O_CLOEXEC) != 0)) {
    *error = "pipe failed";
    return false;
  }
  std::vector<char*> args, env;
  for (const std::string& a : options.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : options.env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  std::string outPath = StdoutPath(), errPath = StderrPath();
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *error = "fork failed";
    return false;
  }
  if (pid == 0) {
    setpgid(0, 0);
    int o = options.stdoutPipe ? out[1] : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int i = options.stdinPipe ? in[0] : open("/dev/null", O_RDONLY);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    const char* step = "change of user";
    if (options.uid == static_cast<uid_t>(-1) ||
        (setgroups(0, nullptr) == 0 && setgid(options.gid) == 0 && setuid(options.uid) == 0)) {
      // Set after a change of user, which clears it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      step = "chdir";
      if (chdir(options.dir.c_str()) == 0) {
        step = "exec";
        if (options.wholeEnv) {
          execvpe(args[0], args.data(), env.data());
        } else {
          for (char* entry : env) {
            if (entry) putenv(entry);
          }
          execvp(args[0], args.data());
        }
      }
    }
    int code = errno;
    ssize_t ignoredWrite = write(report[1], step, std::strlen(step) + 1);
    ignoredWrite = write(report[1], &code, sizeof code);
    (void)ignoredWrite;
    _exit(127);
  }
  close(report[1]);
  if (options.stdinPipe) {
    close(in[0]);
    stdin_ = in[1];
  }
  if (options.stdoutPipe) {
    close(out[1]);
    stdout_ = out[0];
  }
  pid_ = pid;
  char text[64] = {};
  ssize_t n = 0, got;
  while ((got = read(report[0], text + n, sizeof text - n)) > 0) n += got;
  close(report[0]);
  if (n > 0) {
    size_t stepLength = strnlen(text, sizeof text);
    int code = 0;
    if (static_cast<size_t>(n) >= stepLength + 1 + sizeof code) {
      std::memcpy(&code, text + stepLength + 1, sizeof code);
    }
    *error = std::string(text, stepLength) + " of " + options.argv[0] + " in " + options.dir +
             " failed: " + std::strerror(code);
    Reap(true);
    return false;
  }
  return true;
}

bool Process::Reap(bool wait) {
  if (pid_ <= 0 || exited_) return exited_;
  int status = 0;
  pid_t r = waitpid(pid_, &status, wait ? 0 : WNOHANG);
  if (r == pid_) {
    exited_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return exited_;
}

bool Process::WaitForExit(Seconds timeout) {
  if (pid_ <= 0) return false;
  return WaitUntil([this] { return Reap(false); }, timeout);
}

bool Process::IsRunning() { return pid_ > 0 && !Reap(false); }

void Process::Kill() {
  if (stdin_ >= 0) close(stdin_);
  if (stdout_ >= 0) close(stdout_);
  stdin_ = stdout_ = -1;
  if (pid_ <= 0) return;
  // Launchers such as Wine leave helpers in the group; end them too.
  kill(-pid_, SIGKILL);
  Reap(true);
}

void Process::Terminate() {
  if (IsRunning()) kill(pid_, SIGTERM);
}

bool Process::WriteLine(const std::string& line) {
  std::string text = line + "\n";
  return stdin_ >= 0 &&
         write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool Process::ReadLine(std::string* line, Seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      *line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (stdout_ < 0 || left <= 0) return false;
    pollfd p = {stdout_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[256];
    ssize_t n = read(stdout_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

std::string Process::Output() const {
  return "\nstdout: " + ReadFileText(StdoutPath()) + "\nstderr: " + ReadFileText(StderrPath());
}

Window FindWindowByTitle(Display* display, const std::string& title, Seconds timeout,
                         Window except) {
  Window found = None;
  WaitUntil(
      [&] {
        found = SearchTree(display, DefaultRootWindow(display), title, except);
        return found != None;
      },
      timeout, Seconds(0.02));
  return found;
}

bool GetWindowGeometry(Display* display, Window window, WindowGeometry* geometry) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  Window child;
  int x = 0, y = 0;
  if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) {
    return false;
  }
  geometry->x = x;
  geometry->y = y;
  geometry->width = attributes.width;
  geometry->height = attributes.height;
  return true;
}

bool IsResizable(Display* display, Window window) {
  XSizeHints hints = {};
  long supplied = 0;
  if (!XGetWMNormalHints(display, window, &hints, &supplied)) return true;
  bool pinned = (hints.flags & PMinSize) && (hints.flags & PMaxSize) &&
                hints.min_width == hints.max_width && hints.min_height == hints.max_height;
  return !pinned;
}

bool GrabWindow(Display* display, Window window, RgbImage* image) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  XImage* x =
      XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!x) return false;
  bool ok = x->red_mask && x->green_mask && x->blue_mask;
  if (ok) {
    int shifts[3] = {ShiftOf(x->red_mask), ShiftOf(x->green_mask), ShiftOf(x->blue_mask)};
    unsigned long masks[3] = {x->red_mask, x->green_mask, x->blue_mask};
    image->width = x->width;
    image->height = x->height;
    image->rgb.assign(static_cast<size_t>(x->width) * x->height * 3, 0);
    for (int row = 0; row < x->height; ++row) {
      uint8_t* out = &image->rgb[static_cast<size_t>(x->height - 1 - row) * x->width * 3];
      for (int column = 0; column < x->width; ++column) {
        unsigned long pixel = XGetPixel(x, column, row);
        for (int c = 0; c < 3; ++c) {
          unsigned long maximum = masks[c] >> shifts[c];
          unsigned long value = (pixel & masks[c]) >> shifts[c];
          *out++ = static_cast<uint8_t>(value * 255 / maximum);
        }
      }
    }
  }
  XDestroyImage(x);
  return ok;
}

bool WritePpm(const std::string& path, const RgbImage& image) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  std::fprintf(file, "P6\n%d %d\n255\n", image.width, image.height);
  for (int row = image.height - 1; row >= 0; --row) {
    std::fwrite(image.At(0, row), 3, static_cast<size_t>(image.width), file);
  }
  return std::fclose(file) == 0;
}

void ResizeWindow(Display* display, Window window, int width, int height) {
  XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(display, False);
}

bool StartWindowManager(Process* manager, const std::string& dir, std::string* why) {
  Display* display = TestDisplay(why);
  if (!display) return false;
  Process::Options options;
  options.argv = {"openbox", "--sm-disable"};
  options.dir = dir;
  options.outputName = "openbox";
  if (!manager->Start(options, why)) return false;
  // Ready once it names itself on the root window.
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  bool ready = WaitUntil(
      [&] {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool named =
            XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) == Success &&
            count == 1;
        if (data) XFree(data);
        return named || !manager->IsRunning();
      },
      kStartTimeout);
  if (ready && manager->IsRunning()) return true;
  *why = "openbox did not start: " + ReadFileText(manager->StderrPath());
  manager->Kill();
  return false;
}

void FocusWindow(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return;
  XWarpPointer(display, None, window, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
}

bool SendKey(Display* display, unsigned long keysym, bool press) {
  KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return false;
  XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
  XSync(display, False);
  return true;
}

bool TapKey(Display* display, unsigned long keysym) {
  return SendKey(display, keysym, true) && SendKey(display, keysym, false);
}

bool SendCloseRequest(Display* display, Window window) {
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Atom* list = nullptr;
  int count = 0;
  bool takesDelete = false;
  if (XGetWMProtocols(display, window, &list, &count)) {
    takesDelete = std::find(list, list + count, deleteWindow) != list + count;
    XFree(list);
  }
  if (!takesDelete) return false;
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(deleteWindow);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  return true;
}

namespace {

void TallyRecorded(XPointer closure, XRecordInterceptData* data) {
  PutImageCounter::Tally* tally = reinterpret_cast<PutImageCounter::Tally*>(closure);
  if (data->category == XRecordFromClient) ++tally->puts;
  if (data->category == XRecordEndOfData) tally->ended = true;
  XRecordFreeData(data);
}

}  // namespace

PutImageCounter::PutImageCounter() {
  if (TestDisplay() == nullptr) return;
  control_ = XOpenDisplay(TestDisplayName().c_str());
  data_ = XOpenDisplay(TestDisplayName().c_str());
  int major = 0, minor = 0, shmOpcode = 0, event = 0, error = 0;
  if (!control_ || !data_ || !XRecordQueryVersion(control_, &major, &minor)) return;
  XRecordRange* ranges[2] = {XRecordAllocRange(), XRecordAllocRange()};
  int count = 1;
  ranges[0]->core_requests.first = ranges[0]->core_requests.last = X_PutImage;
  if (XQueryExtension(control_, "MIT-SHM", &shmOpcode, &event, &error)) {
    ranges[1]->ext_requests.ext_major.first = ranges[1]->ext_requests.ext_major.last = shmOpcode;
    ranges[1]->ext_requests.ext_minor.first = ranges[1]->ext_requests.ext_minor.last =
        X_ShmPutImage;
    count = 2;
  }
  XRecordClientSpec clients = XRecordAllClients;
  XRecordContext context = XRecordCreateContext(control_, 0, &clients, 1, ranges, count);
  XFree(ranges[0]);
  XFree(ranges[1]);
  XSync(control_, False);
  if (context == 0) return;
  if (!XRecordEnableContextAsync(data_, context, TallyRecorded,
                                 reinterpret_cast<XPointer>(&tally_))) {
    XRecordFreeContext(control_, context);
    return;
  }
  context_ = context;
}

PutImageCounter::~PutImageCounter() {
  if (context_ != 0) {
    XRecordDisableContext(control_, context_);
    XSync(control_, False);
    WaitUntil(
        [&] {
          XRecordProcessReplies(data_);
          return tally_.ended;
        },
        Seconds(5));
    XRecordFreeContext(control_, context_);
  }
  if (data_) XCloseDisplay(data_);
  if (control_) XCloseDisplay(control_);
}

long PutImageCounter::Count() {
  if (context_ == 0) return 0;
  // A round trip first: what the server recorded before answering it has been sent to data_.
  XSync(control_, False);
  XRecordProcessReplies(data_);
  return tally_.puts;
}

long ProcStatusKb(pid_t pid, const std::string& field) {
  std::string status = ReadFileText("/proc/" + std::to_string(pid) + "/status");
  std::string key = "\n" + field + ":";
  size_t at = ("\n" + status).find(key);
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + field.size() + 1, nullptr, 10);
}

std::vector<std::string> LinesOf(const std::string& path) {
  std::string text = ReadFileText(path);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start) + " (no line break)");
  return lines;
}

std::string ProgramRun::Output() const { return process.Output(); }

namespace {

// Whether argv runs a program under Wine: through wine_run.sh, perhaps behind a wrapper of a
// test's.
bool IsWineStart(const std::vector<std::string>& argv) {
#ifdef E2E_WINE_RUN
  return std::find(argv.begin(), argv.end(), std::string(E2E_WINE_RUN)) != argv.end();
#else
  (void)argv;
  return false;
#endif
}

bool StartProgramOnce(ProgramRun* run, const std::vector<std::string>& argv, const std::string& dir,
                      const std::vector<std::string>& env, const std::string& title,
                      std::string* why, Seconds timeout, Window except) {
  run->window = None;
  if (!run->process.Start(argv, dir, env, why)) return false;
  // A program that has ended shows no window any more: stop waiting then, with one last look.
  Display* display = TestDisplay();
  auto find = [&] {
    run->window = SearchTree(display, DefaultRootWindow(display), title, except);
    return run->window != None;
  };
  WaitUntil([&] { return find() || !run->process.IsRunning(); }, timeout, Seconds(0.02));
  if (run->window == None) find();
  if (run->window == None) {
    *why = "no window titled \"" + title + "\"" +
           (run->process.IsRunning()
                ? std::string()
                : "; the program ended with " + std::to_string(run->process.exitCode())) +
           run->Output();
    return false;
  }
  return true;
}

}  // namespace

bool StartProgram(ProgramRun* run, const std::vector<std::string>& argv, const std::string& dir,
                  const std::vector<std::string>& env, const std::string& title, std::string* why,
                  Seconds timeout, Window except) {
  if (StartProgramOnce(run, argv, dir, env, title, why, timeout, except)) return true;
  // On a loaded machine Wine now and then stalls in its own start-up and ends with 1 before the
  // program has run, saying nothing, or fails the window's creation with no error code ("the
  // system gave no reason"), which Windows itself never gives. Such a start is tried once more,
  // and said so; a fault of the program's comes back on the second start.
  std::string said = ReadFileText(run->process.StderrPath());
  if (!IsWineStart(argv) || run->process.IsRunning() || !run->process.exited() ||
      run->process.exitCode() != 1 ||
      !(said.empty() || said.find("the system gave no reason") != std::string::npos)) {
    return false;
  }
  std::printf("retrying a silent start under Wine: %s\n", why->c_str());
  return StartProgramOnce(run, argv, dir, env, title, why, timeout, except);
}

bool ExpectExit(ProgramRun* run, int exitCode, std::string* why, Seconds timeout) {
  if (!run->process.WaitForExit(timeout)) {
    *why = "the program did not end" + run->Output();
    return false;
  }
  if (run->process.exitCode() != exitCode) {
    *why = "the program ended with " + std::to_string(run->process.exitCode()) + ", not " +
           std::to_string(exitCode) + run->Output();
    return false;
  }
  return true;
}

bool EndWithEscape(ProgramRun* run, std::string* why, Seconds timeout) {
  if (!run->process.IsRunning()) {
    *why = "the program ended on its own with " + std::to_string(run->process.exitCode()) +
           run->Output();
    return false;
  }
  Display* display = TestDisplay();
  FocusWindow(display, run->window);
  if (!TapKey(display, XK_Escape)) {
    *why = "no Escape key on the keyboard";
    return false;
  }
  return ExpectExit(run, 27, why, timeout);
}

bool EndWithCloseRequest(ProgramRun* run, std::string* why, Seconds timeout) {
  if (!SendCloseRequest(TestDisplay(), run->window)) {
    *why = "the window takes no WM_DELETE_WINDOW";
    return false;
  }
  return ExpectExit(run, 0, why, timeout);
}

}  // namespace e2e
