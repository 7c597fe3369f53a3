// SPDX-License-Identifier: Zlib
// The readers facing what is not a plain image file: pipes, devices, directories and sockets are
// refused at once, without waiting for a writer; a file that is replaced, grows or shrinks while
// it is read gives a whole picture or nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "imagefiles.h"
#include "test_support.h"

namespace {

class OddInputTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  // The block read from `path`, or empty when refused.
  Bytes Read(const std::string& path) {
    ReadBack back;
    return GetParam().read(path, &back) ? back.pixels : Bytes();
  }
  // Writes a 64 x 64 file of `picture`.
  bool Write(const std::string& path, Bytes picture) {
    return GetParam().write(path.c_str(), 64, 64, picture.data()) == 1;
  }

  // Reads `path` on another thread and gives what it read, or fails the test when the read is
  // still waiting after five seconds; `unblock` then makes it return.
  Bytes ReadWithoutWaiting(const std::string& path, const std::function<void()>& unblock) {
    return CallWithoutWaiting([&] { return Read(path); }, unblock, "the reader waited on " + path);
  }

  ScratchDir dir_;
};

// What lies at the image path, made by `make`; `unblock` wakes a reader stuck on it.
struct OddPath {
  const char* what;
  std::function<bool(const std::string& path)> make;
  std::function<void(const std::string& path)> unblock;
};

void OpenForWriting(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd >= 0) close(fd);
}

TEST_P(OddInputTest, NonRegularFilesAreRefusedAtOnce) {
  const OddPath kPaths[] = {
      {"a pipe with no writer", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; },
       OpenForWriting},
      {"a directory", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; },
       [](const std::string&) {}},
      {"a link to /dev/zero",
       [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; },
       [](const std::string&) {}},
      {"a socket", MakeSocket, [](const std::string&) {}},
  };
  for (const OddPath& odd : kPaths) {
    SCOPED_TRACE(odd.what);
    std::string path = dir_.Path("image");
    ASSERT_TRUE(odd.make(path));
    EXPECT_TRUE(ReadWithoutWaiting(path, [&] { odd.unblock(path); }).empty());
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
  }
}

// A pipe that a writer holds open and fills with a whole image is refused all the same: the
// readers take their image from regular files only.
TEST_P(OddInputTest, PipeWithAWriterIsRefused) {
  std::string file = dir_.Path("image.file");
  ASSERT_TRUE(Write(file, MakePicture(64, 64)));
  Bytes bytes = ReadWholeFile(file);
  std::string path = dir_.Path("image");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  int writer = open(path.c_str(), O_RDWR);  // holds the pipe open, so a reader finds a writer
  ASSERT_GE(writer, 0);
  fcntl(writer, F_SETFL, O_NONBLOCK);
  ssize_t written = write(writer, bytes.data(), bytes.size());
  (void)written;  // as much as the pipe takes
  EXPECT_TRUE(ReadWithoutWaiting(path, [] {}).empty());
  close(writer);
}

// While one thread changes the file, another reads it again and again: every read gives one of
// the whole pictures that the file held, or nothing, and under the sanitizers no read strays.
TEST_P(OddInputTest, FileChangingWhileReadGivesAWholePictureOrNothing) {
  Bytes first = MakePicture(64, 64);
  Bytes second = first;
  for (unsigned char& byte : second) byte = static_cast<unsigned char>(~byte);
  std::string path = dir_.Path("image");
  std::string firstFile = dir_.Path("first");
  std::string secondFile = dir_.Path("second");
  ASSERT_TRUE(Write(firstFile, first));
  ASSERT_TRUE(Write(secondFile, second));
  Bytes firstBytes = ReadWholeFile(firstFile);
  Bytes secondBytes = ReadWholeFile(secondFile);

  struct Change {
    const char* what;
    bool bothPictures;  // whether the second picture may show
    bool mayRefuse;
    std::function<void(int round)> step;
  };
  const Change kChanges[] = {
      {"replaced by a rename", true, false,
       [&](int round) {
         std::string next = dir_.Path("next");
         WriteWholeFile(next, round % 2 ? secondBytes : firstBytes);
         rename(next.c_str(), path.c_str());
       }},
      {"growing", false, true,
       [&](int round) {
         if (round % 50 == 0) {
           truncate(path.c_str(), static_cast<off_t>(firstBytes.size()));
           return;
         }
         FILE* f = fopen(path.c_str(), "ab");
         if (f == nullptr) return;
         fwrite(secondBytes.data(), 1, 1000, f);
         fclose(f);
       }},
      {"shrinking and filled again", false, true,
       [&](int round) {
         size_t keep = (static_cast<size_t>(round) * 997) % firstBytes.size();
         truncate(path.c_str(), static_cast<off_t>(keep));
         int fd = open(path.c_str(), O_WRONLY);
         if (fd < 0) return;
         ssize_t put = pwrite(fd, firstBytes.data() + keep, firstBytes.size() - keep,
                              static_cast<off_t>(keep));
         (void)put;
         close(fd);
       }},
  };
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.what);
    ASSERT_TRUE(WriteWholeFile(path, firstBytes));
    std::atomic<bool> stop{false};
    std::thread changer([&] {
      for (int round = 1; !stop; ++round) change.step(round);
    });
    int whole = 0, refused = 0, other = 0;
    for (int i = 0; i < 2000; ++i) {
      Bytes got = Read(path);
      if (got.empty()) {
        ++refused;
      } else if (got == first || (change.bothPictures && got == second)) {
        ++whole;
      } else {
        ++other;
      }
    }
    stop = true;
    changer.join();
    EXPECT_EQ(other, 0) << "reads that gave a picture the file never held";
    if (change.mayRefuse) {
      // A busy machine may let no read fall between two changes; once they stop, the file is
      // whole again and must read as such.
      Bytes after = Read(path);
      EXPECT_TRUE(after == first || (change.bothPictures && after == second))
          << "the file as the changes left it does not read back";
    } else {
      EXPECT_EQ(refused, 0);
      EXPECT_GT(whole, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, OddInputTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
