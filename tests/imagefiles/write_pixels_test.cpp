// SPDX-License-Identifier: Zlib
// PixelopsWriteFile and PixelopsWriteMemory: every layout, stride, row order, run-length and alpha
// choice read back by our decoder to the caller's picture, from a file and from memory alike;
// 3-channel files byte for byte those of WriteBmp and WriteTga; our files read by the outside
// decoders at hand (stb_image in process, Pillow, ImageMagick, SDL2_image where built) to the same
// pixels; the packets of run-length files; refusals; memory that runs out.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imagefiles.h"
#include "scratch_memory.h"
#include "stb_image.h"
#include "test_support.h"

#ifdef IMAGEFILES_HAVE_SDL2_IMAGE
#include <SDL_image.h>
#endif

namespace {

// A width x height picture of red, green, blue, alpha, bottom row first: MakePicture's colours and
// an alpha of its own, which no channel repeats.
Bytes MakeRgbaPicture(int width, int height) {
  Bytes rgb = MakePicture(width, height);
  Bytes rgba;
  for (size_t i = 0; i < rgb.size() / 3; ++i) {
    rgba.insert(rgba.end(), rgb.begin() + 3 * i, rgb.begin() + 3 * i + 3);
    rgba.push_back(static_cast<unsigned char>(i * 37 + 11));
  }
  return rgba;
}

// A picture whose rows run-length packets must cut: one of a single colour across two rows (a run
// that goes on across the row end), 128-pixel limits in runs and in raw stretches, pairs among
// single pixels.
Bytes MakePacketPicture(int width, int height) {
  Bytes rgba(size_t{4} * width * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &rgba[(size_t{1} * y * width + x) * 4];
      unsigned v;
      if (y < 2) {
        v = 0x10;  // one run over both rows
      } else if (y == 2) {
        v = static_cast<unsigned>(x);  // all different: raw packets of 128
      } else {
        v = static_cast<unsigned>(x / (1 + x % 3));  // pairs and single pixels by turns
      }
      p[0] = static_cast<unsigned char>(v);
      p[1] = static_cast<unsigned char>(v >> 8);
      p[2] = 200;
      p[3] = static_cast<unsigned char>(y == 0 ? 0 : 255 - v);
    }
  }
  return rgba;
}

struct LayoutCase {
  const char* name;
  unsigned layout;
  size_t channels;
  bool bgr;
};
const LayoutCase kLayouts[] = {
    {"rgb", kPixelopsRgb, 3, false},
    {"rgba", kPixelopsRgba, 4, false},
    {"bgr", kPixelopsBgr, 3, true},
    {"bgra", kPixelopsBgra, 4, true},
};

// The caller's block of `rgba` (bottom row first) in a layout: rows `extra` bytes longer than
// their pixels, filled with 0xA5, top row first with `topFirst`.
struct CallerBlock {
  Bytes bytes;
  PixelopsPixels pixels;
};

CallerBlock MakeBlock(const Bytes& rgba, int width, int height, const LayoutCase& layout,
                      size_t extra, bool topFirst) {
  size_t rowBytes = layout.channels * width;
  size_t stride = rowBytes + extra;
  CallerBlock block;
  block.bytes.assign(stride * height, 0xA5);
  for (int y = 0; y < height; ++y) {
    int row = topFirst ? height - 1 - y : y;
    for (int x = 0; x < width; ++x) {
      const unsigned char* from = &rgba[(size_t{1} * y * width + x) * 4];
      unsigned char* to = &block.bytes[row * stride + x * layout.channels];
      to[0] = from[layout.bgr ? 2 : 0];
      to[1] = from[1];
      to[2] = from[layout.bgr ? 0 : 2];
      if (layout.channels == 4) to[3] = from[3];
    }
  }
  block.pixels.pixels = block.bytes.data();
  block.pixels.width = width;
  block.pixels.height = height;
  block.pixels.stride = extra == 0 ? 0 : stride;
  block.pixels.layout = layout.layout | (topFirst ? unsigned{kPixelopsTopFirst} : 0u);
  return block;
}

// `rgba` with every alpha 255: what a file without alpha reads back as.
Bytes Opaque(Bytes rgba) {
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return rgba;
}

// Packed red, green, blue of `rgba`.
Bytes DropAlpha(const Bytes& rgba) {
  Bytes rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i] + 3);
  return rgb;
}

// A row source over a caller's block for PixelopsWriteFileRows, which notes the bands asked for
// and fails with `error` at call `failAt`.
struct BlockRows {
  explicit BlockRows(const CallerBlock* caller) : block(caller) {}
  const CallerBlock* block;
  std::vector<std::pair<int32_t, int32_t>> asked;  // first row and count of each call
  int failAt = -1;
  int error = EIO;
};

int GetBlockRows(void* context, int32_t first, int32_t count, void* pixels, size_t stride) {
  BlockRows* rows = static_cast<BlockRows*>(context);
  if (static_cast<int>(rows->asked.size()) == rows->failAt) return rows->error;
  rows->asked.push_back({first, count});
  const PixelopsPixels& p = rows->block->pixels;
  unsigned channels = p.layout & ~unsigned{kPixelopsTopFirst};
  size_t rowBytes =
      (channels == kPixelopsRgba || channels == kPixelopsBgra ? 4 : 3) * size_t(p.width);
  size_t blockStride = p.stride != 0 ? p.stride : rowBytes;
  for (int32_t i = 0; i < count; ++i) {
    memcpy(static_cast<unsigned char*>(pixels) + i * stride,
           rows->block->bytes.data() + (first + i) * blockStride, rowBytes);
  }
  return 0;
}

PixelopsRowSource MakeRowSource(BlockRows* rows) {
  const PixelopsPixels& p = rows->block->pixels;
  return PixelopsRowSource{p.width, p.height, p.layout, GetBlockRows, rows};
}

// Whether the bands asked for took every row once, in the file's order: bottom row first.
bool AskedEachRowOnceBottomFirst(const BlockRows& rows) {
  const PixelopsPixels& p = rows.block->pixels;
  bool topFirst = (p.layout & kPixelopsTopFirst) != 0;
  int32_t next = 0;  // rows given so far, counted from the bottom
  for (const auto& band : rows.asked) {
    int32_t bottom = topFirst ? p.height - band.first - band.second : band.first;
    if (band.second <= 0 || bottom != next) return false;
    next += band.second;
  }
  return next == p.height;
}

// The file PixelopsWriteMemory makes, or empty with a failure.
Bytes WriteToMemory(PixelopsFormat format, const PixelopsPixels& pixels, unsigned options) {
  void* bytes = nullptr;
  size_t length = 0;
  int error = PixelopsWriteMemory(format, &pixels, options, &bytes, &length);
  EXPECT_EQ(error, 0) << strerror(error);
  if (error != 0) return Bytes();
  Bytes file(static_cast<unsigned char*>(bytes), static_cast<unsigned char*>(bytes) + length);
  free(bytes);
  return file;
}

// Our decoder's RGBA pixels of a file in memory, bottom row first; empty when it refuses it.
Bytes DecodeOurs(const Bytes& file, int width, int height) {
  DecodedImage image;
  int status = DecodeImageMemory(file.data(), file.size(), kDecodeRgba, &image);
  Block block(image.pixels);
  EXPECT_EQ(status, kDecodeOk) << GetDecodeStatusText(status);
  if (status != kDecodeOk || image.width != width || image.height != height) return Bytes();
  return Bytes(image.pixels, image.pixels + size_t{4} * width * height);
}

// Every format, layout, stride, row order, run-length choice and alpha choice, at sizes that pad
// BMP rows by 1 to 3 bytes and cut packets: the file reads back as the caller's picture, the file
// and the memory block are the same bytes, the header says 24 or 32 bits, and the caller's block
// is as it was; at every processor level, each with its own row converters.
TEST(PixelopsWriteTest, EveryLayoutStrideOrderAndOptionReadsBackAsThePicture) {
  ScratchDir dir;
  const int kSizes[][2] = {{1, 1}, {13, 7}, {130, 5}};
  for (int level : GetCpuLevels()) {
    ScopedCpuLevel scoped(level);
    SCOPED_TRACE(pixelops::GetCpuLevelName(level));
    for (const auto& size : kSizes) {
      int width = size[0], height = size[1];
      Bytes picture =
          size[0] == 130 ? MakePacketPicture(width, height) : MakeRgbaPicture(width, height);
      for (PixelopsFormat format : {kPixelopsBmp, kPixelopsTga}) {
        for (const LayoutCase& layout : kLayouts) {
          for (size_t extra : {size_t{0}, size_t{5}}) {
            for (bool topFirst : {false, true}) {
              for (unsigned options :
                   {0u, unsigned{kPixelopsWriteRle}, unsigned{kPixelopsDropAlpha},
                    unsigned{kPixelopsWriteRle | kPixelopsDropAlpha}}) {
                bool rle = (options & kPixelopsWriteRle) != 0;
                bool drop = (options & kPixelopsDropAlpha) != 0;
                if ((rle && format == kPixelopsBmp) || (drop && layout.channels == 3)) continue;
                SCOPED_TRACE(std::string(format == kPixelopsBmp ? "bmp " : "tga ") + layout.name +
                             " " + std::to_string(width) + " x " + std::to_string(height) +
                             " extra " + std::to_string(extra) + (topFirst ? " top first" : "") +
                             (rle ? " rle" : "") + (drop ? " drop alpha" : ""));
                CallerBlock block = MakeBlock(picture, width, height, layout, extra, topFirst);
                const Bytes before = block.bytes;
                Bytes file = WriteToMemory(format, block.pixels, options);
                ASSERT_FALSE(file.empty());
                bool alpha = layout.channels == 4 && !drop;
                EXPECT_EQ(DecodeOurs(file, width, height), alpha ? picture : Opaque(picture));
                if (format == kPixelopsBmp) {
                  EXPECT_EQ(GetLe16(file, 28), alpha ? 32 : 24);
                  EXPECT_EQ(GetLe32(file, 14), alpha ? 108u : 40u);
                } else {
                  EXPECT_EQ(file[2], rle ? 10 : 2);
                  EXPECT_EQ(file[16], alpha ? 32 : 24);
                  EXPECT_EQ(file[17], alpha ? 8 : 0);
                }
                std::string path = dir.Path(format == kPixelopsBmp ? "out.bmp" : "out.tga");
                ASSERT_EQ(PixelopsWriteFile(path.c_str(), format, &block.pixels, options), 0);
                EXPECT_EQ(ReadWholeFile(path), file);
                BlockRows rows(&block);
                PixelopsRowSource source = MakeRowSource(&rows);
                ASSERT_EQ(PixelopsWriteFileRows(path.c_str(), format, &source, options), 0);
                EXPECT_EQ(ReadWholeFile(path), file) << "from a row source";
                EXPECT_TRUE(AskedEachRowOnceBottomFirst(rows));
                EXPECT_EQ(block.bytes, before) << "the caller's block changed";
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"out.bmp", "out.tga"}));
}

// A picture of several bands through a row source: the file PixelopsWriteFile writes, every row
// asked for once, bottom row first, in more than one band; in every layout and row order, each
// option, and with BMP rows padded (999 pixels of 3 bytes).
TEST(PixelopsWriteTest, RowSourceOfManyBandsWritesTheFileOfTheWholeBlock) {
  ScratchDir dir;
  const int kWidth = 999, kHeight = 700;
  Bytes picture = MakeRgbaPicture(kWidth, kHeight);
  for (PixelopsFormat format : {kPixelopsBmp, kPixelopsTga}) {
    for (const LayoutCase& layout : kLayouts) {
      for (bool topFirst : {false, true}) {
        for (unsigned options : {0u, unsigned{kPixelopsWriteRle}, unsigned{kPixelopsDropAlpha}}) {
          if (options == kPixelopsWriteRle && format == kPixelopsBmp) continue;
          if (options == kPixelopsDropAlpha && layout.channels == 3) continue;
          SCOPED_TRACE(std::string(format == kPixelopsBmp ? "bmp " : "tga ") + layout.name +
                       (topFirst ? " top first" : "") + " options " + std::to_string(options));
          CallerBlock block = MakeBlock(picture, kWidth, kHeight, layout, 0, topFirst);
          std::string whole = dir.Path("whole"), banded = dir.Path("banded");
          ASSERT_EQ(PixelopsWriteFile(whole.c_str(), format, &block.pixels, options), 0);
          BlockRows rows(&block);
          PixelopsRowSource source = MakeRowSource(&rows);
          ASSERT_EQ(PixelopsWriteFileRows(banded.c_str(), format, &source, options), 0);
          EXPECT_EQ(ReadWholeFile(banded), ReadWholeFile(whole));
          EXPECT_TRUE(AskedEachRowOnceBottomFirst(rows));
          EXPECT_GT(rows.asked.size(), 1u);
        }
      }
    }
  }
}

// A row source that fails ends the write with its error, in the first band or a later one: the
// earlier file is kept, nothing else is left, no later rows are asked for. A null source or
// getRows, and shapes PixelopsWriteFile refuses, give EINVAL.
TEST(PixelopsWriteTest, RowSourceThatFailsKeepsTheEarlierFile) {
  ScratchDir dir;
  Bytes picture = MakeRgbaPicture(999, 700);
  CallerBlock block = MakeBlock(picture, 999, 700, kLayouts[3], 0, true);
  std::string path = dir.Path("earlier.tga");
  ASSERT_TRUE(WriteWholeFile(path, {1, 2, 3}));
  for (int failAt : {0, 1, 2}) {
    for (int error : {EIO, EINTR}) {
      SCOPED_TRACE("call " + std::to_string(failAt) + " fails with " + strerror(error));
      BlockRows rows(&block);
      rows.failAt = failAt;
      rows.error = error;
      PixelopsRowSource source = MakeRowSource(&rows);
      errno = 0;
      EXPECT_EQ(PixelopsWriteFileRows(path.c_str(), kPixelopsTga, &source, 0), error);
      EXPECT_EQ(errno, error);
      EXPECT_EQ(rows.asked.size(), static_cast<size_t>(failAt));
      EXPECT_EQ(ReadWholeFile(path), (Bytes{1, 2, 3}));
      EXPECT_EQ(dir.List(), (std::vector<std::string>{"earlier.tga"}));
    }
  }
  BlockRows rows(&block);
  PixelopsRowSource source = MakeRowSource(&rows);
  EXPECT_EQ(PixelopsWriteFileRows(nullptr, kPixelopsTga, &source, 0), EINVAL);
  EXPECT_EQ(PixelopsWriteFileRows(path.c_str(), kPixelopsTga, nullptr, 0), EINVAL);
  PixelopsRowSource shapes[] = {source, source, source, source};
  shapes[0].getRows = nullptr;
  shapes[1].width = 0;
  shapes[2].layout = 5;
  shapes[3].height = 65536;  // past a Targa side
  for (const PixelopsRowSource& shape : shapes) {
    EXPECT_EQ(PixelopsWriteFileRows(path.c_str(), kPixelopsTga, &shape, 0), EINVAL);
  }
  EXPECT_EQ(PixelopsWriteFileRows(path.c_str(), kPixelopsBmp, &source, kPixelopsWriteRle), EINVAL);
  EXPECT_TRUE(rows.asked.empty());
  EXPECT_EQ(ReadWholeFile(path), (Bytes{1, 2, 3}));
}

// 3-channel pixels in any layout give the files WriteBmp and WriteTga write, to the byte.
TEST(PixelopsWriteTest, ThreeChannelFilesAreThoseOfWriteBmpAndWriteTga) {
  ScratchDir dir;
  const int kSizes[][2] = {{1, 1}, {2, 3}, {3, 2}, {13, 7}, {800, 600}};
  for (const auto& size : kSizes) {
    int width = size[0], height = size[1];
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    Bytes rgba = MakeRgbaPicture(width, height);
    Bytes rgb = DropAlpha(rgba);
    std::string bmpPath = dir.Path("old.bmp"), tgaPath = dir.Path("old.tga");
    Bytes copy = rgb;
    ASSERT_EQ(WriteBmp(bmpPath.c_str(), width, height, copy.data()), 1);
    copy = rgb;
    ASSERT_EQ(WriteTga(tgaPath.c_str(), static_cast<int16_t>(width), static_cast<int16_t>(height),
                       copy.data()),
              1);
    const Bytes oldBmp = ReadWholeFile(bmpPath), oldTga = ReadWholeFile(tgaPath);
    for (const LayoutCase& layout : kLayouts) {
      for (bool topFirst : {false, true}) {
        SCOPED_TRACE(std::string(layout.name) + (topFirst ? " top first" : ""));
        CallerBlock block = MakeBlock(rgba, width, height, layout, topFirst ? 3 : 0, topFirst);
        unsigned options = layout.channels == 4 ? unsigned{kPixelopsDropAlpha} : 0u;
        EXPECT_EQ(WriteToMemory(kPixelopsBmp, block.pixels, options), oldBmp);
        EXPECT_EQ(WriteToMemory(kPixelopsTga, block.pixels, options), oldTga);
        std::string path = dir.Path("new.bmp");
        ASSERT_EQ(PixelopsWriteFile(path.c_str(), kPixelopsBmp, &block.pixels, options), 0);
        EXPECT_EQ(ReadWholeFile(path), oldBmp);
        path = dir.Path("new.tga");
        ASSERT_EQ(PixelopsWriteFile(path.c_str(), kPixelopsTga, &block.pixels, options), 0);
        EXPECT_EQ(ReadWholeFile(path), oldTga);
      }
    }
  }
}

// A 32-bit BMP file: a BITMAPV4 header with BI_BITFIELDS and the four masks. A 32-bit Targa
// file: 8 attribute bits, and the extension area that says "alpha", which the footer points to.
TEST(PixelopsWriteTest, AlphaFilesDeclareTheirAlpha) {
  Bytes rgba = MakeRgbaPicture(3, 2);
  CallerBlock block = MakeBlock(rgba, 3, 2, kLayouts[1], 0, false);
  Bytes bmp = WriteToMemory(kPixelopsBmp, block.pixels, 0);
  ASSERT_EQ(bmp.size(), 14u + 108 + 24);
  EXPECT_EQ(GetLe32(bmp, 2), bmp.size());
  EXPECT_EQ(GetLe32(bmp, 10), 122u);
  EXPECT_EQ(GetLe32(bmp, 30), 3u) << "BI_BITFIELDS";
  EXPECT_EQ(GetLe32(bmp, 34), 24u);
  EXPECT_EQ(GetLe32(bmp, 54), 0x00FF0000u);
  EXPECT_EQ(GetLe32(bmp, 58), 0x0000FF00u);
  EXPECT_EQ(GetLe32(bmp, 62), 0x000000FFu);
  EXPECT_EQ(GetLe32(bmp, 66), 0xFF000000u);
  EXPECT_EQ(Bytes(bmp.begin() + 122, bmp.begin() + 126),
            (Bytes{rgba[2], rgba[1], rgba[0], rgba[3]}));
  for (unsigned options : {0u, unsigned{kPixelopsWriteRle}}) {
    Bytes tga = WriteToMemory(kPixelopsTga, block.pixels, options);
    ASSERT_GT(tga.size(), 18u + 495 + 26);
    size_t footer = tga.size() - 26;
    EXPECT_EQ(std::string(tga.begin() + footer + 8, tga.end()),
              std::string("TRUEVISION-XFILE.", 18));
    size_t extension = GetLe32(tga, footer);
    ASSERT_EQ(extension, footer - 495);
    EXPECT_EQ(GetLe16(tga, extension), 495);
    EXPECT_EQ(tga[extension + 494], 3) << "attributes type: alpha";
  }
}

// An outside decoder: the file's RGBA pixels, bottom row first, and whether it found alpha (true
// where it does not say); empty when it refuses the file.
using OutsideDecoder =
    std::function<Bytes(const std::string& path, int width, int height, bool* alpha)>;

// Our files of each kind, with and without alpha and packets, as an outside decoder reads them:
// each must give the caller's picture, with its alpha where the file has it. The files are our
// own, which no release of a decoder should read otherwise.
void ExpectOurFilesRead(const OutsideDecoder& decode) {
  ScratchDir dir;
  for (int kind = 0; kind < 2; ++kind) {
    int width = kind == 0 ? 13 : 130, height = kind == 0 ? 7 : 5;
    Bytes picture = kind == 0 ? MakeRgbaPicture(width, height) : MakePacketPicture(width, height);
    for (PixelopsFormat format : {kPixelopsBmp, kPixelopsTga}) {
      for (const LayoutCase* layout : {&kLayouts[0], &kLayouts[1]}) {
        for (unsigned options : {0u, unsigned{kPixelopsWriteRle}}) {
          if (options != 0 && format == kPixelopsBmp) continue;
          std::string name = std::string("ours_") + layout->name + (options ? "_rle" : "") +
                             (format == kPixelopsBmp ? ".bmp" : ".tga");
          SCOPED_TRACE(name + " " + std::to_string(width) + " x " + std::to_string(height));
          CallerBlock block = MakeBlock(picture, width, height, *layout, 0, false);
          std::string path = dir.Path(name);
          ASSERT_EQ(PixelopsWriteFile(path.c_str(), format, &block.pixels, options), 0);
          bool alpha = true;
          EXPECT_EQ(decode(path, width, height, &alpha),
                    layout->channels == 4 ? picture : Opaque(picture));
          EXPECT_EQ(alpha, layout->channels == 4) << "whether the file has alpha";
        }
      }
    }
  }
}

TEST(PixelopsWriteTest, StbImageReadsOurFilesAsThePicture) {
  ExpectOurFilesRead([](const std::string& path, int width, int height, bool* alpha) {
    int w = 0, h = 0, channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
    Bytes rgba;
    if (data != nullptr && w == width && h == height) {
      rgba = FlipRows(Bytes(data, data + size_t{4} * w * h), size_t{4} * w);
    }
    stbi_image_free(data);
    *alpha = channels == 4;
    return rgba;
  });
}

TEST(PixelopsWriteTest, PillowReadsOurFilesAsThePicture) {
  std::string why;
  if (!PillowUsable(&why)) GTEST_SKIP() << why;
  ExpectOurFilesRead([](const std::string& path, int width, int height, bool* alpha) {
    int w = 0, h = 0;
    Bytes rgba;
    std::string error;
    if (!DecodeWithPillowRgba(path, &w, &h, &rgba, alpha, &error) || w != width || h != height) {
      ADD_FAILURE() << "Pillow: " << error;
      return Bytes();
    }
    return FlipRows(rgba, size_t{4} * width);
  });
}

TEST(PixelopsWriteTest, ImageMagickReadsOurFilesAsThePicture) {
  std::string convert = IMAGEFILES_IMAGEMAGICK_CONVERT;
  if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  ExpectOurFilesRead([&](const std::string& path, int width, int, bool* alpha) {
    // -auto-orient: ImageMagick 6 gives a Targa file's rows as stored otherwise.
    Bytes rgba, channels;
    int status = 0;
    std::string quoted = "'" + path + "'";
    if (!RunForOutput(convert + " " + quoted + " -auto-orient -depth 8 rgba:-", &rgba, &status) ||
        status != 0 ||
        !RunForOutput(convert + " " + quoted + " -format '%[channels]' info:", &channels,
                      &status)) {
      return Bytes();
    }
    *alpha = std::string(channels.begin(), channels.end()).find('a') != std::string::npos;
    return FlipRows(rgba, size_t{4} * width);
  });
}

TEST(PixelopsWriteTest, SdlImageReadsOurFilesAsThePicture) {
#ifndef IMAGEFILES_HAVE_SDL2_IMAGE
  GTEST_SKIP() << "SDL2_image is not in this build";
#else
  ExpectOurFilesRead([](const std::string& path, int width, int height, bool* alpha) {
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (loaded == nullptr) return Bytes();
    *alpha = loaded->format->Amask != 0;
    SDL_Surface* surface = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ABGR8888, 0);
    SDL_FreeSurface(loaded);
    Bytes rgba;
    if (surface != nullptr && surface->w == width && surface->h == height) {
      for (int y = height - 1; y >= 0; --y) {
        const unsigned char* row =
            static_cast<unsigned char*>(surface->pixels) + y * surface->pitch;
        rgba.insert(rgba.end(), row, row + size_t{4} * width);
      }
    }
    SDL_FreeSurface(surface);
    return rgba;
  });
#endif
}

// The packets of a run-length file, parsed: none longer than 128 pixels or crossing a row's end,
// equal neighbours in run packets, and so the sizes they come to.
TEST(PixelopsWriteTest, RunLengthPacketsEndAtRowEndsAndHoldAtMost128Pixels) {
  const int kWidth = 300, kHeight = 5;
  Bytes picture = MakePacketPicture(kWidth, kHeight);
  CallerBlock block = MakeBlock(picture, kWidth, kHeight, kLayouts[0], 0, false);
  Bytes file = WriteToMemory(kPixelopsTga, block.pixels, kPixelopsWriteRle);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(DecodeOurs(file, kWidth, kHeight), Opaque(picture));
  size_t at = 18;
  std::vector<std::vector<int>> rows(kHeight);  // each row's packets: + run, - raw
  for (int y = 0; y < kHeight; ++y) {
    int x = 0;
    while (x < kWidth) {
      ASSERT_LT(at, file.size());
      int count = (file[at] & 0x7F) + 1;
      bool run = (file[at] & 0x80) != 0;
      ASSERT_LE(x + count, kWidth) << "a packet crosses the end of row " << y;
      rows[y].push_back(run ? count : -count);
      at += 1 + (run ? 3 : 3 * size_t(count));
      x += count;
    }
  }
  EXPECT_EQ(at, file.size());
  EXPECT_EQ(rows[0], (std::vector<int>{128, 128, 44}));
  EXPECT_EQ(rows[1], rows[0]);
  EXPECT_EQ(rows[2], (std::vector<int>{-128, -128, -44}));
  for (int y = 3; y < kHeight; ++y) {
    for (int count : rows[y]) EXPECT_LE(count, 3) << "row " << y;
  }
}

// Arguments the writers refuse: EINVAL, or EFBIG for a file that would pass 4 GiB, returned and
// left in errno; nothing written, and no block handed out.
TEST(PixelopsWriteTest, RefusalsGiveEinvalOrEfbigAndWriteNothing) {
  ScratchDir dir;
  unsigned char pixels[16] = {};
  auto make = [&](int32_t width, int32_t height, size_t stride, unsigned layout) {
    PixelopsPixels p = {pixels, width, height, stride, layout};
    return p;
  };
  struct Refusal {
    const char* name;
    PixelopsFormat format;
    PixelopsPixels pixels;
    unsigned options;
    int error;
  };
  const PixelopsFormat kNoFormat = static_cast<PixelopsFormat>(3);
  PixelopsPixels nullPixels = make(1, 1, 0, kPixelopsRgb);
  nullPixels.pixels = nullptr;
  const Refusal kRefusals[] = {
      {"zero width", kPixelopsBmp, make(0, 1, 0, kPixelopsRgb), 0, EINVAL},
      {"zero height", kPixelopsTga, make(1, 0, 0, kPixelopsRgb), 0, EINVAL},
      {"negative width", kPixelopsBmp, make(-1, 1, 0, kPixelopsRgb), 0, EINVAL},
      {"negative height", kPixelopsBmp, make(1, -1, 0, kPixelopsRgb), 0, EINVAL},
      {"Targa width past 65535", kPixelopsTga, make(65536, 1, 0, kPixelopsRgb), 0, EINVAL},
      {"Targa height past 65535", kPixelopsTga, make(1, 65536, 0, kPixelopsRgb), 0, EINVAL},
      {"layout 0", kPixelopsBmp, make(1, 1, 0, 0), 0, EINVAL},
      {"layout 5", kPixelopsBmp, make(1, 1, 0, 5), 0, EINVAL},
      {"unknown layout bit", kPixelopsBmp, make(1, 1, 0, kPixelopsRgb | 16), 0, EINVAL},
      {"top-first flag alone", kPixelopsTga, make(1, 1, 0, kPixelopsTopFirst), 0, EINVAL},
      {"stride short of a row", kPixelopsBmp, make(2, 2, 5, kPixelopsRgb), 0, EINVAL},
      {"stride short of 4-byte row", kPixelopsTga, make(2, 2, 7, kPixelopsBgra), 0, EINVAL},
      {"unknown format", kNoFormat, make(1, 1, 0, kPixelopsRgb), 0, EINVAL},
      {"format 0", static_cast<PixelopsFormat>(0), make(1, 1, 0, kPixelopsRgb), 0, EINVAL},
      {"unknown option", kPixelopsTga, make(1, 1, 0, kPixelopsRgb), 4, EINVAL},
      {"run-length BMP", kPixelopsBmp, make(1, 1, 0, kPixelopsRgb), kPixelopsWriteRle, EINVAL},
      {"null pixels", kPixelopsBmp, nullPixels, 0, EINVAL},
      {"rows past the address space", kPixelopsBmp, make(1, INT32_MAX, SIZE_MAX / 2, kPixelopsRgb),
       0, EINVAL},
      // The file's sizes are 32-bit: 65536 x 65536 x 3 bytes is more.
      {"BMP past 4 GiB", kPixelopsBmp, make(65536, 65536, 0, kPixelopsRgb), 0, EFBIG},
      {"32-bit Targa past 4 GiB", kPixelopsTga, make(65535, 65535, 0, kPixelopsRgba), 0, EFBIG},
  };
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.name);
    std::string path = dir.Path("refused");
    errno = 0;
    EXPECT_EQ(PixelopsWriteFile(path.c_str(), r.format, &r.pixels, r.options), r.error);
    EXPECT_EQ(errno, r.error);
    void* bytes = pixels;
    size_t length = 1;
    errno = 0;
    EXPECT_EQ(PixelopsWriteMemory(r.format, &r.pixels, r.options, &bytes, &length), r.error);
    EXPECT_EQ(errno, r.error);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
  }
  PixelopsPixels one = make(1, 1, 0, kPixelopsRgb);
  void* bytes = nullptr;
  size_t length = 0;
  EXPECT_EQ(PixelopsWriteFile(nullptr, kPixelopsBmp, &one, 0), EINVAL);
  EXPECT_EQ(PixelopsWriteFile(dir.Path("refused").c_str(), kPixelopsBmp, nullptr, 0), EINVAL);
  EXPECT_EQ(PixelopsWriteMemory(kPixelopsBmp, nullptr, 0, &bytes, &length), EINVAL);
  EXPECT_EQ(PixelopsWriteMemory(kPixelopsBmp, &one, 0, nullptr, &length), EINVAL);
  EXPECT_EQ(PixelopsWriteMemory(kPixelopsBmp, &one, 0, &bytes, nullptr), EINVAL);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_TRUE(dir.List().empty());
}

// Widths and heights of 65535 are Targa's largest: the header holds them.
TEST(PixelopsWriteTest, TargaSidesOf65535AreWritten) {
  Bytes row(size_t{65535} * 3, 7);
  PixelopsPixels wide = {row.data(), 65535, 1, 0, kPixelopsRgb};
  Bytes file = WriteToMemory(kPixelopsTga, wide, 0);
  ASSERT_EQ(file.size(), 18 + row.size());
  EXPECT_EQ(GetLe16(file, 12), 65535);
  PixelopsPixels tall = {row.data(), 1, 65535, 0, kPixelopsRgb};
  file = WriteToMemory(kPixelopsTga, tall, kPixelopsWriteRle);
  EXPECT_EQ(GetLe16(file, 14), 65535);
  Bytes grey;
  for (int i = 0; i < 65535; ++i) grey.insert(grey.end(), {7, 7, 7, 255});
  EXPECT_EQ(DecodeOurs(file, 1, 65535), grey);
}

// A file that cannot be written gives the replacement's errno and leaves the earlier file.
TEST(PixelopsWriteTest, FailedFileWriteGivesErrnoAndKeepsTheEarlierFile) {
  ScratchDir dir;
  Bytes picture = MakeRgbaPicture(4, 4);
  CallerBlock block = MakeBlock(picture, 4, 4, kLayouts[1], 0, false);
  std::string missing = dir.Path("no such folder/out.bmp");
  EXPECT_EQ(PixelopsWriteFile(missing.c_str(), kPixelopsBmp, &block.pixels, 0), ENOENT);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(PixelopsWriteFile(dir.path.c_str(), kPixelopsTga, &block.pixels, 0), EISDIR);
  std::string earlier = dir.Path("earlier.tga");
  ASSERT_TRUE(WriteWholeFile(earlier, {1, 2, 3}));
  ASSERT_TRUE(WriteWholeFile(earlier + ".tmp", {4, 5, 6}));  // someone else's file
  EXPECT_EQ(PixelopsWriteFile(earlier.c_str(), kPixelopsTga, &block.pixels, 0), EEXIST);
  EXPECT_EQ(ReadWholeFile(earlier), (Bytes{1, 2, 3}));
}

// Each allocation of a write made to fail in turn: ENOMEM, no block, no file; and with none
// failing, the file.
TEST(PixelopsWriteTest, EachAllocationThatFailsGivesEnomem) {
  ScratchDir dir;
  Bytes picture = MakePacketPicture(130, 5);
  for (PixelopsFormat format : {kPixelopsBmp, kPixelopsTga}) {
    for (unsigned options : {0u, unsigned{kPixelopsWriteRle}}) {
      if (options != 0 && format == kPixelopsBmp) continue;
      for (int way = 0; way < 3; ++way) {
        bool memory = way == 1, banded = way == 2;
        SCOPED_TRACE(std::string(format == kPixelopsBmp ? "bmp" : "tga") + (options ? " rle" : "") +
                     (memory   ? " to memory"
                      : banded ? " from a row source"
                               : " to a file"));
        CallerBlock block = MakeBlock(picture, 130, 5, kLayouts[0], 0, true);
        std::string path = dir.Path("out");
        for (int failing = 0;; ++failing) {
          ASSERT_LT(failing, 100);
          void* bytes = nullptr;
          size_t length = 0;
          pixelops::SetFailingAllocation(failing);
          BlockRows rows(&block);
          PixelopsRowSource source = MakeRowSource(&rows);
          int error = memory ? PixelopsWriteMemory(format, &block.pixels, options, &bytes, &length)
                      : banded ? PixelopsWriteFileRows(path.c_str(), format, &source, options)
                               : PixelopsWriteFile(path.c_str(), format, &block.pixels, options);
          bool failed = pixelops::SetFailingAllocation(-1) < 0;
          free(bytes);
          if (!failed) {
            EXPECT_EQ(error, 0);
            break;
          }
          EXPECT_EQ(error, ENOMEM) << "allocation " << failing;
          EXPECT_EQ(bytes, nullptr);
          EXPECT_TRUE(dir.List().empty());
        }
        unlink(path.c_str());
      }
    }
  }
}

}  // namespace
