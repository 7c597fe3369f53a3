// SPDX-License-Identifier: Zlib
// Pictures of more than 8 MB, whose blocks ask for large pages (on Linux) and have them faulted in
// one at a time just ahead of the writes that fill them: each way a reader or decoder fills such
// a block (rows read straight in, rows converted bottom up and top down, run-length rows both
// ways, from a file and from memory) gives the whole picture, byte for byte, both when every
// large page comes quickly and when every one is slow to come and leaves the block beyond it to
// small pages. The writers put such a picture whole into its file in pieces of either size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "file_io.h"
#include "image_encoder.h"
#include "imagefiles.h"
#include "test_support.h"

namespace {

// 2048 x 1366 pixels of 3 bytes: just past the 8 MB from which a block asks for large pages.
const int kWidth = 2048;
const int kHeight = 1366;

// No byte of a colour is 0, so that a stray zero written into the block shows.
uint32_t GetColour(uint32_t index) {  // 0xRRGGBB
  return (1 + index) << 16 | (1 + index * 7 % 255) << 8 | (255 - index % 255);
}

// Runs of 5 pixels of one index, so that the run-length files have runs.
uint32_t GetIndex(int x, int y) { return static_cast<uint32_t>(x / 5 + y * 3) % 256; }

std::vector<uint32_t> GetIndices() {
  std::vector<uint32_t> indices;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) indices.push_back(GetIndex(x, y));
  }
  return indices;
}

// The picture every file below holds: red, green, blue, bottom row first.
Bytes MakeLargePicture() {
  Bytes picture;
  for (uint32_t index : GetIndices()) {
    uint32_t c = GetColour(index);
    picture.insert(picture.end(),
                   {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                    static_cast<unsigned char>(c)});
  }
  return picture;
}

// RLE8 codes: each row's runs as encoded runs, an end-of-line code after each row and the
// end-of-bitmap code after the last.
Bytes EncodeRle8Rows() {
  Bytes data;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth;) {
      int run = 1;
      while (x + run < kWidth && run < 255 && GetIndex(x + run, y) == GetIndex(x, y)) ++run;
      data.insert(data.end(),
                  {static_cast<unsigned char>(run), static_cast<unsigned char>(GetIndex(x, y))});
      x += run;
    }
    data.insert(data.end(), {0, 0});
  }
  data.insert(data.end(), {0, 1});
  return data;
}

Bytes EncodeBmpKind(uint16_t bits, bool topDown, bool rle) {
  BmpLayout layout;
  layout.bits = bits;
  layout.topDown = topDown;
  std::vector<uint32_t> values = GetIndices();
  if (bits == 8) {
    for (uint32_t i = 0; i < 256; ++i) layout.palette.push_back(GetColour(i));
  } else {
    for (uint32_t& value : values) value = GetColour(value);
  }
  if (!rle) return EncodeBmpPicture(layout, kWidth, kHeight, values);
  layout.compression = 1;
  return EncodeBmp(layout, kWidth, kHeight, EncodeRle8Rows());
}

Bytes EncodeTgaKind(unsigned char type, unsigned char descriptor) {
  TgaLayout layout;
  layout.type = type;
  layout.descriptor = descriptor;
  Bytes stored;  // blue, green, red
  for (uint32_t index : GetIndices()) {
    uint32_t c = GetColour(index);
    stored.insert(stored.end(), {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                                 static_cast<unsigned char>(c >> 16)});
  }
  return EncodeTga(layout, kWidth, kHeight, stored);
}

struct LargeCase {
  const char* name;
  Bytes file;
  bool targa;
  bool reader;  // ReadBmp or ReadTga takes the file too
};

// Where two pictures first differ, or empty.
std::string FirstDifference(const unsigned char* got, const Bytes& want) {
  for (size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i]) {
      return "byte " + std::to_string(i) + " is " + std::to_string(got[i]) + ", not " +
             std::to_string(want[i]);
    }
  }
  return "";
}

TEST(LargePictureTest, EveryWayOfFillingTheBlockGivesThePicture) {
  const Bytes picture = MakeLargePicture();
  ASSERT_GE(picture.size(), size_t{8} << 20);
  const LargeCase cases[] = {
      {"24-bit BMP, rows read straight in", EncodeBmpKind(24, false, false), false, true},
      {"24-bit BMP, top down", EncodeBmpKind(24, true, false), false, false},
      {"8-bit BMP", EncodeBmpKind(8, false, false), false, false},
      {"RLE8 BMP", EncodeBmpKind(8, false, true), false, false},
      {"Targa, rows read straight in", EncodeTgaKind(2, 0), true, true},
      {"Targa, top down", EncodeTgaKind(2, kTgaTopLeft), true, true},
      {"run-length Targa, top down", EncodeTgaKind(10, kTgaTopLeft), true, false},
  };
  ScratchDir dir;
  // Every large page quick to come, then every one slow.
  for (int64_t slow : {INT64_MAX, int64_t{-1}}) {
    int64_t before = pixelops::SetSlowLargePage(slow);
    for (const LargeCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (slow < 0 ? ", every large page slow" : ""));
      std::string path = dir.Path(c.targa ? "large.tga" : "large.bmp");
      WriteWholeFile(path, c.file);
      for (bool memory : {false, true}) {
        DecodedImage image;
        int status = memory ? DecodeImageMemory(c.file.data(), c.file.size(), 0, &image)
                            : DecodeImage(path.c_str(), 0, &image);
        ASSERT_EQ(status, kDecodeOk) << (memory ? "from memory" : "from the file");
        EXPECT_EQ(image.width, kWidth);
        EXPECT_EQ(image.height, kHeight);
        EXPECT_EQ(FirstDifference(image.pixels, picture), "")
            << (memory ? "from memory" : "from the file");
        free(image.pixels);
      }
      if (!c.reader) continue;
      Block block;
      if (c.targa) {
        TgaImage image;
        ASSERT_EQ(ReadTga(path.c_str(), &image), 1);
        block.reset(image.pixels);
      } else {
        BITMAPINFOHEADER info;
        block.reset(ReadBmp(path.c_str(), &info));
        ASSERT_NE(block, nullptr);
      }
      EXPECT_EQ(FirstDifference(block.get(), picture), "") << "the reader";
    }
    pixelops::SetSlowLargePage(before);
  }
}

// The writers hand a large file to the system in pieces of a few megabytes, and after one slow to
// write in pieces of half a megabyte: either way the file holds the header and every pixel, the
// caller's block ends up blue, green, red (WriteBmp, WriteTga) or as it was (PixelopsWriteFile).
TEST(LargePictureTest, WritersPutEveryPixelInPiecesOfEitherSize) {
  const Bytes picture = MakeLargePicture();
  Bytes stored = picture;
  for (size_t i = 0; i < stored.size(); i += 3) std::swap(stored[i], stored[i + 2]);
  ScratchDir dir;
  for (int64_t slow : {INT64_MAX, int64_t{-1}}) {
    int64_t before = pixelops::SetSlowWritePiece(slow);
    for (bool targa : {false, true}) {
      SCOPED_TRACE(std::string(targa ? "WriteTga" : "WriteBmp") +
                   (slow < 0 ? ", every piece slow" : ""));
      std::string path = dir.Path(targa ? "written.tga" : "written.bmp");
      Bytes pixels = picture;
      int written = targa ? WriteTga(path.c_str(), kWidth, kHeight, pixels.data())
                          : WriteBmp(path.c_str(), kWidth, kHeight, pixels.data());
      ASSERT_EQ(written, 1);
      EXPECT_TRUE(pixels == stored) << "the block is not blue, green, red";
      Bytes file = ReadWholeFile(path);
      size_t headerBytes = targa ? 18 : 54;
      ASSERT_EQ(file.size(), headerBytes + stored.size());
      EXPECT_EQ(FirstDifference(file.data() + headerBytes, stored), "");
      // PixelopsWriteFile of the same picture gives the same file: blue, green, red pixels
      // straight from the block, red, green, blue ones converted through its staging buffer.
      for (unsigned layout : {unsigned{kPixelopsBgr}, unsigned{kPixelopsRgb}}) {
        SCOPED_TRACE(layout == kPixelopsBgr ? "PixelopsWriteFile, BGR" : "PixelopsWriteFile, RGB");
        const Bytes& source = layout == kPixelopsBgr ? stored : picture;
        PixelopsPixels block = {source.data(), kWidth, kHeight, 0, layout};
        ASSERT_EQ(PixelopsWriteFile(path.c_str(), targa ? kPixelopsTga : kPixelopsBmp, &block, 0),
                  0);
        EXPECT_TRUE(ReadWholeFile(path) == file) << "not WriteBmp's or WriteTga's file";
      }
    }
    pixelops::SetSlowWritePiece(before);
  }
}

}  // namespace
