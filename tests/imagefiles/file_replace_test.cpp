// SPDX-License-Identifier: Zlib
// How the writers put files on disk: whole-file replacement; outputs that are refused (devices,
// pipes, directories, files the caller may not write); long names; temporary files left by
// killed writers or held by live ones; and failures (full disk, read-only file system) that must
// leave the previous file whole and return 0, with errno saying why. The Windows build runs the
// same cases on its own kinds of file (the read-only attribute, named pipes, share modes), and
// cases of its own: names in UTF-8 and in the code page, a target another program holds open.
// What only POSIX systems have (links, modes, fork, mount namespaces) is skipped there, saying so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "file_io.h"
#include "imagefiles.h"
#include "test_support.h"

namespace {

#ifdef _WIN32

const char kPosixOnly[] = "POSIX only: ";

// The names in a folder as the system holds them, sorted.
std::vector<std::wstring> ListWide(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

// Removes a file by its wide name: the ANSI calls take no path past MAX_PATH under Wine.
bool RemoveFile(const std::string& path) { return DeleteFileW(Widen(path, CP_ACP).c_str()) != 0; }

#endif

// Makes a folder only its owner may use.
int MakeFolder(const std::string& path) {
#ifdef _WIN32
  return CreateDirectoryA(path.c_str(), nullptr) ? 0 : -1;
#else
  return mkdir(path.c_str(), 0700);
#endif
}

// Each test runs for both writers, on a 64 x 64 picture.
class FileReplaceTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  // Writes the picture to `path`; error_ gets errno as the writer left it.
  int Write(const std::string& path) {
    pixels_ = MakePicture(64, 64);
    errno = 0;
    int result = GetParam().write(path.c_str(), 64, 64, pixels_.data());
    error_ = errno;
    return result;
  }
  size_t FileBytes() const { return ::FileBytes(GetParam(), 64, 64); }
  // True when pixels_ holds the picture converted to blue, green, red throughout.
  bool PixelsConverted() const {
    Bytes expected = MakePicture(64, 64);
    SwapRedBlue(expected.data(), expected.size(), 3);
    return pixels_ == expected;
  }
  ScratchDir dir_;
  Bytes pixels_;
  int error_ = 0;
};

TEST_P(FileReplaceTest, ReplacesWholeFileKeepingModeAndLeavesNoTemporaryFile) {
  std::string path = dir_.Path("out");
  ASSERT_TRUE(WriteWholeFile(path, Bytes(5000, 'o')));
#ifndef _WIN32
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
#endif
  ASSERT_EQ(Write(path), 1);
  EXPECT_EQ(ReadWholeFile(path).size(), FileBytes());
#ifndef _WIN32  // Windows files have no mode
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"out"});
}

#ifdef _WIN32

TEST_P(FileReplaceTest, NewFileGetsPermissionsFromUmask) {
  GTEST_SKIP() << kPosixOnly << "the umask";
}

TEST_P(FileReplaceTest, WritesThroughSymbolicLinkAndKeepsTheLink) {
  GTEST_SKIP() << kPosixOnly << "symbolic links";
}

#else

TEST_P(FileReplaceTest, NewFileGetsPermissionsFromUmask) {
  mode_t old = umask(027);
  int result = Write(dir_.Path("new"));
  umask(old);
  ASSERT_EQ(result, 1);
  struct stat st;
  ASSERT_EQ(stat(dir_.Path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_P(FileReplaceTest, WritesThroughSymbolicLinkAndKeepsTheLink) {
  ASSERT_TRUE(WriteWholeFile(dir_.Path("real"), Bytes(10, 'o')));
  ASSERT_EQ(symlink("real", dir_.Path("link").c_str()), 0);
  ASSERT_EQ(Write(dir_.Path("link")), 1);
  struct stat st;
  ASSERT_EQ(lstat(dir_.Path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadWholeFile(dir_.Path("real")).size(), FileBytes());
}

#endif

// Runs `write` in a thread of its own and fails the test when the call still waits after five
// seconds; `unblock` then makes it return.
int WriteWithoutWaiting(const std::function<int()>& write, const std::function<void()>& unblock,
                        const std::string& path) {
  return CallWithoutWaiting(write, unblock, "the writer waited on " + path);
}

#ifdef _WIN32

// Only disk files are written: a device, a named pipe with its server waiting and a directory
// are refused at once, left as they were, and the block is not touched.
TEST_P(FileReplaceTest, NonRegularOutputsAreRefusedAtOnce) {
  std::string pipeName = "\\\\.\\pipe\\imagefiles-test-" + std::to_string(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096,
                                   4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  std::string folder = dir_.Path("folder");
  ASSERT_EQ(MakeFolder(folder), 0);
  const struct {
    const char* what;
    std::string path;
    int error;
  } kOutputs[] = {
      {"the NUL device", "NUL", EINVAL},
      {"a named pipe", pipeName, EINVAL},
      {"a directory", folder, EISDIR},
  };
  for (const auto& odd : kOutputs) {
    SCOPED_TRACE(odd.what);
    Bytes before = MakePicture(64, 64);
    int result = WriteWithoutWaiting([&] { return Write(odd.path); },
                                     [&] { DisconnectNamedPipe(server); }, odd.path);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error_, odd.error) << std::strerror(error_);
    EXPECT_TRUE(pixels_ == before) << "nothing was written, so nothing was converted";
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"folder"}) << "a file was left";
  }
  DWORD waiting = 0;
  PeekNamedPipe(server, nullptr, 0, nullptr, &waiting, nullptr);
  EXPECT_EQ(waiting, 0u) << "bytes reached the pipe";
  CloseHandle(server);
  EXPECT_TRUE(IsKind(folder, S_IFDIR));
}

#else

// What an odd output is made of, what must be true of it after the write was refused, and the
// errno the refusal leaves.
struct OddOutput {
  const char* what;
  std::function<bool(const std::string& path)> make;
  std::function<bool(const std::string& path)> unchanged;
  int error;
};

// Only regular files are written: a device, a pipe with or without a reader, a directory and a
// socket are refused at once, left as they were, and the block is not touched.
TEST_P(FileReplaceTest, NonRegularOutputsAreRefusedAtOnce) {
  int reader = -1;
  const OddOutput kOutputs[] = {
      {"a link to /dev/full",
       [](const std::string& p) { return symlink("/dev/full", p.c_str()) == 0; },
       [](const std::string& p) { return IsKind(p, S_IFLNK, false) && IsKind(p, S_IFCHR, true); },
       EINVAL},
      {"a pipe with no reader", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; },
       [](const std::string& p) { return IsKind(p, S_IFIFO, false); }, EINVAL},
      {"a pipe with a reader",
       [&](const std::string& p) {
         reader = mkfifo(p.c_str(), 0600) == 0 ? open(p.c_str(), O_RDONLY | O_NONBLOCK) : -1;
         return reader >= 0;
       },
       [&](const std::string& p) {
         char byte;
         bool empty = read(reader, &byte, 1) <= 0;
         close(reader);
         return empty && IsKind(p, S_IFIFO, false);
       },
       EINVAL},
      {"a directory", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; },
       [](const std::string& p) { return IsKind(p, S_IFDIR, false) && rmdir(p.c_str()) == 0; },
       EISDIR},
      {"a socket", MakeSocket, [](const std::string& p) { return IsKind(p, S_IFSOCK, false); },
       EINVAL},
  };
  for (const OddOutput& odd : kOutputs) {
    SCOPED_TRACE(odd.what);
    std::string path = dir_.Path("out");
    ASSERT_TRUE(odd.make(path));
    Bytes before = MakePicture(64, 64);
    int result = WriteWithoutWaiting([&] { return Write(path); },
                                     [&] {
                                       int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
                                       if (fd >= 0) close(fd);
                                     },
                                     path);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error_, odd.error) << std::strerror(error_);
    EXPECT_TRUE(pixels_ == before) << "nothing was written, so nothing was converted";
    EXPECT_TRUE(odd.unchanged(path));
    for (const std::string& name : dir_.List()) EXPECT_EQ(name, "out") << "a file was left";
    unlink(path.c_str());
  }
}

#endif

// The refusals that no system call makes say why in errno too, and change nothing: a temporary
// name taken by a directory or a link, a missing folder, a size the format cannot hold.
TEST_P(FileReplaceTest, RefusalsSetErrno) {
  std::string path = dir_.Path("out");
  ASSERT_EQ(MakeFolder(path + ".tmp"), 0);
  EXPECT_EQ(Write(path), 0);
  EXPECT_EQ(error_, EEXIST) << std::strerror(error_);
  EXPECT_TRUE(IsKind(path + ".tmp", S_IFDIR, false));
  ASSERT_EQ(rmdir((path + ".tmp").c_str()), 0);
#ifndef _WIN32
  ASSERT_EQ(symlink("elsewhere", (path + ".tmp").c_str()), 0);
  EXPECT_EQ(Write(path), 0);
  EXPECT_EQ(error_, EEXIST) << std::strerror(error_);
  ASSERT_EQ(unlink((path + ".tmp").c_str()), 0);
#endif
  EXPECT_EQ(dir_.List(), std::vector<std::string>{});

  EXPECT_EQ(Write(dir_.Path("no/such/folder/out")), 0);
  EXPECT_EQ(error_, ENOENT) << std::strerror(error_);

  unsigned char pixel[3] = {1, 2, 3};
  errno = 0;
  EXPECT_EQ(GetParam().write(path.c_str(), -1, 1, pixel), 0);
  EXPECT_EQ(errno, EINVAL) << std::strerror(errno);
  if (std::string(GetParam().name) == "bmp") {
    // Rows of 120,000 bytes, 40,000 of them: more than the 32-bit sizes of the file can hold.
    // Refused before any pixel is read.
    errno = 0;
    EXPECT_EQ(WriteBmp(path.c_str(), 40000, 40000, pixel), 0);
    EXPECT_EQ(errno, EFBIG) << std::strerror(errno);
  }
  EXPECT_EQ(dir_.List(), std::vector<std::string>{});
}

#ifdef _WIN32

// An existing file with the read-only attribute is left as it is, attribute and all, although
// its folder would let a new file replace it: the attribute refuses writes to everyone.
TEST_P(FileReplaceTest, ReadOnlyFileIsLeftAlone) {
  std::string path = dir_.Path("out");
  Bytes previous(3000, 'p');
  ASSERT_TRUE(WriteWholeFile(path, previous));
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  Bytes before = MakePicture(64, 64);
  EXPECT_EQ(Write(path), 0);
  EXPECT_EQ(error_, EACCES) << std::strerror(error_);
  EXPECT_EQ(ReadWholeFile(path), previous);
  EXPECT_TRUE(pixels_ == before) << "nothing was written, so nothing was converted";
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"out"});
  EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
}

TEST_P(FileReplaceTest, LinkIntoReadOnlyFolderChangesNothing) {
  GTEST_SKIP() << kPosixOnly << "symbolic links and folder permissions";
}

// Names up to the longest that Windows takes, 255 characters, get their file whole, new or over
// an earlier one, and leave no temporary file: the temporary name is never longer than that.
TEST_P(FileReplaceTest, LongestNamesAreWritten) {
  for (size_t length : {size_t{244}, size_t{250}, size_t{255}}) {
    SCOPED_TRACE(length);
    std::string name(length, 'n');
    for (int write = 0; write < 2; ++write) {
      ASSERT_EQ(Write(dir_.Path(name)), 1) << std::strerror(error_);
      EXPECT_EQ(ReadWholeFile(dir_.Path(name)).size(), FileBytes());
      EXPECT_EQ(dir_.List(), std::vector<std::string>{name});
    }
    EXPECT_TRUE(RemoveFile(dir_.Path(name)));
  }
}

TEST_P(FileReplaceTest, LinksAreFollowedHoweverLongThePathToThem) {
  GTEST_SKIP() << kPosixOnly << "symbolic links and paths past PATH_MAX";
}

#else

// Runs `body` in a child process as an ordinary user (nobody) who owns `dir`, so that file
// permissions hold even when the tests run as root. The child's exit code is the number of
// failed checks; 77 means the user could not be taken.
int RunAsOrdinaryUser(const std::string& dir, const std::function<int()>& body) {
  return RunInChild([&] {
    if (geteuid() == 0 &&
        (chown(dir.c_str(), 65534, 65534) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      return 77;
    }
    return body();
  });
}

// An existing file that the caller may not write is left as it is, as an open for writing
// would have left it, although its folder would let a new file replace it.
TEST_P(FileReplaceTest, ReadOnlyFileIsLeftAlone) {
  std::string path = dir_.Path("out");
  Bytes previous(3000, 'p');
  int failures = RunAsOrdinaryUser(dir_.path, [&] {
    if (!WriteWholeFile(path, previous) || chmod(path.c_str(), 0444) != 0) return 90;
    Bytes before = MakePicture(64, 64);
    int failed = Write(path) != 0;
    failed += error_ != EACCES;
    failed += ReadWholeFile(path) != previous;
    failed += pixels_ != before;
    failed += dir_.List() != std::vector<std::string>{"out"};
    struct stat st;
    failed += stat(path.c_str(), &st) != 0 || (st.st_mode & 07777) != 0444;
    return failed;
  });
  if (failures == 77) GTEST_SKIP() << "cannot become an ordinary user";
  EXPECT_EQ(failures, 0);
}

// A link into a folder that the caller may not write: no replacement can be made beside the
// file it names, so the write gives 0 and changes nothing, neither the file nor the link.
TEST_P(FileReplaceTest, LinkIntoReadOnlyFolderChangesNothing) {
  std::string folder = dir_.Path("folder");
  std::string real = folder + "/real";
  std::string link = dir_.Path("out");
  Bytes previous(3000, 'p');
  int failures = RunAsOrdinaryUser(dir_.path, [&] {
    if (mkdir(folder.c_str(), 0700) != 0 || !WriteWholeFile(real, previous) ||
        chmod(folder.c_str(), 0555) != 0 || symlink("folder/real", link.c_str()) != 0) {
      return 90;
    }
    int failed = Write(link) != 0;
    failed += error_ != EACCES;
    failed += ReadWholeFile(real) != previous;
    failed += !IsKind(link, S_IFLNK, false);
    ScratchDir listing;
    listing.path = folder;
    failed += listing.List() != std::vector<std::string>{"real"};
    listing.path.clear();
    failed += dir_.List().size() != 2;
    chmod(folder.c_str(), 0700);
    return failed;
  });
  unlink(real.c_str());
  rmdir(folder.c_str());
  if (failures == 77) GTEST_SKIP() << "cannot become an ordinary user";
  EXPECT_EQ(failures, 0);
}

// Names up to the longest the file system takes get their file whole, directly or through a
// link, and leave no temporary file: the temporary name is never longer than that.
TEST_P(FileReplaceTest, LongestNamesAreWritten) {
  long nameMax = pathconf(dir_.path.c_str(), _PC_NAME_MAX);
  ASSERT_GE(nameMax, 250);
  for (size_t length : {size_t{244}, size_t{250}, static_cast<size_t>(nameMax)}) {
    SCOPED_TRACE(length);
    std::string name(length, 'n');
    ASSERT_EQ(Write(dir_.Path(name)), 1);
    EXPECT_EQ(ReadWholeFile(dir_.Path(name)).size(), FileBytes());
    ASSERT_EQ(symlink(name.c_str(), dir_.Path("link").c_str()), 0);
    ASSERT_EQ(unlink(dir_.Path(name).c_str()), 0);
    ASSERT_TRUE(WriteWholeFile(dir_.Path(name), Bytes(10, 'o')));
    ASSERT_EQ(Write(dir_.Path("link")), 1);
    EXPECT_EQ(ReadWholeFile(dir_.Path(name)).size(), FileBytes());
    EXPECT_TRUE(IsKind(dir_.Path("link"), S_IFLNK, false));
    std::vector<std::string> expected = {"link", name};
    std::vector<std::string> listed = dir_.List();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    unlink(dir_.Path("link").c_str());
    unlink(dir_.Path(name).c_str());
  }
}

// A link is followed from the folder that holds it, however long the path to that folder: in a
// working directory deeper than PATH_MAX, a link, a chain of links and a link to a file not yet
// there get their file whole and stay links; a loop of links is refused (ELOOP) and left alone.
TEST_P(FileReplaceTest, LinksAreFollowedHoweverLongThePathToThem) {
  int start = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(start, 0);
  ASSERT_EQ(chdir(dir_.path.c_str()), 0);
  // 25 folders of 200-byte names, entered one at a time: some 5 KB, past PATH_MAX.
  const std::string kFolder(200, 'd');
  int depth = 0;
  for (; depth < 25; ++depth) {
    if (mkdir(kFolder.c_str(), 0700) != 0 || chdir(kFolder.c_str()) != 0) break;
  }
  EXPECT_EQ(depth, 25);
  char* cwd = getcwd(nullptr, 0);
  EXPECT_TRUE(cwd == nullptr || std::strlen(cwd) > PATH_MAX) << "not past PATH_MAX: " << cwd;
  free(cwd);
  EXPECT_EQ(mkdir("folder", 0700), 0);
  EXPECT_TRUE(WriteWholeFile("folder/picture", Bytes(10, 'o')));
  EXPECT_EQ(symlink("folder/picture", "link"), 0);
  EXPECT_EQ(symlink("link", "chain"), 0);
  EXPECT_EQ(symlink("folder/new", "ahead"), 0);
  EXPECT_EQ(symlink("loop", "loop"), 0);
  for (const char* link : {"link", "chain"}) {
    SCOPED_TRACE(link);
    ASSERT_TRUE(WriteWholeFile("folder/picture", Bytes(10, 'o')));
    EXPECT_EQ(Write(link), 1) << std::strerror(error_);
    EXPECT_EQ(ReadWholeFile("folder/picture").size(), FileBytes());
  }
  EXPECT_EQ(Write("ahead"), 1) << std::strerror(error_);
  EXPECT_EQ(ReadWholeFile("folder/new").size(), FileBytes());
  EXPECT_EQ(Write("loop"), 0);
  EXPECT_EQ(error_, ELOOP);
  for (const char* link : {"link", "chain", "ahead", "loop"}) {
    EXPECT_TRUE(IsKind(link, S_IFLNK, false)) << link;
  }
  EXPECT_EQ(ListDir("."), (std::vector<std::string>{"ahead", "chain", "folder", "link", "loop"}));
  EXPECT_EQ(ListDir("folder"), (std::vector<std::string>{"new", "picture"}));
  for (const char* name : {"link", "chain", "ahead", "loop", "folder/picture", "folder/new"}) {
    unlink(name);
  }
  rmdir("folder");
  for (; depth > 0; --depth) {
    if (chdir("..") != 0 || rmdir(kFolder.c_str()) != 0) break;
  }
  EXPECT_EQ(fchdir(start), 0);
  close(start);
}

#endif

// A name one character past the longest the file system takes is refused with ENAMETOOLONG, and
// nothing is left beside it.
TEST_P(FileReplaceTest, NamePastTheLimitIsRefused) {
#ifdef _WIN32
  const size_t nameMax = 255;
#else
  const size_t nameMax = static_cast<size_t>(pathconf(dir_.path.c_str(), _PC_NAME_MAX));
#endif
  EXPECT_EQ(Write(dir_.Path(std::string(nameMax + 1, 'n'))), 0);
  EXPECT_EQ(error_, ENAMETOOLONG) << std::strerror(error_);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{});
}

// The temporary file of a writer at work, open and locked (an advisory lock on POSIX systems,
// an open with no sharing on Windows), makes another write give 0 with EBUSY and is left as it
// is, the target too. Once that writer lets go of it, it is a file left behind, which the next
// write removes.
TEST_P(FileReplaceTest, TemporaryFileOfAWriterAtWorkIsLeftAlone) {
  std::string path = dir_.Path("out");
  std::string temp = path + ".tmp";
  Bytes previous(3000, 'p');
  Bytes theirs = MakeTemporaryFileBytes(2000);
  ASSERT_TRUE(WriteWholeFile(path, previous));
  ASSERT_TRUE(WriteWholeFile(temp, theirs));
#ifdef _WIN32
  HANDLE held = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
#else
  int held = open(temp.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
#endif
  Bytes before = MakePicture(64, 64);
  EXPECT_EQ(Write(path), 0);
  EXPECT_EQ(error_, EBUSY) << std::strerror(error_);
  EXPECT_TRUE(pixels_ == before) << "nothing was written, so nothing was converted";
#ifdef _WIN32
  CloseHandle(held);
#else
  close(held);
#endif
  EXPECT_EQ(ReadWholeFile(path), previous);
  EXPECT_EQ(ReadWholeFile(temp), theirs);
  ASSERT_EQ(Write(path), 1) << std::strerror(error_);
  EXPECT_EQ(ReadWholeFile(path).size(), FileBytes());
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"out"});
}

// What a writer killed at work leaves, unlocked: a file cut short, whose first bytes are the
// mark's (read since, which leaves them as they are), a whole file killed before the rename,
// whose last access time is the mark, and on Windows an empty file; the next write removes it
// and goes through.
TEST_P(FileReplaceTest, TemporaryFilesLeftBehindAreRemoved) {
  std::string path = dir_.Path("out");
  std::string temp = path + ".tmp";
  const struct {
    const char* what;
    std::function<bool()> make;
  } kLeftovers[] = {
      {"cut short",
       [&] {
         return WriteWholeFile(temp, MakeTemporaryFileBytes(2000)) && ReadWholeFile(temp).size();
       }},
      {"whole before the rename",
       [&] {
         return Write(path) == 1 && WriteWholeFile(temp, ReadWholeFile(path)) &&
                SetTemporaryFileTime(temp);
       }},
#ifdef _WIN32
      // Between the creation and the marks, which are two steps here.
      {"empty", [&] { return WriteWholeFile(temp, Bytes()); }},
#endif
  };
  for (const auto& leftover : kLeftovers) {
    SCOPED_TRACE(leftover.what);
    ASSERT_TRUE(leftover.make());
    ASSERT_TRUE(WriteWholeFile(path, Bytes(3000, 'p')));
    ASSERT_EQ(Write(path), 1) << std::strerror(error_);
    EXPECT_EQ(ReadWholeFile(path).size(), FileBytes());
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"out"});
  }
}

// A file at the temporary name that no writer made (a user's own out.tmp, an empty one but on
// Windows, a copy of an earlier output that kept its times) is left as it is: the write gives 0
// with EEXIST before anything is written, and the target stays as it was. Once the file has gone,
// the write goes through.
TEST_P(FileReplaceTest, UsersFileAtTheTemporaryNameIsLeftAlone) {
  std::string path = dir_.Path("out");
  std::string temp = path + ".tmp";
  // Each makes the file and gives what it holds, without reading it afterwards: a read may set
  // its last access time.
  const struct {
    const char* what;
    std::function<bool(Bytes* theirs)> make;
  } kFiles[] = {
      {"notes",
       [&](Bytes* theirs) {
         *theirs = {'m', 'y', ' ', 'n', 'o', 't', 'e', 's'};
         return WriteWholeFile(temp, *theirs);
       }},
#ifndef _WIN32  // where it is what a writer killed at its first step leaves (below)
      {"an empty file", [&](Bytes* theirs) { return WriteWholeFile(temp, *theirs); }},
#endif
      {"a copy of an output with its times",
       [&](Bytes* theirs) {
         FileTimes times;
         if (Write(path) != 1 || !GetFileTimes(path, &times)) return false;
         *theirs = ReadWholeFile(path);
         return WriteWholeFile(temp, *theirs) && SetFileTimes(temp, times);
       }},
  };
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file.what);
    Bytes previous(3000, 'p');
    Bytes theirs;
    ASSERT_TRUE(file.make(&theirs));
    ASSERT_TRUE(WriteWholeFile(path, previous));
    Bytes before = MakePicture(64, 64);
    EXPECT_EQ(Write(path), 0);
    EXPECT_EQ(error_, EEXIST) << std::strerror(error_);
    EXPECT_TRUE(pixels_ == before) << "nothing was written, so nothing was converted";
    EXPECT_EQ(ReadWholeFile(temp), theirs);
    EXPECT_EQ(ReadWholeFile(path), previous);
    EXPECT_EQ(dir_.List(), (std::vector<std::string>{"out", "out.tmp"}));
    ASSERT_EQ(std::remove(temp.c_str()), 0);
    EXPECT_EQ(Write(path), 1) << std::strerror(error_);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"out"});
  }
}

#ifdef _WIN32

TEST_P(FileReplaceTest, TemporaryFileOfAKilledWriterIsRemoved) {
  GTEST_SKIP() << kPosixOnly << "a file-size limit that kills the writer (SIGXFSZ); "
               << "TemporaryFileOfAWriterAtWorkIsLeftAlone covers a file left behind";
}

#else

// A writer killed by the file-size limit's signal at its first write (the marks' bytes) leaves
// nothing, on Linux, where the file has no name yet; one killed in the middle of its write
// leaves its temporary file, cut short. Either way the next write goes through and leaves only
// the target.
TEST_P(FileReplaceTest, TemporaryFileOfAKilledWriterIsRemoved) {
  std::string path = dir_.Path("out");
  const struct {
    const char* what;
    rlim_t limit;
    std::vector<std::string> left;
  } kKills[] = {
#ifdef __linux__
      {"at its first write", 0, {"out"}},
#endif
      {"in the middle", 1000, {"out", "out.tmp"}},
  };
  for (const auto& kill : kKills) {
    SCOPED_TRACE(kill.what);
    Bytes previous(3000, 'p');
    ASSERT_TRUE(WriteWholeFile(path, previous));
    pid_t child = fork();
    if (child == 0) {
      const rlimit kNoCore = {0, 0};
      const rlimit kFileLimit = {kill.limit, kill.limit};
      signal(SIGXFSZ, SIG_DFL);
      setrlimit(RLIMIT_CORE, &kNoCore);
      setrlimit(RLIMIT_FSIZE, &kFileLimit);
      Write(path);
      _exit(1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    ASSERT_EQ(dir_.List(), kill.left);
    if (kill.left.size() > 1) {
      EXPECT_EQ(ReadWholeFile(path + ".tmp").size(), kill.limit);
    }
    EXPECT_EQ(ReadWholeFile(path), previous);
    ASSERT_EQ(Write(path), 1) << std::strerror(error_);
    EXPECT_EQ(ReadWholeFile(path).size(), FileBytes());
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"out"});
  }
}

#endif

#ifdef _WIN32

TEST_P(FileReplaceTest, KilledWritersLeaveAtMostOneTemporaryFile) {
  GTEST_SKIP() << kPosixOnly << "fork and SIGKILL; TemporaryFileOfAWriterAtWorkIsLeftAlone "
               << "covers a file left behind";
}

TEST_P(FileReplaceTest, ConcurrentWritersNeverTakeEachOthersFile) {
  GTEST_SKIP() << kPosixOnly << "fork; TemporaryFileOfAWriterAtWorkIsLeftAlone covers the "
               << "share mode that keeps writers apart";
}

TEST_P(FileReplaceTest, FullDiskKeepsPreviousFile) {
  GTEST_SKIP() << kPosixOnly << "a small tmpfs in a mount namespace";
}

TEST_P(FileReplaceTest, ReadOnlyFileSystemGivesZero) {
  GTEST_SKIP() << kPosixOnly << "a read-only tmpfs in a mount namespace";
}

TEST(LargeWriteTest, DiskFullInTheMiddleOfAPieceKeepsPreviousFile) {
  GTEST_SKIP() << kPosixOnly << "small tmpfs mounts in a mount namespace";
}

// Reads `path` with the format's reader and the decoder; true when both give the picture.
bool ReadsAsThePicture(const FormatCase& format, const std::string& path) {
  ReadBack back;
  DecodedImage image = {0, 0, nullptr};
  int status = DecodeImage(path.c_str(), 0, &image);
  Block decoded(image.pixels);
  Bytes picture = MakePicture(64, 64);
  return format.read(path, &back) && back.pixels == BlockOf(format, picture, 64, 64) &&
         status == kDecodeOk && Bytes(image.pixels, image.pixels + picture.size()) == picture;
}

// Paths in UTF-8 name the files by those characters, in a folder named so too: written whole,
// new and over an earlier file, read back, listed by the system under those names, and no
// temporary file left.
TEST_P(FileReplaceTest, Utf8NamesAreTheFilesNames) {
  // "dossier-ete" with acute accents; two CJK characters, a u with diaeresis, the format.
  const std::string kFolder = "dossier-\xC3\xA9t\xC3\xA9";
  const std::string kName = "\xE7\x94\xBB\xE5\x83\x8F-\xC3\xBC-" + std::string(GetParam().name);
  std::string folder = dir_.Path(kFolder);
  std::wstring wideFolder = Widen(folder, CP_UTF8);
  ASSERT_TRUE(CreateDirectoryW(wideFolder.c_str(), nullptr));
  std::string path = folder + "/" + kName;
  for (int write = 0; write < 2; ++write) {
    ASSERT_EQ(Write(path), 1) << std::strerror(error_);
    EXPECT_EQ(ListWide(wideFolder), std::vector<std::wstring>{Widen(kName, CP_UTF8)});
    EXPECT_TRUE(ReadsAsThePicture(GetParam(), path));
  }
}

// A path that is not UTF-8 is read in the system's code page, as the C library and the ANSI calls
// read it: the file written is the one they name.
TEST_P(FileReplaceTest, CodePageNamesAreTheAnsiCallsNames) {
  if (GetACP() == CP_UTF8) GTEST_SKIP() << "the code page is UTF-8";
  // E9 is é in Windows-1252 and the other Latin code pages; alone it is no UTF-8.
  const std::string kName = "caf\xE9-" + std::string(GetParam().name);
  std::string path = dir_.Path(kName);
  ASSERT_EQ(Write(path), 1) << std::strerror(error_);
  EXPECT_EQ(ListWide(Widen(dir_.path, CP_ACP)), std::vector<std::wstring>{Widen(kName, CP_ACP)});
  EXPECT_EQ(ReadWholeFile(path).size(), FileBytes());
  EXPECT_TRUE(ReadsAsThePicture(GetParam(), path));
}

// A target another program has open, by what that program lets others do with it. One that lets
// others delete it, as the readers here open files, is replaced, and the program goes on reading
// the previous file whole, or, on a system that refuses to rename over a file that is open (Wine
// 8 does), the write gives 0 with EACCES. One that lets others write but not delete (the C
// library's fopen) cannot be renamed over: 0, the file as it was. One that lets others only read
// cannot be opened for writing at all: 0 with EBUSY before anything is written. No temporary file
// is left.
TEST_P(FileReplaceTest, TargetOpenElsewhereIsReplacedWholeOrNotAtAll) {
  const struct {
    const char* what;
    DWORD share;
    bool replaceable;
    int error;
  } kHolders[] = {
      {"sharing reading, writing and deletion",
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true, EACCES},
      {"sharing reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, false, EACCES},
      {"sharing reading", FILE_SHARE_READ, false, EBUSY},
  };
  std::string path = dir_.Path("out");
  for (const auto& holder : kHolders) {
    SCOPED_TRACE(holder.what);
    Bytes previous(3000, 'p');
    ASSERT_TRUE(WriteWholeFile(path, previous));
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, holder.share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    int result = Write(path);
    Bytes seen(previous.size() + 1);
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(held, seen.data(), static_cast<DWORD>(seen.size()), &got, nullptr));
    seen.resize(got);
    CloseHandle(held);
    EXPECT_TRUE(seen == previous) << "the holder read " << got << " bytes";
    if (result == 1) {
      EXPECT_TRUE(holder.replaceable);
      EXPECT_EQ(ReadWholeFile(path).size(), FileBytes());
    } else {
      EXPECT_EQ(error_, holder.error) << std::strerror(error_);
      EXPECT_EQ(ReadWholeFile(path), previous);
    }
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"out"});
  }
}

#else

// Whether `path` holds a whole file of `bytes` bytes from one of the writers.
bool IsWholeFile(const std::string& path, size_t bytes) {
  Bytes file = ReadWholeFile(path);
  return file.size() == bytes && (file[0] == 'B' || file[2] == 2);
}

// Writers killed at random moments leave at most one temporary file beside the target between
// them, the target is whole after every kill, and the next write leaves none.
TEST_P(FileReplaceTest, KilledWritersLeaveAtMostOneTemporaryFile) {
  std::string path = dir_.Path("out");
  // Large enough that most kills come in the middle of a write.
  const int kSize = 512;
  Bytes picture = MakePicture(kSize, kSize);
  auto write = [&] { return GetParam().write(path.c_str(), kSize, kSize, picture.data()); };
  std::mt19937 random(12345);
  for (int kill = 0; kill < 30; ++kill) {
    pid_t child = fork();
    if (child == 0) {
      for (;;) write();
    }
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
    ::kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::vector<std::string> names = dir_.List();
    EXPECT_LE(names.size(), 2u) << "after kill " << kill;
    if (FileExists(path)) {
      EXPECT_TRUE(IsWholeFile(path, ::FileBytes(GetParam(), kSize, kSize)))
          << "after kill " << kill;
    }
  }
  ASSERT_EQ(write(), 1);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"out"});
}

// Two processes writing the same target at once: the writer that finds the other's temporary
// file in use gives 0 and leaves it alone, so that the target is always one whole file.
TEST_P(FileReplaceTest, ConcurrentWritersNeverTakeEachOthersFile) {
  std::string path = dir_.Path("out");
  ASSERT_EQ(Write(path), 1);
  // Each side makes 500 writes, and goes on until it has written once: on a loaded machine one
  // may find the other's file in use 500 times running (for at most 10 seconds).
  auto enough = [](int tries, int written, std::chrono::steady_clock::time_point start) {
    return tries >= 500 &&
           (written > 0 || std::chrono::steady_clock::now() - start > std::chrono::seconds(10));
  };
  pid_t child = fork();
  if (child == 0) {
    int written = 0;
    auto start = std::chrono::steady_clock::now();
    for (int tries = 0; !enough(tries, written, start); ++tries) written += Write(path);
    _exit(written > 0 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int tries = 0, written = 0, whole = 0, busy = 0;
  auto start = std::chrono::steady_clock::now();
  for (; !enough(tries, written, start); ++tries) {
    int result = Write(path);
    written += result;
    busy += !result && error_ == EBUSY;
    whole += IsWholeFile(path, FileBytes());
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other writer wrote nothing";
  EXPECT_GT(written, 0);
  EXPECT_EQ(written + busy, tries) << "writes that failed with another error than EBUSY";
  EXPECT_EQ(whole, tries);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"out"});
}

// Runs `body` in a child process with a mount namespace of its own, where it may mount file
// systems that nobody else sees. The child's exit code is the number of failed checks; 77 means
// the namespace could not be made (not root, or no permission in this container).
int RunInMountNamespace(const std::function<int()>& body) {
  return RunInChild([&] {
    std::string why;
    return EnterPrivateMountNamespace(&why) ? body() : 77;
  });
}

// A 16 KB tmpfs holds the previous small file but not the new one: the write fails, the previous
// file is still there whole, and no temporary file is left behind.
TEST_P(FileReplaceTest, FullDiskKeepsPreviousFile) {
  std::string mountPoint = dir_.Path("tiny");
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
  Bytes previous(3000, 'p');
  int failures = RunInMountNamespace([&] {
    std::string why;
    if (!MountSmallTmpfs(mountPoint, 16 << 10, &why)) return 77;
    std::string path = mountPoint + "/capture";
    if (!WriteWholeFile(path, previous)) return 90;
    int failed = 0;
    failed += Write(path) != 0;
    failed += error_ != ENOSPC;
    failed += ReadWholeFile(path) != previous;
    failed += !PixelsConverted();
    failed += ListDir(mountPoint) != std::vector<std::string>{"capture"};
    return failed;
  });
  rmdir(mountPoint.c_str());
  if (failures == 77) GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace (needs root)";
  EXPECT_EQ(failures, 0);
}

TEST_P(FileReplaceTest, ReadOnlyFileSystemGivesZero) {
  std::string mountPoint = dir_.Path("ro");
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
  int failures = RunInMountNamespace([&] {
    std::string why;
    if (!MountSmallTmpfs(mountPoint, 16 << 10, &why, true)) return 77;
    std::string path = mountPoint + "/capture";
    Bytes before = MakePicture(64, 64);
    int failed = Write(path) != 0;
    failed += error_ != EROFS;
    failed += FileExists(path);
    failed += pixels_ != before;  // nothing was opened, so nothing was converted
    return failed;
  });
  rmdir(mountPoint.c_str());
  if (failures == 77) GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace (needs root)";
  EXPECT_EQ(failures, 0);
}

// Files of several megabytes go out in pieces of a few megabytes each; a disk that fills up part
// way through one piece must fail the write as a whole, wherever the piece falls.
struct LargeWriteCase {
  const char* what;
  const FormatCase* format;
  int width, height;
  long tmpfsBytes;
};

const LargeWriteCase kLargeWrites[] = {
    {"bmp 3 MB in one piece, 1 MB free", &kFormats[0], 1024, 1024, 1 << 20},
    {"tga 9 MB in three pieces, full in the second", &kFormats[1], 2048, 1536, 6 << 20},
    {"bmp padded rows, 6 MB staged in pieces, full part way", &kFormats[0], 1001, 2000, 5 << 20},
};

TEST(LargeWriteTest, DiskFullInTheMiddleOfAPieceKeepsPreviousFile) {
  for (const LargeWriteCase& c : kLargeWrites) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::string mountPoint = dir.Path("disk");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
    Bytes previous(3000, 'p');
    int failures = RunInMountNamespace([&] {
      std::string why;
      if (!MountSmallTmpfs(mountPoint, c.tmpfsBytes, &why)) return 77;
      std::string path = mountPoint + "/capture";
      if (!WriteWholeFile(path, previous)) return 90;
      int failed = 0;
      // In pieces of a few megabytes, then with every piece slow to write, which leaves the rest
      // of the file to pieces of half a megabyte.
      const int64_t normal = pixelops::SetSlowWritePiece(-1);
      for (int64_t slow : {normal, int64_t{-1}}) {
        pixelops::SetSlowWritePiece(slow);
        Bytes pixels = MakePicture(c.width, c.height);
        errno = 0;
        failed += c.format->write(path.c_str(), c.width, c.height, pixels.data()) != 0;
        failed += errno != ENOSPC;
        failed += ReadWholeFile(path) != previous;
        Bytes converted = MakePicture(c.width, c.height);
        SwapRedBlue(converted.data(), converted.size(), 3);
        failed += pixels != converted;
        failed += ListDir(mountPoint) != std::vector<std::string>{"capture"};
      }
      pixelops::SetSlowWritePiece(normal);
      return failed;
    });
    rmdir(mountPoint.c_str());
    if (failures == 77) GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace (needs root)";
    EXPECT_EQ(failures, 0);
  }
}

#endif

INSTANTIATE_TEST_SUITE_P(Writers, FileReplaceTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
