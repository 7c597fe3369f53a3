// How the writers put files on disk: whole-file replacement, in-place writes to devices and
// pipes, and failures (full disk, read-only file system, /dev/full) that must leave the previous
// file whole and return 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>

#include "imagefiles.h"
#include "test_support.h"

namespace {

// Each test runs for both writers, on a 64 x 64 picture.
class FileReplaceTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  int Write(const std::string& path) {
    pixels_ = MakePicture(64, 64);
    return GetParam().write(path.c_str(), 64, 64, pixels_.data());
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
};

TEST_P(FileReplaceTest, ReplacesWholeFileKeepingModeAndLeavesNoTemporaryFile) {
  std::string path = dir_.Path("out");
  ASSERT_TRUE(WriteWholeFile(path, Bytes(5000, 'o')));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(Write(path), 1);
  EXPECT_EQ(ReadWholeFile(path).size(), FileBytes());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"out"});
}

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

// /dev/full accepts the open and fails the writes: the result is 0, and the device, which a
// rename as root would replace with a regular file, stays a character device.
TEST_P(FileReplaceTest, DevFullIsWrittenInPlaceAndFails) {
  struct stat st;
  if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full here";
  EXPECT_EQ(Write("/dev/full"), 0);
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/full was replaced";
  EXPECT_TRUE(PixelsConverted()) << "the block is left blue, green, red even when writes fail";
}

TEST_P(FileReplaceTest, PipeIsWrittenInPlace) {
  std::string path = dir_.Path("pipe");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  Bytes received;
  std::thread reader([&] { received = ReadWholeFile(path); });
  int result = Write(path);
  reader.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(received.size(), FileBytes());
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Runs `body` in a child process with a mount namespace of its own, where it may mount file
// systems that nobody else sees. The child's exit code is the number of failed checks; 77 means
// the namespace could not be made (not root, or no permission in this container).
int RunInMountNamespace(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    std::string why;
    if (!EnterPrivateMountNamespace(&why)) _exit(77);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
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
    failed += ReadWholeFile(path) != previous;
    failed += !PixelsConverted();
    ScratchDir listing;
    listing.path = mountPoint;
    failed += listing.List() != std::vector<std::string>{"capture"};
    listing.path.clear();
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
    failed += FileExists(path);
    failed += pixels_ != before;  // nothing was opened, so nothing was converted
    return failed;
  });
  rmdir(mountPoint.c_str());
  if (failures == 77) GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace (needs root)";
  EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Writers, FileReplaceTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
