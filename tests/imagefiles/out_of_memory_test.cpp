// SPDX-License-Identifier: Zlib
// When memory runs out, every call gives its own failure and nothing else: no exception, no
// abort, no block or file left behind. Each allocation the library makes in a call is made to fail
// in turn (a setting for tests), for decodes of every kind of file from a file and from memory,
// the readers and the writers; and, on Linux outside the sanitizer build, real address-space
// limits meet pictures as wide as a run-length file of less than a megabyte makes them, and
// blocks larger than the limit leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decode_fixtures.h"
#include "imagefiles.h"
#include "scratch_memory.h"
#include "test_support.h"

namespace {

// What a call below gives when it has done all it does, and when it has given its failure for
// memory that ran out and left nothing behind; anything else says what went wrong.
const char kDone[] = "done";
const char kOutOfMemory[] = "out of memory";

// Runs `call` with the library's first allocation in it made to fail, then its second, and so
// on, and last with none failing: every run but the last must give kOutOfMemory, the last kDone.
void ExpectEachAllocationToFail(const std::function<std::string()>& call) {
  const int kMostAllocations = 1000;
  for (int failing = 0; failing < kMostAllocations; ++failing) {
    pixelops::SetFailingAllocation(failing);
    std::string result = call();
    bool failed = pixelops::SetFailingAllocation(-1) < 0;
    if (!failed) {
      EXPECT_EQ(result, kDone) << "with no allocation failing, after " << failing;
      return;
    }
    EXPECT_EQ(result, kOutOfMemory) << "with allocation " << failing << " failing";
  }
  ADD_FAILURE() << "more than " << kMostAllocations << " allocations";
}

// Where a decode below reads the fixture from.
enum DecodeFrom { kFromFile, kFromMemory, kFromReader };

// A read callback's bytes: the fixture's file, of a size not told.
struct FixtureBytes {
  const Bytes* file;
  size_t position;
};

size_t ReadFixture(void* context, void* buffer, size_t count) {
  FixtureBytes* bytes = static_cast<FixtureBytes*>(context);
  size_t take = std::min(count, bytes->file->size() - bytes->position);
  memcpy(buffer, bytes->file->data() + bytes->position, take);
  bytes->position += take;
  return take;
}

// Decodes the fixture, from its file at `path`, from memory or through a read callback, and
// judges what the decode gave.
std::string Decode(const DecodeFixture& f, const std::string& path, DecodeFrom from,
                   unsigned flags) {
  DecodedImage image;
  FixtureBytes bytes = {&f.file, 0};
  PixelopsReader reader = {ReadFixture, &bytes, -1};
  int status = from == kFromMemory ? DecodeImageMemory(f.file.data(), f.file.size(), flags, &image)
               : from == kFromFile ? DecodeImage(path.c_str(), flags, &image)
                                   : PixelopsDecodeReader(&reader, flags, &image);
  Block block(image.pixels);
  if (status == kDecodeNoMemory) {
    return image.width == 0 && image.height == 0 && image.pixels == nullptr
               ? kOutOfMemory
               : "a picture with kDecodeNoMemory";
  }
  if (status != kDecodeOk) return GetDecodeStatusText(status);
  const Bytes& want = flags & kDecodeRgba ? f.rgba : f.picture;
  bool same = image.width == f.width && image.height == f.height &&
              std::equal(want.begin(), want.end(), image.pixels);
  return same ? kDone : "not the fixture's picture";
}

// Every kind of file the decoders read, from a file, from memory and through a read callback,
// with 3-byte and 4-byte pixels: each allocation in the decode that fails gives kDecodeNoMemory
// and no picture.
TEST(OutOfMemoryTest, EveryAllocationOfADecodeFailsAsNotEnoughMemory) {
  ScratchDir dir;
  for (const DecodeFixture& f : MakeDecodeFixtures()) {
    std::string path = dir.Path("in" + std::string(f.format->extension));
    ASSERT_TRUE(WriteWholeFile(path, f.file));
    for (DecodeFrom from : {kFromFile, kFromMemory, kFromReader}) {
      for (unsigned flags : {0u, unsigned{kDecodeRgba}}) {
        const char* kFrom[] = {" from the file", " from memory", " through a callback"};
        SCOPED_TRACE(f.name + kFrom[from] + (flags ? " as RGBA" : ""));
        ExpectEachAllocationToFail([&] { return Decode(f, path, from, flags); });
      }
    }
  }
}

// What a failed write must leave: the earlier file (or none) and nothing beside it, and the block
// in one byte order or the other.
struct WriteScene {
  std::string path;     // what the writer is given
  std::string target;   // the file it writes, where `path` leads
  Bytes earlier;        // what `target` held before, empty for nothing
  std::string listing;  // the folder's names, as ListedNames gives them
};

std::string ListedNames(const ScratchDir& dir) {
  std::string names;
  for (const std::string& name : dir.List()) names += name + " ";
  return names;
}

std::string Write(const FormatCase& format, const ScratchDir& dir, const WriteScene& scene,
                  int width, int height) {
  Bytes pixels = MakePicture(width, height);
  Bytes converted = pixels;
  SwapRedBlue(converted.data(), converted.size(), 3);
  errno = 0;
  int written = format.write(scene.path.c_str(), width, height, pixels.data());
  int error = errno;
  if (written) {
    return ReadWholeFile(scene.target).size() == FileBytes(format, width, height)
               ? kDone
               : "a file of the wrong size";
  }
  if (error != ENOMEM) return std::string("errno ") + std::strerror(error);
  if (ReadWholeFile(scene.target) != scene.earlier) return "the earlier file changed";
  if (ListedNames(dir) != scene.listing) return "the folder holds " + ListedNames(dir);
  if (pixels != MakePicture(width, height) && pixels != converted) return "a block half converted";
  return kOutOfMemory;
}

class OutOfMemoryWriteTest : public ::testing::TestWithParam<FormatCase> {};

// New files and earlier ones, a name so long that its temporary name is shortened, and on POSIX
// systems a chain of links: each allocation in the write that fails gives 0 with ENOMEM, and
// leaves the earlier file and the folder as they were. Rows of 63 pixels need padding in a BMP
// file, which the writer stages.
TEST_P(OutOfMemoryWriteTest, EveryAllocationOfAWriteFailsWithEnomem) {
  const FormatCase& format = GetParam();
  ScratchDir dir;
  const int kWidth = 63, kHeight = 2;
  std::vector<std::pair<std::string, WriteScene>> scenes;
  scenes.push_back({"a new file", {dir.Path("new"), dir.Path("new"), {}, ""}});
  ASSERT_TRUE(WriteWholeFile(dir.Path("earlier"), Bytes(300, 'e')));
  scenes.push_back(
      {"over an earlier file", {dir.Path("earlier"), dir.Path("earlier"), Bytes(300, 'e'), ""}});
  std::string longName(255, 'n');
  scenes.push_back({"a name of 255 bytes", {dir.Path(longName), dir.Path(longName), {}, ""}});
#ifndef _WIN32
  ASSERT_EQ(symlink("earlier", dir.Path("link").c_str()), 0);
  ASSERT_EQ(symlink("link", dir.Path("chain").c_str()), 0);
  scenes.push_back(
      {"through two links", {dir.Path("chain"), dir.Path("earlier"), Bytes(300, 'e'), ""}});
#endif
  for (auto& [what, scene] : scenes) {
    SCOPED_TRACE(what);
    scene.listing = ListedNames(dir);
    ExpectEachAllocationToFail([&] { return Write(format, dir, scene, kWidth, kHeight); });
    // Each scene starts from what the one before it left.
    if (scene.earlier.empty()) std::remove(scene.target.c_str());
    ASSERT_TRUE(scene.earlier.empty() || WriteWholeFile(scene.target, scene.earlier));
  }
}

// The readers' blocks: each allocation that fails gives null or 0 with ENOMEM, and leaves the
// caller's record as it was.
TEST_P(OutOfMemoryWriteTest, EveryAllocationOfAReadFailsWithEnomem) {
  const FormatCase& format = GetParam();
  ScratchDir dir;
  std::string path = dir.Path("in");
  Bytes pixels = MakePicture(63, 2);
  ASSERT_EQ(format.write(path.c_str(), 63, 2, pixels.data()), 1);
  ExpectEachAllocationToFail([&]() -> std::string {
    errno = 0;
    Block block;
    bool untouched;
    if (std::string(format.name) == "bmp") {
      BITMAPINFOHEADER info;
      memset(&info, 0x5A, sizeof info);
      block.reset(ReadBmp(path.c_str(), &info));
      untouched = info.biWidth == 0x5A5A5A5A;
    } else {
      TgaImage image;
      memset(&image, 0x5A, sizeof image);
      block.reset(ReadTga(path.c_str(), &image) ? image.pixels : nullptr);
      untouched = image.width == 0x5A5A;
    }
    if (block) return untouched ? "a block and no record" : kDone;
    if (errno != ENOMEM) return std::string("errno ") + std::strerror(errno);
    return untouched ? kOutOfMemory : "a record and no block";
  });
}

INSTANTIATE_TEST_SUITE_P(Writers, OutOfMemoryWriteTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef __linux__

// The address space this process takes now, in bytes.
uint64_t GetAddressSpace() {
  unsigned long long pages = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (fscanf(statm, "%llu", &pages) != 1) pages = 0;
  fclose(statm);
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Room for 400 MB more than this process takes, as `ulimit -v 400000` leaves a small program.
const uint64_t kRoom = uint64_t{400} << 20;

// Runs `call` in a child process whose address space may grow by kRoom, and gives its result
// (below 100); 101 when an exception left it (a C program would have ended at once), or 100 when
// the child did not exit (it was ended by a signal, as an abort ends it).
int RunWithAddressSpaceRoom(const std::function<int()>& call) {
  return RunInChild([&] {
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = GetAddressSpace() + kRoom;
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 90;
    try {
      return call();
    } catch (...) {
      return 101;
    }
  });
}

// A file of `header` followed by zeros up to `length` bytes, sparse where the system allows.
bool WriteSparseFile(const std::string& path, const Bytes& header, uint64_t length) {
  if (!WriteWholeFile(path, header)) return false;
  return truncate(path.c_str(), static_cast<off_t>(length)) == 0;
}

struct LimitCase {
  const char* what;
  std::function<int()> call;  // gives a decode's status, or errno after a read (0 for a block)
  int expected;
};

// The wide RLE8 picture, 300 MB of pixels (400 MB with 4-byte pixels), fits in the room, but its
// run-length row of 300 MB does not beside it; a picture a tenth as wide decodes. A top-down 32-bit
// picture of 300 MB fits, but the slice its 400 MB of rows are read through does not (24-bit rows
// are read straight into the picture, which fits); blocks of 450 and 491
// MB for the readers do not fit at all. Each gives its failure for memory instead of ending the
// process.
TEST(AddressSpaceLimitTest, PicturesLargerThanTheRoomLeftGiveTheirFailure) {
  if (kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory takes terabytes of address space";
  }
  ScratchDir dir;
  const Bytes wide = MakeWideRle8(100000000);
  ASSERT_LT(wide.size(), size_t{800} << 10);
  const std::string widePath = dir.Path("wide.bmp");
  ASSERT_TRUE(WriteWholeFile(widePath, wide));
  const std::string narrowPath = dir.Path("narrow.bmp");
  ASSERT_TRUE(WriteWholeFile(narrowPath, MakeWideRle8(10000000)));

  BmpLayout topDown;
  topDown.topDown = true;
  const std::string topDownPath = dir.Path("top-down.bmp");
  Bytes topDownHeader = EncodeBmpHeaders(topDown, 100000000, 1, 300000000);
  ASSERT_TRUE(WriteSparseFile(topDownPath, topDownHeader, topDownHeader.size() + 300000000));
  topDown.bits = 32;
  const std::string topDown32Path = dir.Path("top-down32.bmp");
  Bytes topDown32Header = EncodeBmpHeaders(topDown, 100000000, 1, 400000000);
  ASSERT_TRUE(WriteSparseFile(topDown32Path, topDown32Header, topDown32Header.size() + 400000000));
  const std::string longPath = dir.Path("long.bmp");
  Bytes longHeader = EncodeBmpHeaders(BmpLayout(), 150000000, 1, 450000000);
  ASSERT_TRUE(WriteSparseFile(longPath, longHeader, longHeader.size() + 450000000));
  const std::string targaPath = dir.Path("large.tga");
  Bytes targaHeader = EncodeTgaHeaders(TgaLayout(), 32767, 5000);
  ASSERT_TRUE(WriteSparseFile(targaPath, targaHeader, targaHeader.size() + 32767ull * 5000 * 3));

  auto decode = [](const std::string& path, unsigned flags) {
    DecodedImage image;
    int status = DecodeImage(path.c_str(), flags, &image);
    free(image.pixels);
    return status;
  };
  const LimitCase kCases[] = {
      {"the wide RLE8 file", [&] { return decode(widePath, 0); }, kDecodeNoMemory},
      {"the wide RLE8 file from memory",
       [&] {
         DecodedImage image;
         int status = DecodeImageMemory(wide.data(), wide.size(), 0, &image);
         free(image.pixels);
         return status;
       },
       kDecodeNoMemory},
      {"the wide RLE8 file as RGBA", [&] { return decode(widePath, kDecodeRgba); },
       kDecodeNoMemory},
      {"an RLE8 file a tenth as wide", [&] { return decode(narrowPath, 0); }, kDecodeOk},
      {"a wide top-down 24-bit file", [&] { return decode(topDownPath, 0); }, kDecodeOk},
      {"a wide top-down 32-bit file", [&] { return decode(topDown32Path, 0); }, kDecodeNoMemory},
      {"ReadBmp of a 450 MB block",
       [&] {
         BITMAPINFOHEADER info;
         unsigned char* block = ReadBmp(longPath.c_str(), &info);
         free(block);
         return block ? 0 : errno;
       },
       ENOMEM},
      {"ReadTga of a 491 MB block",
       [&] {
         TgaImage image;
         int read = ReadTga(targaPath.c_str(), &image);
         if (read) free(image.pixels);
         return read ? 0 : errno;
       },
       ENOMEM},
  };
  for (const LimitCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunWithAddressSpaceRoom(c.call), c.expected)
        << "100: the child was ended; 101: an exception left the call";
  }
}

#else

TEST(AddressSpaceLimitTest, PicturesLargerThanTheRoomLeftGiveTheirFailure) {
  GTEST_SKIP() << "Linux only: fork, RLIMIT_AS and /proc/self/statm; "
               << "OutOfMemoryTest covers each allocation failing";
}

#endif

}  // namespace
