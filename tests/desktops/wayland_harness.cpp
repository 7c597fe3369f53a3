// SPDX-License-Identifier: Zlib
#include "wayland_harness.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "stb_image.h"

extern char** environ;

namespace wayland {

namespace {

// Whether a program of that name is on PATH.
bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool CanConnect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// The last lines of a log, for a message.
std::string Tail(const std::string& text, int lines = 12) {
  size_t at = text.size();
  for (int i = 0; i <= lines && at != std::string::npos && at > 0; ++i) {
    at = text.rfind('\n', at - 1);
  }
  return at == std::string::npos ? text : text.substr(at + 1);
}

// A JSON value, for sway's replies: enough of the grammar for what swaymsg prints.
struct Json {
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
  double number = 0;
  bool boolean = false;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  const Json* Find(const std::string& key) const {
    for (const auto& member : members) {
      if (member.first == key) return &member.second;
    }
    return nullptr;
  }
  double NumberAt(const std::string& key) const {
    const Json* value = Find(key);
    return value && value->type == kNumber ? value->number : 0;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : text_(text) {}

  bool Read(Json* value) {
    SkipSpace();
    if (at_ >= text_.size()) return false;
    char c = text_[at_];
    if (c == '{') return ReadObject(value);
    if (c == '[') return ReadArray(value);
    if (c == '"') {
      value->type = Json::kString;
      return ReadString(&value->text);
    }
    if (Word("true") || Word("false")) {
      value->type = Json::kBool;
      value->boolean = c == 't';
      return true;
    }
    if (Word("null")) return true;
    char* end = nullptr;
    value->number = std::strtod(text_.c_str() + at_, &end);
    if (end == text_.c_str() + at_) return false;
    value->type = Json::kNumber;
    at_ = static_cast<size_t>(end - text_.c_str());
    return true;
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_])) ++at_;
  }
  bool Take(char c) {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Word(const char* word) {
    size_t n = std::strlen(word);
    if (text_.compare(at_, n, word) != 0) return false;
    at_ += n;
    return true;
  }
  // Escapes are kept as the character after the backslash: titles here are plain ASCII.
  bool ReadString(std::string* out) {
    if (!Take('"')) return false;
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] == '\\') ++at_;
      if (at_ < text_.size()) out->push_back(text_[at_++]);
    }
    return Take('"');
  }
  bool ReadArray(Json* value) {
    value->type = Json::kArray;
    Take('[');
    if (Take(']')) return true;
    do {
      value->items.emplace_back();
      if (!Read(&value->items.back())) return false;
    } while (Take(','));
    return Take(']');
  }
  bool ReadObject(Json* value) {
    value->type = Json::kObject;
    Take('{');
    if (Take('}')) return true;
    do {
      std::string key;
      SkipSpace();
      if (!ReadString(&key) || !Take(':')) return false;
      value->members.emplace_back(key, Json());
      if (!Read(&value->members.back().second)) return false;
    } while (Take(','));
    return Take('}');
  }

  const std::string& text_;
  size_t at_ = 0;
};

// The node of sway's tree that belongs to process `pid`, depth first; null for none.
const Json* FindNodeOf(const Json& node, pid_t pid) {
  if (node.NumberAt("pid") == pid && node.Find("window_rect")) return &node;
  for (const char* list : {"nodes", "floating_nodes"}) {
    const Json* children = node.Find(list);
    if (!children) continue;
    for (const Json& child : children->items) {
      if (const Json* found = FindNodeOf(child, pid)) return found;
    }
  }
  return nullptr;
}

// Reads a binary PPM into rows bottom row first.
bool DecodePpm(const std::string& data, RgbImage* image, std::string* why) {
  int width = 0, height = 0, maximum = 0, used = 0;
  if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &width, &height, &maximum, &used) != 3 ||
      maximum != 255 || width <= 0 || height <= 0) {
    *why = "not a PPM screenshot (" + std::to_string(data.size()) + " bytes)";
    return false;
  }
  size_t start = static_cast<size_t>(used) + 1;  // one white-space character after the maximum
  size_t bytes = static_cast<size_t>(width) * height * 3;
  if (data.size() < start + bytes) {
    *why = "a PPM screenshot cut short";
    return false;
  }
  image->width = width;
  image->height = height;
  image->rgb.resize(bytes);
  for (int row = 0; row < height; ++row) {
    std::memcpy(&image->rgb[static_cast<size_t>(height - 1 - row) * width * 3],
                data.data() + start + static_cast<size_t>(row) * width * 3,
                static_cast<size_t>(width) * 3);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                std::string* out, std::string* why, Seconds timeout) {
  std::string dir = e2e::MakeTempDir("command");
  Process child;
  Process::Options options;
  options.wholeEnv = true;
  options.argv = argv;
  options.dir = dir;
  options.env = env;
  bool ok = child.Start(options, why);
  if (ok && !child.WaitForExit(timeout)) {
    *why = argv[0] + " did not end";
    ok = false;
  } else if (ok && child.exitCode() != 0) {
    *why = argv[0] + " ended with " + std::to_string(child.exitCode()) + child.Output();
    ok = false;
  }
  child.Kill();
  if (ok) *out = e2e::ReadFileText(child.StdoutPath());
  std::filesystem::remove_all(dir);
  return ok;
}

// ---------------------------------------------------------------------------------------------

Session::~Session() { Stop(); }

bool Session::Start(const SessionOptions& options, std::string* why, bool* skip) {
  options_ = options;
  *skip = true;
  const char* program = options.kind == Kind::kSway ? "sway" : "weston";
  std::vector<const char*> tools = {program};
  if (options.kind == Kind::kSway) tools.insert(tools.end(), {"swaymsg", "grim"});
  if (options.kind == Kind::kWeston) tools.push_back("weston-screenshooter");
  for (const char* tool : tools) {
    if (!OnPath(tool)) {
      *why = std::string(tool) +
             " is not installed (scripts/test installs PIXELOPS_DESKTOP_PACKAGES of "
             "scripts/deps.sh)";
      return false;
    }
  }
  // Both compositors refuse to run as root: as root, they run as nobody, in a runtime directory
  // under /tmp, which nobody can reach wherever TMPDIR points (and whose socket path stays
  // short enough for a socket address).
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  if (geteuid() == 0) {
    passwd* user = getpwnam("nobody");
    if (!user) {
      *why = "running as root, and there is no user \"nobody\" to run the compositor as";
      return false;
    }
    uid = user->pw_uid;
    gid = user->pw_gid;
  }
  char pattern[] = "/tmp/pixelops-wayland-XXXXXX";
  if (!mkdtemp(pattern)) {
    *why = std::string("cannot make a runtime directory: ") + std::strerror(errno);
    *skip = false;
    return false;
  }
  runtimeDir_ = pattern;
  std::vector<std::string> argv, env = {"XDG_RUNTIME_DIR=" + runtimeDir_, "HOME=" + runtimeDir_,
                                        "PATH=/usr/local/bin:/usr/bin:/bin"};
  if (options.kind == Kind::kSway) {
    std::string config = runtimeDir_ + "/config";
    std::string text = "xwayland disable\n";
    // 1280 x 1024 in the compositor's units at any scale; nearest-pixel scaling keeps pixels.
    text += "output HEADLESS-1 mode " + std::to_string(1280 * options.scale) + "x" +
            std::to_string(1024 * options.scale) + " scale " + std::to_string(options.scale) +
            " scale_filter nearest\n";
    if (options.floating) text += "for_window [title=\".*\"] floating enable\n";
    if (!WriteWholeFile(config, Bytes(text.begin(), text.end()))) {
      *why = "cannot write " + config;
      *skip = false;
      return false;
    }
    argv = {"sway", "-c", config};
    env.insert(env.end(),
               {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"});
  } else {
    // A background of one colour that no program draws, and nothing else on the output: no
    // panel, no animations. The debug protocols let weston-screenshooter take the output.
    std::string config = runtimeDir_ + "/weston.ini";
    char background[32];
    std::snprintf(background, sizeof background, "0xff%02x%02x%02x", kWestonBackground[0],
                  kWestonBackground[1], kWestonBackground[2]);
    std::string text = std::string("[core]\nidle-time=0\n[shell]\nbackground-color=") + background +
                       "\npanel-position=none\nstartup-animation=none\nanimation=none\n"
                       "close-animation=none\n";
    if (!WriteWholeFile(config, Bytes(text.begin(), text.end()))) {
      *why = "cannot write " + config;
      *skip = false;
      return false;
    }
    argv = {"weston",        "--backend=headless-backend.so",
            "--use-pixman",  "--width=1280",
            "--height=1024", "--socket=wayland-1",
            "--idle-time=0", "--config=" + config,
            "--debug"};
  }
  if (uid != static_cast<uid_t>(-1)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(runtimeDir_)) {
      if (lchown(entry.path().c_str(), uid, gid) != 0) break;
    }
    if (chown(runtimeDir_.c_str(), uid, gid) != 0) {
      *why = "cannot give the runtime directory to nobody";
      *skip = false;
      return false;
    }
  }
  chmod(runtimeDir_.c_str(), 0700);
  Process::Options start;
  start.wholeEnv = true;
  start.argv = argv;
  start.dir = runtimeDir_;
  start.env = env;
  start.uid = uid;
  start.gid = gid;
  start.outputName = program;
  if (!server_.Start(start, why)) return false;
  // Ready once its socket takes connections, and for sway once it answers on its IPC socket: it
  // does so from its event loop, before which it would lose a SIGTERM (it ends the loop, which
  // has not begun, and then begins it).
  bool ready = e2e::WaitUntil(
      [&] {
        if (!server_.IsRunning()) return true;
        if (socket_.empty()) {
          DIR* dir = opendir(runtimeDir_.c_str());
          if (!dir) return false;
          while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos) {
              socket_ = runtimeDir_ + "/" + name;
            }
          }
          closedir(dir);
        }
        if (socket_.empty() || !CanConnect(socket_)) return false;
        if (options.kind != Kind::kSway) return true;
        swaySocket_ = runtimeDir_ + "/sway-ipc." +
                      std::to_string(uid == static_cast<uid_t>(-1) ? getuid() : uid) + "." +
                      std::to_string(server_.pid()) + ".sock";
        std::string version, ignored;
        return CanConnect(swaySocket_) &&
               RunCommand({"swaymsg", "-s", swaySocket_, "-t", "get_version"}, ClientEnv(),
                          &version, &ignored);
      },
      e2e::kStartTimeout, Seconds(0.02));
  if (!ready || !server_.IsRunning()) {
    *why = std::string(program) + " cannot run here (" +
           (ready ? "it ended with " + std::to_string(server_.exitCode())
                  : std::string("no socket in time")) +
           "); its log ends:\n" + Tail(LogText());
    Stop();
    return false;
  }
  return true;
}

std::string Session::LogText() const {
  const char* program = options_.kind == Kind::kSway ? "sway" : "weston";
  return e2e::ReadFileText(runtimeDir_ + "/" + program + ".stderr.txt") +
         e2e::ReadFileText(runtimeDir_ + "/" + program + ".stdout.txt");
}

bool Session::End() {
  server_.Terminate();
  bool ended = server_.WaitForExit(e2e::kTimeout);
  Stop();
  return ended;
}

void Session::Stop() {
  server_.Kill();
  if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_);
  runtimeDir_.clear();
}

std::vector<std::string> Session::ClientEnv(const std::vector<std::string>& extra) const {
  const char* const kDropped[] = {
      "DISPLAY=",         "WAYLAND_DISPLAY=", "WAYLAND_SOCKET=", "SDL_VIDEODRIVER=",
      "XDG_RUNTIME_DIR=", "SWAYSOCK=",        "XAUTHORITY="};
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    bool dropped = false;
    for (const char* name : kDropped)
      dropped = dropped || std::strncmp(*entry, name, std::strlen(name)) == 0;
    if (!dropped) env.push_back(*entry);
  }
  env.push_back("XDG_RUNTIME_DIR=" + runtimeDir_);
  env.push_back("WAYLAND_DISPLAY=" + socket_.substr(socket_.rfind('/') + 1));
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

bool Session::SwayMsg(const std::vector<std::string>& args, std::string* out,
                      std::string* why) const {
  std::vector<std::string> argv = {"swaymsg", "-s", swaySocket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, ClientEnv(), out, why);
}

// ---------------------------------------------------------------------------------------------

bool FindSwayWindow(const Session& session, pid_t pid, SwayWindow* window, std::string* why) {
  std::string tree;
  if (!session.SwayMsg({"-r", "-t", "get_tree"}, &tree, why)) return false;
  Json root;
  if (!JsonReader(tree).Read(&root)) {
    *why = "swaymsg gave no tree";
    return false;
  }
  *window = SwayWindow();
  const Json* node = FindNodeOf(root, pid);
  if (!node) return true;
  const Json* rect = node->Find("rect");
  const Json* inner = node->Find("window_rect");
  const Json* name = node->Find("name");
  const Json* focused = node->Find("focused");
  window->found = rect && inner;
  if (!window->found) return true;
  window->title = name ? name->text : "";
  window->focused = focused && focused->boolean;
  window->x = static_cast<int>(rect->NumberAt("x") + inner->NumberAt("x"));
  window->y = static_cast<int>(rect->NumberAt("y") + inner->NumberAt("y"));
  window->width = static_cast<int>(inner->NumberAt("width"));
  window->height = static_cast<int>(inner->NumberAt("height"));
  return true;
}

bool WaitForSwayWindow(const Session& session, Process* program, SwayWindow* window,
                       std::string* why, Seconds timeout) {
  bool failed = false;
  e2e::WaitUntil(
      [&] {
        if (!program->IsRunning()) return true;
        if (!FindSwayWindow(session, program->pid(), window, why)) failed = true;
        return failed || (window->found && window->width > 0);
      },
      timeout, Seconds(0.05));
  if (failed) return false;
  if (!program->IsRunning()) {
    *why = "the program ended with " + std::to_string(program->exitCode()) + program->Output();
    return false;
  }
  if (!window->found) {
    *why = "no window in sway's tree" + program->Output();
    return false;
  }
  return true;
}

bool CloseSwayWindow(const Session& session, pid_t pid, std::string* why) {
  std::string out;
  return session.SwayMsg({"[pid=" + std::to_string(pid) + "]", "kill"}, &out, why);
}

bool Screenshot(const Session& session, int x, int y, int width, int height, RgbImage* image,
                std::string* why) {
  std::string geometry = std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) +
                         "x" + std::to_string(height);
  std::string ppm;
  return RunCommand({"grim", "-t", "ppm", "-g", geometry, "-"}, session.ClientEnv(), &ppm, why) &&
         DecodePpm(ppm, image, why);
}

bool WestonScreenshot(const Session& session, RgbImage* image, std::string* why) {
  // It writes wayland-screenshot-DATE.png into its working directory.
  std::string dir = e2e::MakeTempDir("weston-shot");
  Process shooter;
  Process::Options options;
  options.wholeEnv = true;
  options.argv = {"weston-screenshooter"};
  options.dir = dir;
  options.env = session.ClientEnv();
  options.outputName = "screenshooter";
  bool ok = shooter.Start(options, why);
  if (ok && (!shooter.WaitForExit(e2e::kTimeout) || shooter.exitCode() != 0)) {
    *why = "weston-screenshooter failed" + shooter.Output();
    ok = false;
  }
  std::string png;
  for (const std::string& name : ok ? e2e::ListDir(dir) : std::vector<std::string>()) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) png = dir + "/" + name;
  }
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = png.empty() ? nullptr : stbi_load(png.c_str(), &width, &height, &channels, 3);
  if (ok && !pixels) {
    *why = "weston-screenshooter wrote no picture that can be read" + shooter.Output();
    ok = false;
  }
  if (ok) {
    image->width = width;
    image->height = height;
    image->rgb.resize(static_cast<size_t>(width) * height * 3);
    size_t row = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
      std::memcpy(&image->rgb[static_cast<size_t>(height - 1 - y) * row], pixels + y * row, row);
    }
  }
  stbi_image_free(pixels);
  shooter.Kill();
  std::filesystem::remove_all(dir);
  return ok;
}

bool FindWestonWindow(const RgbImage& shot, RgbImage* window, std::string* why) {
  int left = shot.width, right = -1, bottom = shot.height, top = -1;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      if (std::memcmp(shot.At(x, y), kWestonBackground, 3) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      bottom = std::min(bottom, y);
      top = std::max(top, y);
    }
  }
  if (right < 0) {
    *why = "no window on weston's output";
    return false;
  }
  window->width = right - left + 1;
  window->height = top - bottom + 1;
  window->rgb.resize(static_cast<size_t>(window->width) * window->height * 3);
  for (int y = 0; y < window->height; ++y) {
    std::memcpy(&window->rgb[static_cast<size_t>(y) * window->width * 3], shot.At(left, bottom + y),
                static_cast<size_t>(window->width) * 3);
  }
  return true;
}

bool Downscale(const RgbImage& image, int scale, RgbImage* out, std::string* why) {
  out->width = image.width / scale;
  out->height = image.height / scale;
  out->rgb.assign(static_cast<size_t>(out->width) * out->height * 3, 0);
  for (int y = 0; y < out->height; ++y) {
    for (int x = 0; x < out->width; ++x) {
      const uint8_t* first = image.At(x * scale, y * scale);
      for (int dy = 0; dy < scale; ++dy) {
        for (int dx = 0; dx < scale; ++dx) {
          if (std::memcmp(image.At(x * scale + dx, y * scale + dy), first, 3) != 0) {
            *why = "the " + std::to_string(scale) + "x" + std::to_string(scale) +
                   " block of pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                   ") is not of one colour";
            return false;
          }
        }
      }
      std::memcpy(&out->rgb[(static_cast<size_t>(y) * out->width + x) * 3], first, 3);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

bool Keyboard::Start(const Session& session, const std::string& tool, const std::string& dir,
                     std::string* why) {
  Process::Options options;
  options.wholeEnv = true;
  options.argv = {tool};
  options.dir = dir;
  options.env = session.ClientEnv();
  options.stdinPipe = true;
  options.stdoutPipe = true;
  options.outputName = "keyboard";
  if (!client_.Start(options, why)) return false;
  std::string line;
  if (!client_.ReadLine(&line, e2e::kTimeout) || line != "ready") {
    *why = "the virtual keyboard did not start: " + line + client_.Output();
    return false;
  }
  return true;
}

bool Keyboard::Send(const std::string& line, std::string* why) {
  std::string reply;
  if (!client_.WriteLine(line) || !client_.ReadLine(&reply, e2e::kTimeout) || reply != "ok") {
    *why = "the virtual keyboard did not take \"" + line + "\": " + reply + client_.Output();
    return false;
  }
  return true;
}

bool Keyboard::Press(const std::string& keysym, std::string* why) {
  return Send("press " + keysym, why);
}

bool Keyboard::Release(const std::string& keysym, std::string* why) {
  return Send("release " + keysym, why);
}

}  // namespace wayland
