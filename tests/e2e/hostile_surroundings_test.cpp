// SPDX-License-Identifier: Zlib
// The programs in hostile surroundings, a row each, through the real programs: limits on file
// size and address space, a full volume, closed or failing standard streams, quotes and
// backslashes in the program's folder and in FILE, a picture rewritten while it is read, a
// capture link reached through a path past PATH_MAX, and the X server killed while a program
// starts or runs. No row may end a program by a signal or leave it hanging: each checks the exit
// code, what the program said on standard error, and what is left on disk.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture_fixture.h"
#include "image_fixtures.h"
#include "robustness_support.h"

namespace {

using e2e::Build;
using e2e::ProgramInfo;
using e2e::RgbImage;

const int kImageWidth = 100;
const int kImageHeight = 50;

#ifdef E2E_SANITIZED
const bool kSanitized = true;
#else
const bool kSanitized = false;
#endif

// What a row works with.
struct Setting {
  const ProgramInfo* program = nullptr;
  Build build;
  std::string dir;   // the case's folder, which holds the program's stdout.txt and stderr.txt
  std::string work;  // the program's working directory, dir/work
  // The shell and its script around the program's command line, which is "$@" in the script.
  std::string shell = "sh";
  std::string script = "cd work && exec \"$@\"";
  std::vector<std::string> args;
  std::string capture;  // work/ and the program's capture file
  Bytes earlier;        // what a file there held before, to be left as it was
  // For a row whose captures go through: whether one has, with what is wrong in *why otherwise.
  std::function<bool(std::string* why)> captured;
  std::thread rewriter;
  std::atomic<bool> rewriting{false};
  std::string skip;  // why the row cannot run here, when a prepare finds it cannot
};

// How a row's program runs, and what makes it end.
enum class Run {
  kNoWindow,       // it ends by itself
  kShowsBlack,     // it shows a black window until Escape
  kShowsPicture,   // it shows the fixture picture until Escape
  kCaptureFails,   // with S held, its captures fail until S is released, then Escape
  kCaptureWrites,  // with S held, its captures go through (Setting::captured), then Escape
};

struct Row {
  const char* name;
  std::vector<const ProgramInfo*> (*programs)();
  bool wine;       // also the Windows build under Wine
  bool sanitized;  // also in the sanitizer build
  bool mountsOwn;  // makes mounts, in a mount namespace of its own
  bool (*prepare)(Setting* s, std::string* why);
  Run run;
  int exitCode;
  // The one line the program must say on standard error ("" for none), where <N> stands for a
  // number.
  std::string (*line)(const Setting& s);
  // "" when what is left on disk is as it must be, else what is wrong.
  std::string (*disk)(Setting* s);
};

// ---------------------------------------------------------------------------------------------
// What rows are made of.

std::vector<const ProgramInfo*> AllPrograms() {
  return std::vector<const ProgramInfo*>(std::begin(e2e::kPrograms), std::end(e2e::kPrograms));
}

bool WriteImage(Setting* s, const std::string& name = "") {
  return WriteWholeFile(s->work + "/" + (name.empty() ? s->program->image : name),
                        e2e::MakeImageFileFor(*s->program, kImageWidth, kImageHeight));
}

// The image, and an earlier file where the capture goes.
bool WriteImageAndEarlierCapture(Setting* s) {
  s->earlier = Bytes(3000, 'p');
  return WriteImage(s) && WriteWholeFile(s->capture, s->earlier);
}

// A script that runs the program under a file-size limit of `blocks` kilobytes: standard error
// goes through a pipe, to which the limit does not apply, so that the program's line reaches
// stderr.txt whatever the limit.
std::string FileSizeLimitScript(int blocks) {
  return "set -o pipefail; cd work && { (ulimit -f " + std::to_string(blocks) +
         " && exec \"$@\") 2>&1 >&3 3>&- | cat >&2 3>&-; } 3>&1";
}

// "" when the folder holds exactly `names`, in any order, else what it holds.
std::string Holds(const std::string& folder, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::vector<std::string> listed = ListDir(folder);
  return listed == names ? "" : folder + " holds " + ::testing::PrintToString(listed);
}

// A file of the user's own, at a capture's temporary name.
const Bytes kUsersNotes = {'m', 'y', ' ', 'n', 'o', 't', 'e', 's', '\n'};

// The working directory holds the image and an earlier capture that is as it was.
std::string EarlierCaptureKept(Setting* s) {
  if (ReadWholeFile(s->capture) != s->earlier) return s->capture + " changed";
  return Holds(s->work, {s->program->image, s->program->capture});
}

std::string CannotWrite(const Setting& s, const char* reason) {
  return std::string(s.program->name) + ": cannot write '" + s.program->capture + "': " + reason;
}

std::string CannotShow(const Setting& s, const std::string& file, const char* reason) {
  return std::string(s.program->name) + ": cannot show '" + file + "': " + reason;
}

// Names of a program's folder and of its FILE that the command line must carry through whole. A
// Windows file name holds no quote and no backslash, so the Windows build gets spaces and
// characters beyond ASCII instead, and a FILE with a backslash for its folder separator.
const char kOddFolder[] = "my \"best\" \\build";
const char kOddFile[] = "a \"quoted\" \\ file";
const char kWineFolder[] = "my best b\xc3\xbcild \xe5\x86\x99";
const char kWineFileFolder[] = "sub dir";
const char kWineFile[] =
    "\xc3\xbcn\xc3\xaf c\xc3\xa2"
    "ble";

bool IsWine(const Setting& s) { return s.build.name != "native"; }

// The extension of the image file the program reads.
std::string ImageExtension(const Setting& s) {
  return s.program->format == e2e::ImageFormat::kTga ? ".tga" : ".bmp";
}

// Where the odd FILE lies in work/, and how the program is given it.
std::string OddFilePath(const Setting& s) {
  return IsWine(s) ? std::string(kWineFileFolder) + "/" + kWineFile + ImageExtension(s)
                   : kOddFile + ImageExtension(s);
}
std::string OddFileArgument(const Setting& s) {
  return IsWine(s) ? std::string(kWineFileFolder) + "\\" + kWineFile + ImageExtension(s)
                   : kOddFile + ImageExtension(s);
}

// The program copied into a folder of an odd name, and given a FILE of an odd name.
bool PrepareOddNames(Setting* s, std::string* why) {
  std::string folder = s->work + "/" + (IsWine(*s) ? kWineFolder : kOddFolder);
  std::string copy = folder + "/" + std::filesystem::path(s->build.program).filename().string();
  std::error_code error;
  std::filesystem::create_directory(folder, error);
  if (IsWine(*s)) std::filesystem::create_directory(s->work + "/" + kWineFileFolder, error);
  std::filesystem::copy_file(s->build.program, copy, error);
  if (error) {
    *why = "copying the program: " + error.message();
    return false;
  }
  s->build.program = copy;
  s->args = {OddFileArgument(*s)};
  return WriteImage(s, OddFilePath(*s));
}

// A folder chain past PATH_MAX below work/: 25 folders of 200-byte names.
const std::string kDeepName(200, 'd');
const int kDepth = 25;

// The deepest folder of the chain, opened one folder at a time; -1 when it is not there.
int OpenDeepFolder(const Setting& s) {
  int folder = open(s.work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < kDepth && folder >= 0; ++i) {
    int next = openat(folder, kDeepName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    folder = next;
  }
  return folder;
}

// The bytes of the file `name` in the folder open on `folder`.
std::string ReadAt(int folder, const char* name) {
  std::string bytes;
  int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  close(fd);
  return bytes;
}

// The names in the folder open on `folder`, sorted; the descriptor stays open.
std::vector<std::string> ListAt(int folder) {
  std::vector<std::string> names;
  DIR* listing = fdopendir(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) return names;
  rewinddir(listing);
  while (dirent* entry = readdir(listing)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

// Removes everything below the folder open on `folder`, then closes it.
void EmptyFolderAt(int folder) {
  if (folder < 0) return;
  for (const std::string& name : ListAt(folder)) {
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      EmptyFolderAt(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(folder, name.c_str(), 0);
    }
  }
  close(folder);
}

// Whether the link's file holds a whole capture of the program's picture; *why says otherwise.
bool DeepCaptureIsWhole(const Setting& s, std::string* why) {
  int folder = OpenDeepFolder(s);
  if (folder < 0) {
    *why = "the deep folder is gone";
    return false;
  }
  std::string contents = ReadAt(folder, "folder/picture");
  close(folder);
  RgbImage got;
  if (!e2e::DecodeCapture(contents, e2e::CaptureHeaderOf(*s.program), &got, why)) return false;
  if (!e2e::SamePicture(got, e2e::FixturePicture(kImageWidth, kImageHeight))) {
    *why = "a whole file, but not the picture of the window";
    return false;
  }
  return true;
}

// The capture path a relative link past PATH_MAX, in a working directory reached one folder at
// a time, leading to an earlier file in a folder beside it.
bool PrepareDeepLink(Setting* s, std::string* why) {
  int folder = open(s->work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  s->script = "cd work";
  for (int i = 0; i < kDepth && folder >= 0; ++i) {
    mkdirat(folder, kDeepName.c_str(), 0700);
    int next = openat(folder, kDeepName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    folder = next;
    s->script += " && cd -P " + kDeepName;
  }
  s->script += " && exec \"$@\"";
  std::vector<uint8_t> image = e2e::MakeImageFileFor(*s->program, kImageWidth, kImageHeight);
  s->earlier = Bytes(3000, 'p');
  bool made = false;
  if (folder >= 0) {
    int fd = openat(folder, s->program->image, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int pictureFd = -1;
    if (fd >= 0 && mkdirat(folder, "folder", 0700) == 0) {
      pictureFd = openat(folder, "folder/picture", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    }
    made = fd >= 0 && pictureFd >= 0 &&
           write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size()) &&
           write(pictureFd, s->earlier.data(), s->earlier.size()) ==
               static_cast<ssize_t>(s->earlier.size()) &&
           symlinkat("folder/picture", folder, s->program->capture) == 0;
    if (fd >= 0) close(fd);
    if (pictureFd >= 0) close(pictureFd);
    close(folder);
  }
  if (!made) *why = std::string("making the folders: ") + std::strerror(errno);
  s->captured = [s](std::string* why) { return DeepCaptureIsWhole(*s, why); };
  return made;
}

std::string DeepLinkKept(Setting* s) {
  int folder = OpenDeepFolder(*s);
  if (folder < 0) return "the deep folder is gone";
  std::string why;
  struct stat st;
  if (fstatat(folder, s->program->capture, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
    why = "the link is no longer a link";
  } else if (!DeepCaptureIsWhole(*s, &why)) {
    why = "folder/picture: " + why;
  } else {
    std::vector<std::string> names = {"folder", s->program->capture, s->program->image};
    std::sort(names.begin(), names.end());
    int inner = openat(folder, "folder", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (ListAt(folder) != names) {
      why = "the deep folder holds " + ::testing::PrintToString(ListAt(folder));
    } else if (inner < 0 || ListAt(inner) != std::vector<std::string>{"picture"}) {
      why = "folder/ holds more than the picture";
    }
    if (inner >= 0) close(inner);
  }
  close(folder);
  // The tree is removed here, by descriptor: nothing that takes paths reaches into it.
  EmptyFolderAt(open(s->work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return why;
}

// Gives the image file a new last write time, as a writer rewriting it in place does, before
// each read the program makes of it, until the row is done. Each read waits on a permission event
// of fanotify until the time has changed, so that a change falls between the program's open of
// the file and the end of its read however busy the machine is, not only when a thread of the
// test gets to run at the right moment. Without fanotify's permission events (root has them) the
// row is skipped.
bool StartRewriting(Setting* s, const std::string& path) {
  int events = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (events < 0 ||
      fanotify_mark(events, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) != 0) {
    s->skip = std::string("this row needs fanotify's permission events: ") + std::strerror(errno);
    if (events >= 0) close(events);
    return true;
  }
  s->rewriting = true;
  s->rewriter = std::thread([s, events] {
    long time = 1;
    while (s->rewriting) {
      pollfd ready = {events, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      alignas(fanotify_event_metadata) char buffer[4096];
      ssize_t got = read(events, buffer, sizeof buffer);
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (; FAN_EVENT_OK(event, got); event = FAN_EVENT_NEXT(event, got)) {
        if (event->mask & FAN_ACCESS_PERM) {
          timespec times[2] = {{time, 0}, {time, 0}};
          ++time;
          futimens(event->fd, times);
          fanotify_response answer = {event->fd, FAN_ALLOW};
          if (write(events, &answer, sizeof answer) != sizeof answer) s->rewriting = false;
        }
        if (event->fd >= 0) close(event->fd);
      }
    }
    // Closing allows any read still waiting.
    close(events);
  });
  return true;
}

// A picture of some 48 MB, given a new write time at each read.
bool PrepareRewrittenPicture(Setting* s, std::string*) {
  std::string path = s->work + "/" + s->program->image;
  return WriteWholeFile(path, e2e::MakeImageFileFor(*s->program, 4096, 4096)) &&
         StartRewriting(s, path);
}

// ---------------------------------------------------------------------------------------------
// The rows.

const Row kRows[] = {
    // A file of the user's own at the capture's temporary name is left as it is: the program says
    // once for the press of S that the name is taken, and runs on; the earlier capture stays.
    {"UsersFileAtTheTemporaryName", e2e::CapturePrograms, true, true, false,
     [](Setting* s, std::string*) {
       return WriteImageAndEarlierCapture(s) && WriteWholeFile(s->capture + ".tmp", kUsersNotes);
     },
     Run::kCaptureFails, 27,
     [](const Setting& s) {
       return CannotWrite(
           s, ("another file has its temporary name, '" + std::string(s.program->capture) + ".tmp'")
                  .c_str());
     },
     [](Setting* s) {
       if (ReadWholeFile(s->capture + ".tmp") != kUsersNotes) return s->capture + ".tmp changed";
       if (ReadWholeFile(s->capture) != s->earlier) return s->capture + " changed";
       return Holds(s->work, {s->program->image, s->program->capture,
                              std::string(s->program->capture) + ".tmp"});
     }},
    // A write past the file-size limit fails with EFBIG: the program says so once for the press
    // of S and runs on, the temporary file is removed and the earlier file left as it was.
    {"FileSizeLimitZero", e2e::CapturePrograms, false, true, false,
     [](Setting* s, std::string*) {
       s->shell = "bash";
       s->script = FileSizeLimitScript(0);
       return WriteImageAndEarlierCapture(s);
     },
     Run::kCaptureFails, 27, [](const Setting& s) { return CannotWrite(s, "File too large"); },
     EarlierCaptureKept},
    {"FileSizeLimitBelowOneCapture", e2e::CapturePrograms, false, true, false,
     [](Setting* s, std::string*) {
       s->shell = "bash";
       s->script = FileSizeLimitScript(1000);
       return WriteImageAndEarlierCapture(s);
     },
     Run::kCaptureFails, 27, [](const Setting& s) { return CannotWrite(s, "File too large"); },
     EarlierCaptureKept},
    // The same for a full volume, where the Windows build has its failed write to see.
    {"FullVolume", e2e::CapturePrograms, true, true, true,
     [](Setting* s, std::string* why) {
       return MountSmallTmpfs(s->work, 1 << 20, why) && WriteImageAndEarlierCapture(s);
     },
     Run::kCaptureFails, 27,
     [](const Setting& s) { return CannotWrite(s, "No space left on device"); },
     EarlierCaptureKept},
    // An address-space limit that leaves OpenGL too little: one line at start, exit code 1.
    // (Not in the sanitizer build: its shadow memory alone is terabytes of address space.)
    {"AddressSpaceLimitBelowOpenGL", AllPrograms, false, false, false,
     [](Setting* s, std::string*) {
       s->script = "cd work && ulimit -v 256000 && exec \"$@\"";
       return !s->program->image || WriteImage(s);
     },
     Run::kNoWindow, 1,
     [](const Setting& s) {
       return std::string(s.program->name) +
              ": cannot open a window: the address-space limit (ulimit -v) of 250 MB leaves "
              "OpenGL too little; it needs about <N> MB here";
     },
     [](Setting* s) {
       return s->program->image ? Holds(s->work, {s->program->image}) : Holds(s->work, {});
     }},
    // A limit that holds OpenGL but not a picture of 60 MB: the picture is refused, the
    // program runs on.
    {"AddressSpaceLimitBelowThePicture", e2e::ImagePrograms, false, false, false,
     [](Setting* s, std::string*) {
       s->script = "cd work && ulimit -v 307200 && exec \"$@\"";
       return WriteWholeFile(s->work + "/" + s->program->image,
                             e2e::MakeImageFileFor(*s->program, 4000, 5000));
     },
     Run::kShowsBlack, 27,
     [](const Setting& s) { return CannotShow(s, s.program->image, "not enough memory"); },
     [](Setting* s) { return Holds(s->work, {s->program->image}); }},
    // Standard error closed, or all three standard streams, and a FILE that cannot be shown:
    // the line is lost, and nothing else (no line into the display's connection, no hang).
    // (Not all three under Wine: Wine itself, started so, takes descriptors 0 to 2 for its own
    // server connection and pipes, which a Windows program started without standard handles
    // never has.)
    {"StandardErrorClosed", e2e::ImagePrograms, true, true, false,
     [](Setting* s, std::string*) {
       s->script = "cd work && exec \"$@\" 2>&-";
       s->args = {"missing.bmp"};
       return true;
     },
     Run::kShowsBlack, 27, [](const Setting&) { return std::string(); },
     [](Setting* s) { return Holds(s->work, {}); }},
    {"AllStandardStreamsClosed", e2e::ImagePrograms, false, true, false,
     [](Setting* s, std::string*) {
       s->script = "cd work && exec \"$@\" <&- >&- 2>&-";
       s->args = {"missing.bmp"};
       return true;
     },
     Run::kShowsBlack, 27, [](const Setting&) { return std::string(); },
     [](Setting* s) { return Holds(s->work, {}); }},
    // The program in a folder whose name holds quotes and backslashes, given a FILE that holds
    // them too (under Wine: spaces, characters beyond ASCII and a backslash for a separator).
    {"OddNamesOfFolderAndFile", e2e::ImagePrograms, true, true, false, PrepareOddNames,
     Run::kShowsPicture, 27, [](const Setting&) { return std::string(); },
     [](Setting* s) {
       std::string file = s->work + "/" + OddFilePath(*s);
       std::vector<uint8_t> want = e2e::MakeImageFileFor(*s->program, kImageWidth, kImageHeight);
       if (ReadWholeFile(file) != Bytes(want.begin(), want.end())) return file + " changed";
       return IsWine(*s) ? Holds(s->work, {kWineFolder, kWineFileFolder})
                         : Holds(s->work, {kOddFolder, OddFilePath(*s)});
     }},
    // A picture rewritten while it is read: refused, with the decoder's own reason.
    {"PictureRewrittenWhileRead", e2e::ImagePrograms, true, true, false, PrepareRewrittenPicture,
     Run::kShowsBlack, 27,
     [](const Setting& s) {
       return CannotShow(s, s.program->image, "rewritten while it was read");
     },
     [](Setting* s) { return Holds(s->work, {s->program->image}); }},
    // The capture a relative link reached through a working directory past PATH_MAX: the link
    // is followed, and stays a link.
    {"CaptureLinkPastPathMax", e2e::CapturePrograms, false, true, false, PrepareDeepLink,
     Run::kCaptureWrites, 27, [](const Setting&) { return std::string(); }, DeepLinkKept},
};

// ---------------------------------------------------------------------------------------------

// Whether `line` is `pattern`, where <N> in the pattern stands for one or more digits.
bool MatchesLine(const std::string& pattern, const std::string& line) {
  size_t cut = pattern.find("<N>");
  if (cut == std::string::npos) return pattern == line;
  std::string head = pattern.substr(0, cut), tail = pattern.substr(cut + 3);
  if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  std::string digits = line.substr(head.size(), line.size() - head.size() - tail.size());
  return digits.find_first_not_of("0123456789") == std::string::npos;
}

struct RowRun {
  const Row* row;
  const ProgramInfo* program;
  Build build;
};

void PrintTo(const RowRun& r, std::ostream* out) {
  *out << r.build.name << "_" << r.program->name << "_" << r.row->name;
}

std::vector<RowRun> RowRuns() {
  std::vector<RowRun> runs;
  for (const Row& row : kRows) {
    for (const ProgramInfo* program : row.programs()) {
      for (const Build& build : e2e::ProgramBuilds(program->name)) {
        if (build.name == "native" || row.wine) runs.push_back({&row, program, build});
      }
    }
  }
  return runs;
}

class SurroundingsTest : public e2e::CaptureFixture, public ::testing::WithParamInterface<RowRun> {
 protected:
  SurroundingsTest() : CaptureFixture(kImageWidth, kImageHeight) {}

  void SetUp() override {
    const Row& row = *GetParam().row;
    if (kSanitized && !row.sanitized) GTEST_SKIP() << "not in the sanitizer build";
    std::string why;
    if (row.mountsOwn && !EnterPrivateMountNamespace(&why)) {
      GTEST_SKIP() << "this row needs a mount namespace of its own: " << why;
    }
    ProgramFixture::SetUp();
  }

  void TearDown() override {
    StopRewriting();
    run_.process.Kill();
    if (mounted_) umount2(setting_.work.c_str(), MNT_DETACH);
    ProgramFixture::TearDown();
  }

  void StopRewriting() {
    setting_.rewriting = false;
    if (setting_.rewriter.joinable()) setting_.rewriter.join();
  }

  std::vector<std::string> Lines() const { return e2e::LinesOf(run_.process.StderrPath()); }

  Setting setting_;
  bool mounted_ = false;
};

TEST_P(SurroundingsTest, EndsAsItShouldSaysOneLineAndLeavesTheDiskRight) {
  const Row& row = *GetParam().row;
  Setting& s = setting_;
  s.program = GetParam().program;
  s.build = GetParam().build;
  s.dir = dir_;
  s.work = dir_ + "/work";
  ASSERT_TRUE(std::filesystem::create_directory(s.work));
  if (s.program->capture) s.capture = s.work + "/" + s.program->capture;
  std::string why;
  ASSERT_TRUE(row.prepare(&s, &why)) << why;
  if (!s.skip.empty()) GTEST_SKIP() << s.skip;
  mounted_ = row.mountsOwn;
  std::vector<std::string> argv = {s.shell, "-c", s.script, "sh"};
  for (const std::string& part : e2e::CommandOf(s.build, s.args)) argv.push_back(part);
  std::vector<std::string> env = e2e::EnvOf(s.build, {});
  const std::string line = row.line(s);

  if (row.run == Run::kNoWindow) {
    ASSERT_TRUE(run_.process.Start(argv, dir_, env, &why)) << why;
    ASSERT_TRUE(run_.process.WaitForExit(e2e::kTimeout)) << "still running" << run_.Output();
    EXPECT_EQ(run_.process.exitCode(), row.exitCode) << run_.Output();
  } else {
    if (row.run == Run::kCaptureFails && !PrepareToResize(s.build)) return;
    ASSERT_TRUE(e2e::StartProgram(&run_, argv, dir_, env, s.program->title, &why)) << why;
    switch (row.run) {
      case Run::kShowsBlack:
      case Run::kShowsPicture: {
        RgbImage want = row.run == Run::kShowsBlack
                            ? e2e::PictureWithImage(nullptr, 0, 0)
                            : e2e::FixturePicture(kImageWidth, kImageHeight);
        EXPECT_TRUE(e2e::WaitForPicture(display_, run_, want, &why)) << why;
        if (!line.empty()) {
          EXPECT_TRUE(e2e::WaitUntil([&] { return !Lines().empty(); }, e2e::kTimeout))
              << "no line" << run_.Output();
        }
        break;
      }
      case Run::kCaptureFails:
        ASSERT_NO_FATAL_FAILURE(HoldS(true));
        EXPECT_TRUE(e2e::WaitUntil([&] { return !Lines().empty(); }, e2e::kTimeout))
            << "no line" << run_.Output();
        // Captures go on failing with S held, frame after frame, and say nothing more.
        ASSERT_NO_FATAL_FAILURE(ExpectFrameOfSize(640, 480));
        ASSERT_NO_FATAL_FAILURE(ExpectFrameOfSize(800, 600));
        ASSERT_NO_FATAL_FAILURE(HoldS(false));
        break;
      case Run::kCaptureWrites:
        ASSERT_NO_FATAL_FAILURE(HoldS(true));
        EXPECT_TRUE(e2e::WaitUntil([&] { return s.captured(&why); }, e2e::kTimeout))
            << why << run_.Output();
        ASSERT_NO_FATAL_FAILURE(HoldS(false));
        ASSERT_NO_FATAL_FAILURE(ExpectFrameOfSize(800, 600));
        break;
      case Run::kNoWindow:
        break;
    }
    StopRewriting();
    ASSERT_TRUE(e2e::EndWithEscape(&run_, &why)) << why;
  }
  std::vector<std::string> lines = Lines();
  if (line.empty()) {
    EXPECT_EQ(lines, std::vector<std::string>{});
  } else {
    ASSERT_EQ(lines.size(), 1u) << run_.Output();
    EXPECT_TRUE(MatchesLine(line, lines[0])) << lines[0] << "\ninstead of\n" << line;
  }
  EXPECT_EQ(row.disk(&s), "");
}

INSTANTIATE_TEST_SUITE_P(Hostile, SurroundingsTest, ::testing::ValuesIn(RowRuns()),
                         [](const ::testing::TestParamInfo<RowRun>& info) {
                           return info.param.build.name + "_" + info.param.program->name + "_" +
                                  info.param.row->name;
                         });

// ---------------------------------------------------------------------------------------------
// --help and --version with their output on a full device or closed: exit code 1 and the line
// "NAME: write error: REASON", as coreutils answer; nothing written anywhere.

struct AnswerCase {
  const char* name;
  const char* redirect;  // of standard output, in sh
  const char* reason;
};

const AnswerCase kAnswerCases[] = {
    {"FullDevice", ">/dev/full", "No space left on device"},
    {"ClosedOutput", ">&-", "Bad file descriptor"},
};

struct AnswerRun {
  const AnswerCase* answer;
  Build build;  // of glyph_demo, whose folder holds the other programs' builds too
};

std::vector<AnswerRun> AnswerRuns() {
  std::vector<AnswerRun> runs;
  for (const AnswerCase& answer : kAnswerCases) {
    for (const Build& build : e2e::ProgramBuilds(e2e::kGlyphDemo.name)) {
      runs.push_back({&answer, build});
    }
  }
  return runs;
}

class AnswerTest : public ::testing::TestWithParam<AnswerRun> {};

TEST_P(AnswerTest, HelpAndVersionThatCannotBeWrittenEndWithOne) {
  const AnswerRun& r = GetParam();
  std::vector<std::string> names = {"pixelops-convert"};
  for (const ProgramInfo* program : e2e::kPrograms) names.push_back(program->name);
  std::string dir = e2e::MakeTempDir("answers");
  ASSERT_FALSE(dir.empty());
  for (const std::string& name : names) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(name + " " + option);
      Build build = r.build;
      std::filesystem::path program(build.program);
      build.program = (program.parent_path() / name).string() + program.extension().string();
      std::vector<std::string> argv = {"sh", "-c", std::string("exec \"$@\" ") + r.answer->redirect,
                                       "sh"};
      for (const std::string& part : e2e::CommandOf(build, {option})) argv.push_back(part);
      e2e::Process process;
      std::string why;
      ASSERT_TRUE(process.Start(argv, dir, build.env, &why)) << why;
      ASSERT_TRUE(process.WaitForExit(e2e::kTimeout)) << "still running";
      EXPECT_EQ(process.exitCode(), 1);
      EXPECT_EQ(e2e::LinesOf(process.StderrPath()),
                std::vector<std::string>{name + ": write error: " + r.answer->reason});
      EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"stderr.txt", "stdout.txt"}));
      EXPECT_EQ(ReadFileText(process.StdoutPath()), "");
    }
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Hostile, AnswerTest, ::testing::ValuesIn(AnswerRuns()),
                         [](const ::testing::TestParamInfo<AnswerRun>& info) {
                           return info.param.build.name + "_" + info.param.answer->name;
                         });

// ---------------------------------------------------------------------------------------------
// pixelops-convert under a file-size limit of 0 and one below its output: exit code 1 and the
// writer's line, nothing written, as for a full disk.

TEST(FileSizeLimit, ConvertSaysWhyAndWritesNothing) {
  Build build = e2e::NativeBuild("pixelops-convert");
  std::string dir = e2e::MakeTempDir("convert");
  ASSERT_FALSE(dir.empty());
  std::string work = dir + "/work";
  ASSERT_TRUE(std::filesystem::create_directory(work));
  std::vector<uint8_t> in = e2e::MakeBmpFile(kImageWidth, kImageHeight, {});
  ASSERT_TRUE(WriteWholeFile(work + "/in.bmp", Bytes(in.begin(), in.end())));
  for (int blocks : {0, 8}) {
    SCOPED_TRACE(std::to_string(blocks) + " kB");
    std::vector<std::string> argv = {"bash", "-c", FileSizeLimitScript(blocks), "sh"};
    for (const std::string& part : e2e::CommandOf(build, {"in.bmp", "out.bmp"})) {
      argv.push_back(part);
    }
    e2e::Process process;
    std::string why;
    ASSERT_TRUE(process.Start(argv, dir, build.env, &why)) << why;
    ASSERT_TRUE(process.WaitForExit(e2e::kTimeout)) << "still running";
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(e2e::LinesOf(process.StderrPath()),
              std::vector<std::string>{"pixelops-convert: cannot write 'out.bmp': File too large"});
    EXPECT_EQ(ListDir(work), std::vector<std::string>{"in.bmp"});
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// The X server killed while a program starts, at a spread of moments from its start on, and
// while it draws its frames: the program ends with exit code 1 and one line, never with a
// signal, within moments; and leaves nothing in its working directory. Each kill is of an Xvfb
// of the test's own, in a mount and network namespace of the test's own, with a /tmp/.X11-unix,
// abstract sockets and compiled keyboard maps no other test sees: a display number freed by a
// kill is taken by no other test's server, so the program never reaches another display once its
// own is gone.

class ServerKillTest : public ::testing::TestWithParam<const ProgramInfo*> {
 protected:
  void SetUp() override {
    std::string why;
    if (!EnterPrivateMountNamespace(&why)) {
      GTEST_SKIP() << "this test needs a mount namespace of its own: " << why;
    }
    if (unshare(CLONE_NEWNET) != 0) {
      GTEST_SKIP() << "this test needs a network namespace of its own: " << std::strerror(errno);
    }
    // Display numbers here are this test's own: so are the sockets that bear them, and the
    // keyboard maps each server compiles into a file named after its display. A /tmp that no X
    // server has used since boot (and no systemd-tmpfiles made ready) has no sockets' folder
    // yet: it is made as the first server would make it.
    if (mkdir("/tmp/.X11-unix", 01777) == 0) chmod("/tmp/.X11-unix", 01777);
    ASSERT_TRUE(MountSmallTmpfs("/tmp/.X11-unix", 1 << 20, &why)) << why;
    ASSERT_TRUE(MountSmallTmpfs("/var/lib/xkb", 4 << 20, &why)) << why;
    chmod("/tmp/.X11-unix", 01777);
    dir_ = e2e::MakeTempDir("serverkill");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    if (!dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_);
  }

  // Starts an Xvfb of this test's own; its display's name, or "" when it cannot be started.
  std::string StartServer(e2e::Process* server) {
    std::string file = dir_ + "/display";
    std::filesystem::remove(file);
    if (!server->Start(
            {"sh", "-c", "exec Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>\"$0\"",
             file},
            dir_)) {
      return "";
    }
    std::string number;
    e2e::WaitUntil(
        [&] {
          number = ReadFileText(file);
          return !number.empty() && number.back() == '\n';
        },
        e2e::kTimeout);
    if (number.empty() || number.back() != '\n') return "";
    number.pop_back();
    return ":" + number;
  }

  std::string dir_;
};

TEST_P(ServerKillTest, ExitCodeOneAndOneLineAtEveryMoment) {
  const ProgramInfo& program = *GetParam();
  Build build = e2e::NativeBuild(program.name);
  const std::string kLost = "the connection to the X display '";
  const std::string kNoWindow = "cannot open a window: ";
  // Milliseconds after the program's start; -1: once it has drawn frames.
  std::vector<int> moments;
  for (int run = 0; run < 2; ++run) {
    for (int ms = 0; ms <= 440; ms += 40) moments.push_back(ms);
    moments.push_back(-1);
  }
  int kills = 0;
  for (int ms : moments) {
    SCOPED_TRACE("killed at " + (ms < 0 ? std::string("a frame") : std::to_string(ms) + " ms"));
    std::string work = dir_ + "/" + std::to_string(kills++);
    ASSERT_TRUE(std::filesystem::create_directory(work));
    if (program.image) {
      ASSERT_TRUE(WriteWholeFile(work + "/" + program.image,
                                 e2e::MakeImageFileFor(program, kImageWidth, kImageHeight)));
    }
    e2e::Process server;
    std::string display = StartServer(&server);
    ASSERT_FALSE(display.empty()) << "cannot start Xvfb: " << ReadFileText(dir_ + "/stderr.txt");
    std::string counts = work + "/frames";
    std::vector<std::string> env = {"DISPLAY=" + display};
    if (ms < 0) {
      for (const std::string& entry : e2e::FrameCounterEnv(counts)) env.push_back(entry);
    }
    e2e::Process process;
    std::string why;
    ASSERT_TRUE(process.Start(e2e::CommandOf(build), work, e2e::EnvOf(build, env), &why)) << why;
    if (ms < 0) {
      EXPECT_TRUE(e2e::WaitUntil([&] { return e2e::FramesShown(counts) > 2; }, e2e::kStartTimeout))
          << "no frames";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    server.Kill();
    ASSERT_TRUE(process.WaitForExit(e2e::kTimeout)) << "still running after the server's end";
    EXPECT_EQ(process.exitCode(), 1);
    // The GL library may say why it gave up before the program does (Mesa 25's "glx: failed
    // to create drisw screen" when the server goes during start-up): lines of its own may come
    // first, but the program's line comes once, and last.
    std::vector<std::string> lines = e2e::LinesOf(process.StderrPath());
    ASSERT_FALSE(lines.empty());
    const std::string ours = std::string(program.name) + ": ";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.rfind(ours, 0) == 0; }),
              1)
        << ::testing::PrintToString(lines);
    const std::string& last = lines.back();
    std::string said = last.substr(std::min(last.size(), ours.size()));
    EXPECT_TRUE(last.rfind(ours, 0) == 0 &&
                (said == kLost + display + "' was lost" || said.rfind(kNoWindow, 0) == 0))
        << ::testing::PrintToString(lines);
    std::vector<std::string> left = {"stderr.txt", "stdout.txt"};
    if (program.image) left.push_back(program.image);
    if (ms < 0) left.push_back("frames");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(ListDir(work), left);
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, ServerKillTest, ::testing::ValuesIn(e2e::kPrograms),
                         e2e::ProgramName);

}  // namespace
