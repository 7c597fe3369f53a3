// SPDX-License-Identifier: Zlib
// ReadRegularFile and ReadRegularFileAt, the read frames under the decoders and under ReadBmp and
// ReadTga: the reader gets the file from its start with its length, a file changed while it is
// read gives kDecodeChanged, and a file that can't be opened as a regular one never reaches the
// reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "file_io.h"
#include "imagefiles.h"
#include "test_support.h"

namespace {

// What the test's reader does once it has read the file (something to the file at `path`
// meanwhile, and the status it gives), and what it was given.
struct Reading {
  std::string path;
  std::function<void(const std::string&)> meanwhile;
  int status;
  bool called;
  int64_t length;
  Bytes bytes;
};

int ReadAndMeddle(FILE* stream, int64_t length, void* context) {
  Reading* reading = static_cast<Reading*>(context);
  reading->called = true;
  reading->length = length;
  reading->bytes.resize(static_cast<size_t>(length));
  reading->bytes.resize(fread(reading->bytes.data(), 1, reading->bytes.size(), stream));
  if (reading->meanwhile) reading->meanwhile(reading->path);
  return reading->status;
}

// The same through the frame that reads at offsets.
int ReadAtAndMeddle(pixelops::OffsetFile file, int64_t length, void* context) {
  Reading* reading = static_cast<Reading*>(context);
  reading->called = true;
  reading->length = length;
  reading->bytes.resize(static_cast<size_t>(length));
  if (!pixelops::ReadFileAt(file, 0, reading->bytes.data(), reading->bytes.size())) {
    reading->bytes.clear();
  }
  if (reading->meanwhile) reading->meanwhile(reading->path);
  return reading->status;
}

// Each frame, with its reader.
int ReadThroughFrame(bool atOffsets, const std::string& path, Reading* reading) {
  return atOffsets ? pixelops::ReadRegularFileAt(path.c_str(), ReadAtAndMeddle, reading)
                   : pixelops::ReadRegularFile(path.c_str(), ReadAndMeddle, reading);
}

// Adds a byte at the end of the file at `path`.
void AppendByte(const std::string& path) {
  FILE* file = fopen(path.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  fputc(9, file);
  fclose(file);
}

TEST(FileReadTest, ChangesWhileReadingAreSeen) {
  namespace fs = std::filesystem;
  const Bytes kContent = {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* what;
    std::function<void(const std::string&)> meanwhile;
    int readerStatus;
    int expected;
  };
  const Case kCases[] = {
      {"left alone", nullptr, kDecodeOk, kDecodeOk},
      {"appended to", AppendByte, kDecodeOk, kDecodeChanged},
      {"given another write time",
       [](const std::string& p) {
         fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1));
       },
       kDecodeOk, kDecodeChanged},
#ifndef _WIN32
      // The file read is whole; the name now shows another one. (Windows, Wine at least, will
      // not rename over a file that is open.)
      {"replaced by a rename",
       [](const std::string& p) {
         WriteWholeFile(p + ".new", {1, 2});
         fs::rename(p + ".new", p);
       },
       kDecodeOk, kDecodeOk},
#endif
      // The reader's own failure is what the caller hears of a file left alone; of one rewritten
      // meanwhile, the failure may come of the rewrite, which is what the caller hears.
      {"left alone, the read failed", nullptr, kDecodeTruncated, kDecodeTruncated},
      {"appended to after a failed read", AppendByte, kDecodeTruncated, kDecodeChanged},
  };
  for (bool atOffsets : {false, true}) {
    for (const Case& c : kCases) {
      ScratchDir dir;
      Reading reading = {dir.Path("picture.bmp"), c.meanwhile, c.readerStatus, false, -1, {}};
      ASSERT_TRUE(WriteWholeFile(reading.path, kContent));
      const char* frame = atOffsets ? "at offsets: " : "stream: ";
      EXPECT_EQ(ReadThroughFrame(atOffsets, reading.path, &reading), c.expected) << frame << c.what;
      EXPECT_EQ(reading.length, static_cast<int64_t>(kContent.size())) << frame << c.what;
      EXPECT_TRUE(reading.bytes == kContent)
          << frame << c.what << ": the reader starts at the file's start";
    }
  }
}

TEST(FileReadTest, FilesThatCannotBeOpenedNeverReachTheReader) {
  ScratchDir dir;
  struct Case {
    std::string path;
    int expected;
  };
  const Case kCases[] = {
      {dir.Path("missing.bmp"), kDecodeMissing},
      {dir.Path("missing/picture.bmp"), kDecodeMissing},
      {dir.path, kDecodeNotRegular},
  };
  for (bool atOffsets : {false, true}) {
    for (const Case& c : kCases) {
      Reading reading = {c.path, nullptr, kDecodeOk, false, -1, {}};
      EXPECT_EQ(ReadThroughFrame(atOffsets, c.path, &reading), c.expected) << c.path;
      EXPECT_FALSE(reading.called) << c.path;
    }
  }
}

}  // namespace
