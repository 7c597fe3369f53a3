// SPDX-License-Identifier: Zlib
// WriteSpans, under the writers: every span it is given reaches the file, in order, however
// many there are and whatever their lengths.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "file_io.h"
#include "test_support.h"

namespace {

TEST(WriteSpansTest, WritesEverySpanInOrder) {
  std::mt19937 random(5);
  // Counts below, at and past one system call's batch; empty spans among them, and one of a few
  // megabytes.
  for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{16}, size_t{17}, size_t{100}}) {
    std::vector<Bytes> pieces(count);
    for (size_t i = 0; i < count; ++i) {
      size_t length = i % 5 == 2 ? 0 : i == 7 ? size_t{3} << 20 : random() % 5000;
      pieces[i].resize(length);
      for (unsigned char& b : pieces[i]) b = static_cast<unsigned char>(random());
    }
    std::vector<pixelops::Span> spans;
    Bytes expected;
    for (const Bytes& piece : pieces) {
      spans.push_back({piece.data(), piece.size()});
      expected.insert(expected.end(), piece.begin(), piece.end());
    }
    ScratchDir dir;
    std::string path = dir.Path("spans");
    FILE* stream = fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(pixelops::WriteSpans(stream, spans.data(), spans.size()), 1) << count << " spans";
    fclose(stream);
    Bytes written = ReadWholeFile(path);
    EXPECT_TRUE(written == expected)
        << count << " spans: " << written.size() << " bytes of " << expected.size();
  }
}

// A write the file system refuses gives 0 with its error.
TEST(WriteSpansTest, FullDeviceGivesZeroWithErrno) {
  FILE* stream = fopen("/dev/full", "wb");
  if (stream == nullptr) GTEST_SKIP() << "no /dev/full";
  Bytes bytes(1000, 7);
  std::vector<pixelops::Span> spans(20, pixelops::Span{bytes.data(), bytes.size()});
  errno = 0;
  EXPECT_EQ(pixelops::WriteSpans(stream, spans.data(), spans.size()), 0);
  EXPECT_EQ(errno, ENOSPC);
  fclose(stream);
}

}  // namespace
