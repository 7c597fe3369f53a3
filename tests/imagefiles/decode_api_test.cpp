// SPDX-License-Identifier: Zlib
// The header-only information calls, the top-first flag and the read-callback decode, each held
// to the memory decode over every corpus file and fixture: the information gives the decode's
// sizes and header statuses, a top-first decode is the picture with its rows reversed, and the
// callback, read 1, 7 or 64 KiB at a time, with the size told or not, gives the same status and
// pixels. Then what only these calls have: headers without pixels, a header that claims far more
// rows than follow, a callback that fails, a real pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "decode_fixtures.h"
#include "cpu_level.h"
#include "decode_rows.h"
#include "image_encoder.h"
#include "imagefiles.h"
#include "test_support.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// Bytes served as asked, ending after `failAt` bytes when that is not -1, as a failing read
// does. Records how the decode read.
struct ChunkReader {
  const Bytes* bytes;
  size_t position = 0;
  int64_t failAt = -1;
  size_t calls = 0;
  size_t largestAsk = 0;
  size_t largestMapped = 0;  // glibc: the most heap memory mapped by the time of a read
};

size_t ReadChunk(void* context, void* buffer, size_t count) {
  ChunkReader* reader = static_cast<ChunkReader*>(context);
  ++reader->calls;
  reader->largestAsk = std::max(reader->largestAsk, count);
#if defined(__GLIBC__)
  reader->largestMapped = std::max(reader->largestMapped, static_cast<size_t>(mallinfo2().hblkhd));
#endif
  size_t end = reader->bytes->size();
  if (reader->failAt >= 0) end = std::min(end, static_cast<size_t>(reader->failAt));
  size_t take = std::min(count, end - std::min(end, reader->position));
  if (take > 0) memcpy(buffer, reader->bytes->data() + reader->position, take);
  reader->position += take;
  return take;
}

// The library's reads of a callback limited to `count` bytes each while in scope.
struct ReadLimit {
  explicit ReadLimit(size_t count) : previous(pixelops::SetCallbackReadLimit(count)) {}
  ~ReadLimit() { pixelops::SetCallbackReadLimit(previous); }
  size_t previous;
};

struct Outcome {
  int status = -1;
  int width = 0;
  int height = 0;
  Bytes pixels;
};

Outcome Take(int status, DecodedImage* image, unsigned flags) {
  Outcome outcome;
  outcome.status = status;
  outcome.width = image->width;
  outcome.height = image->height;
  if (image->pixels != nullptr) {
    size_t length = size_t{flags & kDecodeRgba ? 4u : 3u} * image->width * image->height;
    outcome.pixels.assign(image->pixels, image->pixels + length);
  }
  free(image->pixels);
  return outcome;
}

Outcome FromMemory(const Bytes& file, unsigned flags) {
  DecodedImage image;
  return Take(DecodeImageMemory(file.data(), file.size(), flags, &image), &image, flags);
}

// A decode through a callback that asks for at most `chunk` bytes a read (0: no limit), told the
// file's size or not.
Outcome FromReader(const Bytes& file, unsigned flags, size_t chunk, bool sized,
                   ChunkReader* used = nullptr) {
  ReadLimit limit(chunk == 0 ? SIZE_MAX : chunk);
  ChunkReader state{&file};
  PixelopsReader reader = {ReadChunk, &state, sized ? static_cast<int64_t>(file.size()) : -1};
  DecodedImage image;
  Outcome outcome = Take(PixelopsDecodeReader(&reader, flags, &image), &image, flags);
  if (chunk != 0) {
    EXPECT_LE(state.largestAsk, chunk);
  }
  if (used != nullptr) *used = state;
  return outcome;
}

Bytes ReverseRows(const Bytes& pixels, size_t rowBytes) { return FlipRows(pixels, rowBytes); }

// Every file to hold the calls to: the corpus's, then the fixtures'.
struct Sample {
  std::string name;
  Bytes file;
  bool topFirst;  // known for fixtures only: whether the file stores its top row first
  bool knownOrder;
};

std::vector<Sample> AllSamples() {
  std::vector<Sample> samples;
  std::string corpus = GetCorpusDir();
  if (!corpus.empty()) {
    for (const char* group : {"g", "q", "b", "x"}) {
      for (const std::string& path : ListFiles(corpus + "/bmpsuite/" + group, ".bmp")) {
        samples.push_back({path, ReadWholeFile(path), false, false});
      }
    }
    for (const std::string& path : ListFiles(corpus + "/tga-common", ".tga")) {
      samples.push_back({path, ReadWholeFile(path), false, false});
    }
  }
  for (const DecodeFixture& fixture : MakeDecodeFixtures()) {
    bool top = fixture.name.find("TopDown") != std::string::npos ||
               fixture.name.find("TopLeft") != std::string::npos ||
               fixture.name.find("TopRight") != std::string::npos;
    samples.push_back({fixture.name, fixture.file, top, true});
  }
  return samples;
}

// Whether a decode through a callback of unknown size may give `streamed` where the memory
// decode gives `expected`: a length check that refused the file is then not made, and the decode
// fails at the 1 GiB limit, at the end of the data, or at a header check the length check came
// before.
bool AgreesUnsized(int streamed, int expected) {
  return streamed == expected ||
         ((expected == kDecodeBadSize || expected == kDecodeTruncated) && streamed != kDecodeOk);
}

// Every field of two infos alike (the record has padding that a byte compare would take in).
bool SameInfo(const PixelopsImageInfo& a, const PixelopsImageInfo& b) {
  return a.width == b.width && a.height == b.height && a.format == b.format &&
         a.bitsPerPixel == b.bitsPerPixel && a.hasAlpha == b.hasAlpha && a.topFirst == b.topFirst &&
         a.storedLayout == b.storedLayout && a.pixelOffset == b.pixelOffset &&
         a.rowStride == b.rowStride;
}

// The rows an info says are stored as a blue-first decode's pixels, read where it says, in the
// decode's order; empty when the file is shorter.
Bytes TakeStoredRows(const Bytes& file, const PixelopsImageInfo& info) {
  size_t rowBytes = size_t{3} * info.width, rows = static_cast<size_t>(info.height);
  size_t offset = static_cast<size_t>(info.pixelOffset);
  size_t stride = static_cast<size_t>(info.rowStride);
  if (offset + stride * (rows - 1) + rowBytes > file.size()) return Bytes();
  Bytes pixels;
  for (size_t y = 0; y < rows; ++y) {
    const unsigned char* row = &file[offset + y * stride];
    pixels.insert(pixels.end(), row, row + rowBytes);
  }
  return pixels;
}

bool OnlyPixelsTell(int status) {
  return status == kDecodeTruncated || status == kDecodeBadSize || status == kDecodeTooLarge;
}

TEST(DecodeApiTest, InfoAgreesWithTheDecodeForEveryFile) {
  std::vector<Sample> samples = AllSamples();
  if (GetCorpusDir().empty()) GTEST_SKIP() << "shared corpus not found at " IMAGEFILES_CORPUS_DIR;
  ScratchDir dir;
  int shown = 0, refused = 0, alphaDeclared = 0, storedRows = 0;
  for (const Sample& sample : samples) {
    std::string path = dir.Path("file");
    ASSERT_TRUE(WriteWholeFile(path, sample.file));
    for (unsigned flags : {0u, unsigned{kDecodeRgba}, unsigned{kDecodeOnlyBmp},
                           unsigned{kDecodeOnlyTga | kDecodeRgba}}) {
      std::string way = sample.name + ", flags " + std::to_string(flags);
      Outcome decoded = FromMemory(sample.file, flags);
      PixelopsImageInfo info, byPath;
      int status = PixelopsGetImageInfoMemory(sample.file.data(), sample.file.size(), flags, &info);
      ASSERT_EQ(PixelopsGetImageInfo(path.c_str(), flags, &byPath), status) << way;
      EXPECT_TRUE(SameInfo(info, byPath)) << way;
      // Rows said to be stored as a blue-first decode gives them are that decode's, and only
      // 24-bit rows are.
      if (info.storedLayout != 0 && flags == 0) {
        EXPECT_EQ(info.bitsPerPixel, 24) << way;
        EXPECT_EQ(info.storedLayout & ~unsigned{kPixelopsTopFirst}, unsigned{kPixelopsBgr}) << way;
        EXPECT_EQ((info.storedLayout & kPixelopsTopFirst) != 0, info.topFirst != 0) << way;
        Bytes stored = TakeStoredRows(sample.file, info);
        if (decoded.status == kDecodeOk) {
          unsigned order = info.topFirst ? unsigned{kPixelopsTopFirst} : 0u;
          EXPECT_EQ(stored, FromMemory(sample.file, kPixelopsBlueFirst | order).pixels) << way;
          ++storedRows;
        }
      } else if (info.storedLayout == 0) {
        EXPECT_EQ(info.pixelOffset, 0) << way;
        EXPECT_EQ(info.rowStride, 0) << way;
      }
      if (decoded.status == kDecodeOk) {
        ASSERT_EQ(status, kDecodeOk) << way << ": " << GetDecodeStatusText(status);
        EXPECT_EQ(info.width, decoded.width) << way;
        EXPECT_EQ(info.height, decoded.height) << way;
        EXPECT_EQ(info.format,
                  sample.file[0] == 'B' && sample.file[1] == 'M' ? kPixelopsBmp : kPixelopsTga)
            << way;
        if (sample.knownOrder) {
          EXPECT_EQ(info.topFirst, sample.topFirst) << way;
        }
        EXPECT_GT(info.bitsPerPixel, 0) << way;
        if (flags & kDecodeRgba) {
          bool opaque = true;
          for (size_t i = 3; i < decoded.pixels.size(); i += 4) opaque &= decoded.pixels[i] == 255;
          // Alpha that is not all 255 must have been declared.
          if (!opaque) {
            EXPECT_TRUE(info.hasAlpha) << way;
          }
          alphaDeclared += info.hasAlpha;
        }
        ++shown;
      } else if (OnlyPixelsTell(decoded.status)) {
        // The headers may be sound: what the pixels lack is the decode's to tell.
        EXPECT_TRUE(status == kDecodeOk || status == decoded.status)
            << way << ": " << GetDecodeStatusText(status);
      } else {
        EXPECT_EQ(status, decoded.status) << way << ": " << GetDecodeStatusText(status);
        ++refused;
      }
      if (status != kDecodeOk) {
        EXPECT_EQ(info.width, 0) << way;
        EXPECT_EQ(info.format, 0) << way;
      }
    }
  }
  EXPECT_GT(shown, 100);
  EXPECT_GT(refused, 10);
  EXPECT_GT(alphaDeclared, 5);
  EXPECT_GT(storedRows, 5);
}

TEST(DecodeApiTest, TopFirstIsTheBottomFirstPictureWithItsRowsReversed) {
  std::vector<Sample> samples = AllSamples();
  ScratchDir dir;
  int compared = 0;
  for (const Sample& sample : samples) {
    std::string path = dir.Path("file");
    ASSERT_TRUE(WriteWholeFile(path, sample.file));
    for (unsigned flags : {0u, unsigned{kDecodeRgba}}) {
      std::string way = sample.name + ", flags " + std::to_string(flags);
      Outcome bottom = FromMemory(sample.file, flags);
      Outcome top = FromMemory(sample.file, flags | kPixelopsTopFirst);
      DecodedImage image;
      Outcome topByPath =
          Take(DecodeImage(path.c_str(), flags | kPixelopsTopFirst, &image), &image, flags);
      // Of unknown size through a callback the rows go in as they come, reversed at the end.
      Outcome topStreamed = FromReader(sample.file, flags | kPixelopsTopFirst, 0, false);
      ASSERT_EQ(top.status, bottom.status) << way;
      ASSERT_EQ(topByPath.status, bottom.status) << way;
      ASSERT_TRUE(AgreesUnsized(topStreamed.status, bottom.status)) << way;
      if (bottom.status != kDecodeOk) continue;
      Bytes expected = ReverseRows(bottom.pixels, size_t{flags ? 4u : 3u} * bottom.width);
      EXPECT_EQ(top.pixels, expected) << way;
      EXPECT_EQ(topByPath.pixels, expected) << way;
      EXPECT_EQ(topStreamed.pixels, expected) << way;
      ++compared;
    }
  }
  EXPECT_GT(compared, 100);
}

// The picture with bytes 0 and 2 of each pixel exchanged.
Bytes ExchangeRedBlue(Bytes pixels, size_t pixelBytes) {
  for (size_t i = 0; i + pixelBytes <= pixels.size(); i += pixelBytes) {
    std::swap(pixels[i], pixels[i + 2]);
  }
  return pixels;
}

// At every processor level, from memory, by path and through a callback of unknown size, RGB and
// RGBA, bottom or top row first: the blue-first picture is the plain one with red and blue
// exchanged, and fails as the plain decode fails.
TEST(DecodeApiTest, BlueFirstIsThePictureWithRedAndBlueExchanged) {
  std::vector<Sample> samples = AllSamples();
  ScratchDir dir;
  std::string path = dir.Path("file");
  int compared = 0;
  for (int level : GetCpuLevels()) {
    ScopedCpuLevel scoped(level);
    for (const Sample& sample : samples) {
      ASSERT_TRUE(WriteWholeFile(path, sample.file));
      for (unsigned flags : {0u, unsigned{kDecodeRgba}}) {
        size_t pixelBytes = flags ? 4 : 3;
        for (unsigned top : {0u, unsigned{kPixelopsTopFirst}}) {
          std::string way = sample.name + ", level " + pixelops::GetCpuLevelName(level) +
                            ", flags " + std::to_string(flags | top);
          Outcome plain = FromMemory(sample.file, flags | top);
          unsigned blue = flags | top | kPixelopsBlueFirst;
          DecodedImage image;
          Outcome byPath = Take(DecodeImage(path.c_str(), blue, &image), &image, flags);
          Outcome inMemory = FromMemory(sample.file, blue);
          Outcome streamed = FromReader(sample.file, blue, 0, false);
          ASSERT_EQ(byPath.status, plain.status) << way;
          ASSERT_EQ(inMemory.status, plain.status) << way;
          ASSERT_TRUE(AgreesUnsized(streamed.status, plain.status)) << way;
          if (plain.status != kDecodeOk) continue;
          Bytes expected = ExchangeRedBlue(plain.pixels, pixelBytes);
          EXPECT_TRUE(byPath.pixels == expected) << way << ", by path";
          EXPECT_TRUE(inMemory.pixels == expected) << way << ", in memory";
          EXPECT_TRUE(streamed.pixels == expected) << way << ", streamed";
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 400);
}

// Every file decoded into a block of the caller's, by path, from memory and through a sized
// callback, packed and with rows 7 bytes apart from the next: the rows of the decode into a new
// block, and the bytes between and after them as they were; the decode's status where it fails,
// with `image` all 0.
TEST(DecodeApiTest, DecodeIntoTheCallersBlockGivesThePicture) {
  std::vector<Sample> samples = AllSamples();
  ScratchDir dir;
  std::string path = dir.Path("file");
  int compared = 0;
  for (const Sample& sample : samples) {
    ASSERT_TRUE(WriteWholeFile(path, sample.file));
    for (unsigned flags :
         {0u, unsigned{kDecodeRgba}, unsigned{kPixelopsTopFirst | kPixelopsBlueFirst},
          unsigned{kDecodeRgba | kPixelopsTopFirst}}) {
      Outcome plain = FromMemory(sample.file, flags);
      size_t pixelBytes = flags & kDecodeRgba ? 4 : 3;
      size_t rowBytes = pixelBytes * plain.width, rows = static_cast<size_t>(plain.height);
      for (size_t gap : {size_t{0}, size_t{7}}) {
        size_t stride = rowBytes + gap;
        Bytes block(plain.status == kDecodeOk ? stride * rows + 5 : 64, 0xA5);
        PixelopsBlock target = {block.data(), block.size(), gap == 0 ? 0 : stride};
        for (int way = 0; way < 3; ++way) {
          std::string name = sample.name + ", flags " + std::to_string(flags) + ", gap " +
                             std::to_string(gap) +
                             (way == 0   ? ", by path"
                              : way == 1 ? ", in memory"
                                         : ", streamed");
          std::fill(block.begin(), block.end(), 0xA5);
          DecodedImage image = {1, 1, nullptr};
          ChunkReader state{&sample.file};
          PixelopsReader reader = {ReadChunk, &state, static_cast<int64_t>(sample.file.size())};
          int status = way == 0   ? PixelopsDecodeInto(path.c_str(), flags, &target, &image)
                       : way == 1 ? PixelopsDecodeIntoMemory(sample.file.data(), sample.file.size(),
                                                             flags, &target, &image)
                                  : PixelopsDecodeIntoReader(&reader, flags, &target, &image);
          ASSERT_EQ(status, plain.status) << name;
          if (status != kDecodeOk) {
            EXPECT_TRUE(image.pixels == nullptr && image.width == 0 && image.height == 0) << name;
            continue;
          }
          ASSERT_EQ(image.pixels, block.data()) << name;
          EXPECT_EQ(image.width, plain.width) << name;
          EXPECT_EQ(image.height, plain.height) << name;
          bool same = true, untouched = true;
          for (size_t y = 0; y < rows; ++y) {
            const unsigned char* row = &block[y * stride];
            same = same && std::equal(row, row + rowBytes, &plain.pixels[y * rowBytes]);
            untouched = untouched && std::all_of(row + rowBytes, row + stride,
                                                 [](unsigned char c) { return c == 0xA5; });
          }
          untouched = untouched && std::all_of(block.end() - 5, block.end(),
                                               [](unsigned char c) { return c == 0xA5; });
          EXPECT_TRUE(same) << name;
          EXPECT_TRUE(untouched) << name << ": bytes beside the rows changed";
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 1000);
}

// A block the picture does not fit: kDecodeBlockTooSmall, nothing written, `image` all 0; one that
// it fits exactly, with no bytes after the last row, takes it.
TEST(DecodeApiTest, DecodeIntoABlockTooSmallWritesNothing) {
  const DecodeFixture fixture = GetDecodeFixture("Bmp24Bit");
  Outcome plain = FromMemory(fixture.file, 0);
  ASSERT_EQ(plain.status, kDecodeOk);
  size_t rowBytes = size_t{3} * plain.width, rows = static_cast<size_t>(plain.height);
  Bytes block(rowBytes * rows + 64, 0xA5);
  const struct {
    const char* name;
    size_t length;
    size_t stride;
    bool fits;
  } kCases[] = {
      {"exactly", rowBytes * rows, 0, true},
      {"exactly, with a stride", (rows - 1) * (rowBytes + 3) + rowBytes, rowBytes + 3, true},
      {"a byte short", rowBytes * rows - 1, 0, false},
      {"a byte short, with a stride", (rows - 1) * (rowBytes + 3) + rowBytes - 1, rowBytes + 3,
       false},
      {"a stride short of a row", block.size(), rowBytes - 1, false},
      {"no bytes", 0, 0, false},
  };
  for (const auto& c : kCases) {
    std::fill(block.begin(), block.end(), 0xA5);
    PixelopsBlock target = {block.data(), c.length, c.stride};
    DecodedImage image = {1, 1, nullptr};
    int status =
        PixelopsDecodeIntoMemory(fixture.file.data(), fixture.file.size(), 0, &target, &image);
    EXPECT_EQ(status, c.fits ? kDecodeOk : kDecodeBlockTooSmall) << c.name;
    if (!c.fits) {
      EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](unsigned char b) {
        return b == 0xA5;
      })) << c.name;
      EXPECT_TRUE(image.pixels == nullptr && image.width == 0) << c.name;
    }
  }
  DecodedImage image;
  EXPECT_EQ(PixelopsDecodeIntoMemory(fixture.file.data(), fixture.file.size(), 0, nullptr, &image),
            kDecodeBlockTooSmall);
  PixelopsBlock none = {nullptr, 1000, 0};
  EXPECT_EQ(PixelopsDecodeInto("no such file", 0, &none, &image), kDecodeBlockTooSmall);
  EXPECT_STREQ(GetDecodeStatusText(kDecodeBlockTooSmall),
               "the picture does not fit the block given");
}

TEST(DecodeApiTest, CallbackGivesTheMemoryDecodeForEveryFile) {
  std::vector<Sample> samples = AllSamples();
  int compared = 0;
  for (const Sample& sample : samples) {
    for (unsigned flags : {0u, unsigned{kDecodeRgba}}) {
      Outcome expected = FromMemory(sample.file, flags);
      for (size_t chunk : {size_t{1}, size_t{7}, size_t{65536}}) {
        for (bool sized : {true, false}) {
          std::string way = sample.name + ", flags " + std::to_string(flags) + ", chunk " +
                            std::to_string(chunk) + (sized ? ", sized" : ", size unknown");
          Outcome streamed = FromReader(sample.file, flags, chunk, sized);
          if (sized) {
            ASSERT_EQ(streamed.status, expected.status)
                << way << ": " << GetDecodeStatusText(streamed.status);
          } else {
            ASSERT_TRUE(AgreesUnsized(streamed.status, expected.status))
                << way << ": " << GetDecodeStatusText(streamed.status);
          }
          EXPECT_EQ(streamed.width, expected.width) << way;
          EXPECT_EQ(streamed.height, expected.height) << way;
          EXPECT_TRUE(streamed.pixels == expected.pixels) << way;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 1000);
}

// Every fixture cut short at a few places: the callback, sized or not, and failing there instead
// of ending, gives what the memory decode of the cut bytes gives.
TEST(DecodeApiTest, CutStreamsGiveWhatTheCutFileGives) {
  int failures = 0;
  for (const DecodeFixture& fixture : MakeDecodeFixtures()) {
    const Bytes& file = fixture.file;
    for (size_t cut : {size_t{0}, size_t{10}, size_t{60}, file.size() / 2, file.size() - 1}) {
      Bytes shorter(file.begin(), file.begin() + static_cast<ptrdiff_t>(cut));
      for (unsigned flags : {0u, unsigned{kDecodeRgba | kPixelopsTopFirst}}) {
        std::string way = fixture.name + " cut at " + std::to_string(cut);
        Outcome expected = FromMemory(shorter, flags);
        Outcome sized = FromReader(shorter, flags, 7, true);
        Outcome unknown = FromReader(shorter, flags, 7, false);
        EXPECT_EQ(sized.status, expected.status) << way;
        EXPECT_TRUE(AgreesUnsized(unknown.status, expected.status)) << way;
        EXPECT_TRUE(unknown.pixels == expected.pixels) << way;
        // The whole file behind a callback that fails at the cut: the data ends there.
        ChunkReader state{&file};
        state.failAt = static_cast<int64_t>(cut);
        PixelopsReader reader = {ReadChunk, &state, -1};
        DecodedImage image;
        Outcome failed = Take(PixelopsDecodeReader(&reader, flags, &image), &image, flags);
        EXPECT_TRUE(AgreesUnsized(failed.status, expected.status)) << way;
        failures += expected.status != kDecodeOk;
      }
    }
  }
  EXPECT_GT(failures, 100);
}

// A 24-bit BMP or Targa file `side` pixels square, of which only `pixelBytes` of pixel data follow
// the headers.
Bytes BmpCutAfter(int side, size_t pixelBytes, uint32_t compression = 0, uint16_t bits = 24) {
  BmpLayout layout;
  layout.compression = compression;
  layout.bits = bits;
  if (bits == 8) layout.palette.assign(256, 0x808080);
  size_t data = static_cast<size_t>((side * bits / 8 + 3) & ~3) * side;
  Bytes file = EncodeBmpHeaders(layout, side, side, data);
  file.resize(file.size() + pixelBytes, 0x5A);
  return file;
}

Bytes TgaCutAfter(int side, size_t pixelBytes) {
  TgaLayout layout;
  Bytes file = EncodeTgaHeaders(layout, side, side);
  file.resize(file.size() + pixelBytes, 0x5A);
  return file;
}

// The information comes from the headers alone: a 4096 x 4096 file that ends after them, or an
// eighth of the way through its pixels, has it, while the decode refuses it; a callback gives no
// more than the headers, and the call never asks it for more than a BMP header's 154 bytes.
TEST(DecodeApiTest, InfoReadsOnlyTheHeaders) {
  ScratchDir dir;
  const size_t kEighth = size_t{4096} * 4096 * 3 / 8;
  struct Case {
    const char* name;
    Bytes file;
    int decodeStatus;
    int format;
  };
  const Case kCases[] = {
      {"BMP cut after its headers", BmpCutAfter(4096, 0), kDecodeBadSize, kPixelopsBmp},
      {"BMP cut in its pixels", BmpCutAfter(4096, kEighth), kDecodeTruncated, kPixelopsBmp},
      {"Targa cut after its header", TgaCutAfter(4096, 0), kDecodeBadSize, kPixelopsTga},
      {"Targa cut in its pixels", TgaCutAfter(4096, kEighth), kDecodeTruncated, kPixelopsTga},
  };
  for (const Case& c : kCases) {
    std::string path = dir.Path("cut");
    ASSERT_TRUE(WriteWholeFile(path, c.file));
    DecodedImage image;
    EXPECT_EQ(DecodeImage(path.c_str(), 0, &image), c.decodeStatus) << c.name;
    PixelopsImageInfo info;
    ASSERT_EQ(PixelopsGetImageInfo(path.c_str(), 0, &info), kDecodeOk) << c.name;
    EXPECT_EQ(info.width, 4096) << c.name;
    EXPECT_EQ(info.height, 4096) << c.name;
    EXPECT_EQ(info.format, c.format) << c.name;
    EXPECT_EQ(info.bitsPerPixel, 24) << c.name;
    EXPECT_EQ(info.hasAlpha, 0) << c.name;
    EXPECT_EQ(info.topFirst, 0) << c.name;
    ChunkReader state{&c.file};
    PixelopsReader reader = {ReadChunk, &state, -1};
    PixelopsImageInfo streamed;
    ASSERT_EQ(PixelopsGetImageInfoReader(&reader, 0, &streamed), kDecodeOk) << c.name;
    EXPECT_TRUE(SameInfo(info, streamed)) << c.name;
    EXPECT_LE(state.position, size_t{154}) << c.name;
  }
}

// A header that claims far more rows than follow, of unknown size: the decode fails once the data
// ends, with no block larger than the first part of the picture (8 MiB) mapped by then. Stored
// rows, and run-length codes that end the bitmap at once.
TEST(DecodeApiTest, LyingHeaderOfUnknownSizeFailsWithoutTheWholeBlock) {
  struct Case {
    const char* name;
    Bytes file;
    int status;
  };
  // Enough bytes after the headers that the callback is read after the picture is allocated.
  Bytes rle = BmpCutAfter(18000, 0, 1, 8);
  for (int i = 0; i < 2000; ++i) rle.insert(rle.end(), {255, 7});
  rle.insert(rle.end(), {0, 1});
  const Case kCases[] = {
      {"24-bit BMP", BmpCutAfter(18000, 5000), kDecodeTruncated},
      {"RLE8 BMP", rle, kDecodeBadSize},
      {"Targa", TgaCutAfter(18000, 5000), kDecodeTruncated},
  };
  for (const Case& c : kCases) {
    for (unsigned flags : {0u, unsigned{kPixelopsTopFirst}}) {
      ChunkReader used{nullptr};
      Outcome outcome = FromReader(c.file, flags, 0, false, &used);
      EXPECT_EQ(outcome.status, c.status) << c.name << ": " << GetDecodeStatusText(outcome.status);
      EXPECT_EQ(outcome.pixels.size(), 0u) << c.name;
      EXPECT_GT(used.calls, 1u) << c.name;
#if defined(__GLIBC__)
      // The picture would be 972 MB; what the heap mapped for it stays near its first part.
      EXPECT_LT(used.largestMapped, size_t{16} << 20) << c.name;
#endif
      // Told its size, the decode refuses the file before reading pixels, as a file's.
      EXPECT_EQ(FromReader(c.file, flags, 0, true).status, FromMemory(c.file, flags).status)
          << c.name;
    }
  }
}

// A picture larger than the first part of a growing block, of unknown size: the block grows as
// the rows come, and rows that arrive in the other order are put in order at the end. Stored
// rows both ways up, and run-length codes, read a row's worth at a time and all at once.
TEST(DecodeApiTest, LargePictureOfUnknownSizeGrowsAndComesInOrder) {
  const int kWidth = 1500, kHeight = 2100;  // 9.4 MB of RGB: more than the first 8 MiB
  Bytes rows(size_t{kWidth} * 3 * kHeight);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<unsigned char>(i * 7 + i / 4500);
  BmpLayout up, down;
  down.topDown = true;
  BmpLayout rle;
  rle.bits = 8;
  rle.compression = 1;
  for (int i = 0; i < 256; ++i) rle.palette.push_back(static_cast<uint32_t>(i * 0x010203));
  Bytes codes;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; x += 250) {
      codes.insert(codes.end(), {250, static_cast<unsigned char>(x + y)});
    }
    codes.insert(codes.end(), {0, 0});
  }
  const Bytes kFiles[] = {EncodeBmp(up, kWidth, kHeight, rows),
                          EncodeBmp(down, kWidth, kHeight, rows),
                          EncodeBmp(rle, kWidth, kHeight, codes)};
  for (const Bytes& file : kFiles) {
    for (unsigned flags : {0u, unsigned{kPixelopsTopFirst}, unsigned{kDecodeRgba}}) {
      Outcome expected = FromMemory(file, flags);
      ASSERT_EQ(expected.status, kDecodeOk);
      for (size_t chunk : {size_t{kWidth * 3}, size_t{0}}) {
        Outcome streamed = FromReader(file, flags, chunk, false);
        ASSERT_EQ(streamed.status, kDecodeOk) << GetDecodeStatusText(streamed.status);
        size_t differ = 0;
        while (differ < expected.pixels.size() && differ < streamed.pixels.size() &&
               streamed.pixels[differ] == expected.pixels[differ]) {
          ++differ;
        }
        EXPECT_TRUE(streamed.pixels == expected.pixels)
            << "flags " << flags << ", chunk " << chunk << ": from byte " << differ << " of "
            << expected.pixels.size();
      }
    }
  }
}

TEST(DecodeApiTest, NewCallsRefuseUnknownFlags) {
  const Bytes file = GetDecodeFixture("Bmp24Bit").file;
  for (unsigned flags : {32u, 0x80000000u}) {
    PixelopsImageInfo info;
    EXPECT_EQ(PixelopsGetImageInfoMemory(file.data(), file.size(), flags, &info), kDecodeBadFlags);
    EXPECT_EQ(info.width, 0);
    ChunkReader state{&file};
    PixelopsReader reader = {ReadChunk, &state, -1};
    DecodedImage image;
    EXPECT_EQ(PixelopsDecodeReader(&reader, flags, &image), kDecodeBadFlags);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(PixelopsGetImageInfoReader(&reader, flags, &info), kDecodeBadFlags);
    EXPECT_EQ(state.calls, 0u);
  }
  // No reader, or one without a read function, is data that ends at once.
  DecodedImage image;
  EXPECT_EQ(PixelopsDecodeReader(nullptr, 0, &image), kDecodeUnknownFormat);
  PixelopsReader none = {nullptr, nullptr, -1};
  EXPECT_EQ(PixelopsDecodeReader(&none, kDecodeOnlyBmp, &image), kDecodeNotBmp);
}

#ifndef _WIN32
// A pipe's read end, read until `count` bytes or the end: a pipe gives what it holds, which is
// no end until the writer closes it.
size_t ReadPipe(void* context, void* buffer, size_t count) {
  int fd = *static_cast<int*>(context);
  size_t done = 0;
  while (done < count) {
    ssize_t got = read(fd, static_cast<unsigned char*>(buffer) + done, count - done);
    if (got <= 0) break;  // the end, or an error: either ends the data
    done += static_cast<size_t>(got);
  }
  return done;
}

// A real pipe, written by another thread in small writes, decodes as the file in memory: stored
// rows larger than the pipe's buffer, and run-length data.
TEST(DecodeApiTest, PipeFromAWriterThreadDecodes) {
  int piped = 0;
  for (const DecodeFixture& fixture : MakeDecodeFixtures(301, 257)) {
    if (fixture.name != "Bmp24Bit" && fixture.name != "BmpRle24" &&
        fixture.name != "TgaRle32TopRight" && fixture.name != "Bmp8BitTopDown") {
      continue;
    }
    ++piped;
    // The stored ones pass the pipe's buffer; the run-length ones go by the codes' reader.
    if (fixture.name.find("Rle") == std::string::npos) {
      ASSERT_GT(fixture.file.size(), size_t{65536}) << fixture.name;
    }
    for (unsigned flags : {0u, unsigned{kDecodeRgba | kPixelopsTopFirst}}) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      std::thread writer([&fixture, fd = fds[1]] {
        for (size_t at = 0; at < fixture.file.size();) {
          ssize_t wrote =
              write(fd, fixture.file.data() + at, std::min<size_t>(1000, fixture.file.size() - at));
          if (wrote <= 0) break;
          at += static_cast<size_t>(wrote);
        }
        close(fd);
      });
      PixelopsReader reader = {ReadPipe, &fds[0], -1};
      DecodedImage image;
      Outcome outcome = Take(PixelopsDecodeReader(&reader, flags, &image), &image, flags);
      // Read what is left so that the writer never blocks.
      unsigned char rest[4096];
      while (read(fds[0], rest, sizeof rest) > 0) {
      }
      writer.join();
      close(fds[0]);
      Outcome expected = FromMemory(fixture.file, flags);
      ASSERT_EQ(outcome.status, kDecodeOk)
          << fixture.name << ": " << GetDecodeStatusText(outcome.status);
      EXPECT_TRUE(outcome.pixels == expected.pixels) << fixture.name;
    }
  }
  EXPECT_EQ(piped, 4);
}
#endif

}  // namespace
