// SPDX-License-Identifier: Zlib
// The readers facing what is not a plain image file: pipes, devices, directories and sockets are
// refused at once, without waiting for a writer; a file that is replaced, grows or shrinks while
// it is read gives a whole picture or nothing. On Windows the odd files are its own: a device, a
// directory, a named pipe whose server has a picture to give.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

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

#ifdef _WIN32

// A named pipe of this process's own whose server, on a thread of its own, writes `bytes` to the
// first client that opens it and then ends; closing the pipe ends the thread too.
struct PipeServer {
  explicit PipeServer(const Bytes& bytes)
      : name("\\\\.\\pipe\\imagefiles-test-" + std::to_string(GetCurrentProcessId())),
        pipe(CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                              1 << 20, 1 << 20, 0, nullptr)),
        server([this, bytes] {
          if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
          DWORD written = 0;
          WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        }) {}
  // Connects to the pipe as a client, so that a server still waiting for one returns.
  void Unblock() const {
    HANDLE client = CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  }
  ~PipeServer() {
    Unblock();
    server.Join();
    CloseHandle(pipe);
  }
  std::string name;
  HANDLE pipe;
  TestThread server;
};

// A device, a directory and a named pipe that a server fills with a whole image are refused at
// once: the readers take their image from disk files only.
TEST_P(OddInputTest, NonRegularFilesAreRefusedAtOnce) {
  std::string file = dir_.Path("image.file");
  ASSERT_TRUE(Write(file, MakePicture(64, 64)));
  PipeServer server(ReadWholeFile(file));
  ASSERT_NE(server.pipe, INVALID_HANDLE_VALUE) << GetLastError();
  std::string folder = dir_.Path("folder");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  const std::pair<const char*, std::string> kPaths[] = {
      {"the NUL device", "NUL"}, {"a directory", folder}, {"a named pipe", server.name}};
  for (const auto& odd : kPaths) {
    SCOPED_TRACE(odd.first);
    EXPECT_TRUE(ReadWithoutWaiting(odd.second, [&] { server.Unblock(); }).empty());
  }
}

TEST_P(OddInputTest, PipeWithAWriterIsRefused) {
  GTEST_SKIP() << "POSIX only: a FIFO; NonRegularFilesAreRefusedAtOnce reads a named pipe";
}

#else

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

#endif

// Puts `bytes` over `path` from its byte `offset` on, as a writer that rewrites the file in place
// does.
void PutBytesAt(const std::string& path, size_t offset, const unsigned char* bytes, size_t length) {
  FILE* f = fopen(path.c_str(), "r+b");
  if (f == nullptr) return;
  if (fseek(f, static_cast<long>(offset), SEEK_SET) == 0) fwrite(bytes, 1, length, f);
  fclose(f);
}

// Puts `next` in place of `path` by a rename, as the writers do. On Windows a rename over a file
// that a reader has open may be refused; the change is then left out.
void RenameOver(const std::string& next, const std::string& path) {
#ifdef _WIN32
  MoveFileExA(next.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
#else
  rename(next.c_str(), path.c_str());
#endif
}

// While one thread changes the file, another reads it again and again: every read gives one of
// the whole pictures that the file held, or nothing, and under the sanitizers no read strays.
TEST_P(OddInputTest, FileChangingWhileReadGivesAWholePictureOrNothing) {
#ifdef _WIN32
  // A read costs Wine's server several round trips; fewer reads still meet many changes.
  const int kReads = 150;
#else
  const int kReads = 2000;
#endif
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
         RenameOver(next, path);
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
         PutBytesAt(path, keep, firstBytes.data() + keep, firstBytes.size() - keep);
       }},
  };
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.what);
    ASSERT_TRUE(WriteWholeFile(path, firstBytes));
    std::atomic<bool> stop{false};
    TestThread changer([&] {
      for (int round = 1; !stop; ++round) change.step(round);
    });
    int whole = 0, refused = 0, other = 0;
    for (int i = 0; i < kReads; ++i) {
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
    changer.Join();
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
