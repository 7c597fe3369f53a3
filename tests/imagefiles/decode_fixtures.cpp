// SPDX-License-Identifier: Zlib
#include "decode_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The size of the pictures being made: 13 x 7 unless MakeDecodeFixtures is given another.
int g_width = 13;  // odd: BMP rows of every depth need padding
int g_height = 7;

struct Rgb {
  unsigned char r, g, b;
};

// A picture of width x height colours and alphas (255 unless the file declares alpha), bottom
// row first.
struct Picture {
  int width = g_width;
  int height = g_height;
  std::vector<Rgb> pixels;
  Bytes alpha;
  Rgb& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  unsigned char& AlphaAt(int x, int y) { return alpha[static_cast<size_t>(y) * width + x]; }
  Bytes Packed() const {
    Bytes rgb;
    for (const Rgb& p : pixels) rgb.insert(rgb.end(), {p.r, p.g, p.b});
    return rgb;
  }
  Bytes PackedRgba() const {
    Bytes rgba;
    for (size_t i = 0; i < pixels.size(); ++i) {
      rgba.insert(rgba.end(), {pixels[i].r, pixels[i].g, pixels[i].b, alpha[i]});
    }
    return rgba;
  }
};

Picture NewPicture() {
  Picture picture;
  picture.pixels.assign(static_cast<size_t>(g_width) * g_height, Rgb{0, 0, 0});
  picture.alpha.assign(picture.pixels.size(), 255);
  return picture;
}

// The fixture of a picture, its RGBA decode included.
DecodeFixture MakeFixture(const char* name, const FormatCase& format, const Bytes& file,
                          const Picture& picture, bool agrees, const char* note,
                          size_t unneededTail, const char* alphaNote = "") {
  return {name,         &format,
          g_width,      g_height,
          file,         picture.Packed(),
          agrees,       note,
          unneededTail, picture.PackedRgba(),
          alphaNote};
}

// True-colour pixels: red grows to the right, blue upwards, green with both; every channel
// takes many values.
Rgb TrueColour(int x, int y) {
  return {static_cast<unsigned char>(20 * x + 7), static_cast<unsigned char>(x * 31 + y * 47),
          static_cast<unsigned char>(255 - 33 * y)};
}

unsigned char Grey(int x, int y) { return static_cast<unsigned char>(x * 13 + y * 29 + 7); }

// Palette colours, all different.
Rgb PaletteColour(int i) {
  return {static_cast<unsigned char>(i * 53 + 17), static_cast<unsigned char>(i * 97 + 71),
          static_cast<unsigned char>(255 - i * 29)};
}

// An index per pixel, below `count`, with no symmetry.
int IndexAt(int x, int y, int count) { return (x * 5 + y * y * 3 + (x > y ? 1 : 0)) % count; }

// Indices for the run-length pictures: runs of 6 in stored order that run across row ends, then
// indices that change at every pixel.
int RunIndexAt(int x, int y, int count) {
  int k = y * g_width + x;
  return k < g_width * g_height / 2 ? (k / 6) % count : (k * 7) % count;
}

// A value of `bits` bits widened to 8 the way decoders do: 0 stays 0, the largest becomes 255.
unsigned char Widen(uint32_t value, int bits) {
  return static_cast<unsigned char>(value * 255 / ((1u << bits) - 1));
}

// ----------------------------------------------------------------------------------------------
// BMP

// The palette's colours as 0xRRGGBB.
std::vector<uint32_t> MakePalette(int count) {
  std::vector<uint32_t> palette;
  for (int i = 0; i < count; ++i) {
    Rgb c = PaletteColour(i);
    palette.push_back(uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b);
  }
  return palette;
}

// An indexed BMP whose pixels take indices below `indices`; those past the palette show black.
DecodeFixture IndexedBmp(const char* name, BmpLayout layout, int indices, bool agrees,
                         const char* note = "") {
  std::vector<uint32_t> values;
  Picture picture = NewPicture();
  for (int y = 0; y < g_height; ++y) {
    for (int x = 0; x < g_width; ++x) {
      int index = IndexAt(x, y, indices);
      values.push_back(static_cast<uint32_t>(index));
      picture.At(x, y) =
          static_cast<size_t>(index) < layout.palette.size() &&
                  (layout.clrUsed == 0 || static_cast<uint32_t>(index) < layout.clrUsed)
              ? PaletteColour(index)
              : Rgb{0, 0, 0};
    }
  }
  Bytes file = EncodeBmpPicture(layout, g_width, g_height, values);
  return MakeFixture(name, kBmpFormat, file, picture, agrees, note, 0);
}

// Where a channel lies under its mask.
struct Channel {
  int shift;
  int bits;
};

Channel ChannelOf(uint32_t mask) {
  Channel c = {0, 0};
  if (mask == 0) return c;
  while (!((mask >> c.shift) & 1)) ++c.shift;
  while (c.shift + c.bits < 32 && ((mask >> (c.shift + c.bits)) & 1)) ++c.bits;
  return c;
}

// An 8-bit value put into a channel of `bits` bits: the top bits of the value below 8 bits, the
// value's bits repeated above, so that the channel's top 8 bits are the value. Sets *shown to
// what a decode gives.
uint32_t PutChannel(unsigned char value, Channel c, unsigned char* shown) {
  if (c.bits == 0) {
    *shown = 0;
    return 0;
  }
  uint32_t stored;
  if (c.bits <= 8) {
    stored = value >> (8 - c.bits);
    *shown = Widen(stored, c.bits);
  } else {
    stored = uint32_t{value} << (c.bits - 8) | uint32_t{value} >> (16 - c.bits);
    *shown = value;
  }
  return stored << c.shift;
}

// TrueColour pixels under the masks (red, green, blue), with `junk` in the bits no mask covers.
std::vector<uint32_t> MaskedValues(const uint32_t masks[3], int bits, uint32_t junk,
                                   Picture* picture) {
  Channel red = ChannelOf(masks[0]), green = ChannelOf(masks[1]), blue = ChannelOf(masks[2]);
  uint32_t used = masks[0] | masks[1] | masks[2];
  uint32_t all = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  std::vector<uint32_t> values;
  for (int y = 0; y < g_height; ++y) {
    for (int x = 0; x < g_width; ++x) {
      Rgb c = TrueColour(x, y);
      Rgb& shown = picture->At(x, y);
      uint32_t value = PutChannel(c.r, red, &shown.r) | PutChannel(c.g, green, &shown.g) |
                       PutChannel(c.b, blue, &shown.b);
      values.push_back(value | (junk * static_cast<uint32_t>(x + 3 * y + 1) & all & ~used));
    }
  }
  return values;
}

// What a decode shows of the channel under `mask` in a stored value: below 8 bits widened, above
// them its top 8 bits.
unsigned char ShownChannel(uint32_t value, uint32_t mask) {
  Channel c = ChannelOf(mask);
  uint32_t stored = (value & mask) >> c.shift;
  if (c.bits <= 8) return Widen(stored, c.bits);
  return static_cast<unsigned char>(stored >> (c.bits - 8));
}

// TrueColour pixels under the colour masks; the bits they leave hold junk, which is the alpha
// under `alphaMask`, the alpha mask the file declares (0: none).
DecodeFixture MaskedBmp(const char* name, BmpLayout layout, const uint32_t masks[3], bool agrees,
                        const char* note = "", uint32_t alphaMask = 0, const char* alphaNote = "") {
  Picture picture = NewPicture();
  std::vector<uint32_t> values = MaskedValues(masks, layout.bits, 0x9E3779B9u, &picture);
  if (alphaMask != 0) {
    for (size_t i = 0; i < values.size(); ++i)
      picture.alpha[i] = ShownChannel(values[i], alphaMask);
  }
  Bytes file = EncodeBmpPicture(layout, g_width, g_height, values);
  return MakeFixture(name, kBmpFormat, file, picture, agrees, note, 0, alphaNote);
}

// The sRGB level, rounded to 8 bits, of a light level from 0 to 1.
unsigned char EncodeSrgb(double linear) {
  double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return static_cast<unsigned char>(std::lround(encoded * 255));
}

// A 64-bit BMP: blue, green, red, alpha of signed s2.13 fixed point (8192 is 1.0) in linear light,
// each going below 0 and above 1 somewhere, which show as 0 and 1.
DecodeFixture Fixed64Bmp(const char* name) {
  Picture picture = NewPicture();
  std::vector<int> channels;  // blue, green, red, alpha of each pixel, stored order
  for (int stored = 0; stored < g_height; ++stored) {
    for (int x = 0; x < g_width; ++x) {
      int y = stored;
      int blue = x * 800 - 600 + y * 50, green = y * 1400 + x * 13, red = 8192 - x * 600 - y * 37;
      int alpha = x * 700 + y * 90 - 200;
      channels.insert(channels.end(), {blue, green, red, alpha});
      // As the file holds it: 16 bits, which a wide picture's values may wrap.
      auto light = [](int v) {
        return std::min(std::max(static_cast<int16_t>(v) / 8192.0, 0.0), 1.0);
      };
      picture.At(x, y) = {EncodeSrgb(light(red)), EncodeSrgb(light(green)),
                          EncodeSrgb(light(blue))};
      picture.AlphaAt(x, y) = static_cast<unsigned char>(std::lround(light(alpha) * 255));
    }
  }
  Bytes data;
  for (int v : channels) AppendLe16(&data, static_cast<uint16_t>(v));
  BmpLayout layout;
  layout.bits = 64;
  return MakeFixture(name, kBmpFormat, EncodeBmp(layout, g_width, g_height, data), picture, false,
                     "Pillow refuses 64-bit pixels", 0);
}

// Run-length data built code by code, painting the picture it makes as it goes. RLE8 and RLE4
// codes hold palette indices; OS/2 RLE24 codes hold the blue, green, red of the colour of that
// index.
struct RleWriter {
  bool nibbles = false;
  bool rgb24 = false;
  Bytes data;
  Picture picture = NewPicture();
  int x = 0, y = 0;

  void Paint(int index) {
    if (x < g_width && y < g_height) picture.At(x, y) = PaletteColour(index);
    ++x;
  }
  // `count` pixels alternating between two indices (RLE4), or of one (RLE8: `second` unused).
  void PushColour(int index) {
    Rgb c = PaletteColour(index);
    data.insert(data.end(), {c.b, c.g, c.r});
  }
  void Encoded(int count, int first, int second = 0) {
    data.push_back(static_cast<unsigned char>(count));
    if (rgb24) {
      PushColour(first);
    } else {
      data.push_back(static_cast<unsigned char>(nibbles ? first << 4 | second : first));
    }
    for (int i = 0; i < count; ++i) Paint(i % 2 && nibbles ? second : first);
  }
  void Absolute(const std::vector<int>& indices) {
    data.push_back(0);
    data.push_back(static_cast<unsigned char>(indices.size()));
    size_t start = data.size();
    for (size_t i = 0; i < indices.size(); ++i) {
      if (rgb24) {
        PushColour(indices[i]);
      } else if (!nibbles) {
        data.push_back(static_cast<unsigned char>(indices[i]));
      } else if (i % 2 == 0) {
        data.push_back(static_cast<unsigned char>(indices[i] << 4));
      } else {
        data.back() = static_cast<unsigned char>(data.back() | indices[i]);
      }
      Paint(indices[i]);
    }
    if ((data.size() - start) % 2) data.push_back(0);
  }
  void EndOfLine() {
    data.insert(data.end(), {0, 0});
    x = 0;
    ++y;
  }
  void Delta(int right, int up) {
    data.insert(data.end(),
                {0, 2, static_cast<unsigned char>(right), static_cast<unsigned char>(up)});
    x += right;
    y += up;
  }
  void EndOfBitmap() { data.insert(data.end(), {0, 1}); }
};

std::vector<int> Indices(std::initializer_list<int> list) { return std::vector<int>(list); }

// RLE8, RLE4 or OS/2 RLE24 (bits 8, 4, 24) data behind a header that goes with it.
BmpLayout RleLayout(int bits, int colours) {
  BmpLayout layout;
  layout.bits = static_cast<uint16_t>(bits);
  if (bits == 24) {
    layout.infoSize = 64;  // RLE24 is OS/2's: compression 4 is embedded JPEG in Windows headers
    layout.compression = 4;
  } else {
    layout.compression = bits == 4 ? 2 : 1;
    layout.palette = MakePalette(colours);
  }
  return layout;
}

// Every row filled by encoded runs and even absolute runs: what every decoder reads alike.
DecodeFixture PlainRleBmp(const char* name, int bits, bool agrees, const char* note = "") {
  RleWriter rle;
  rle.nibbles = bits == 4;
  rle.rgb24 = bits == 24;
  int n = bits == 4 ? 16 : 40;
  for (int row = 0; row < g_height; ++row) {
    rle.Encoded(3, row % n, (row + 5) % n);
    rle.Absolute(Indices({(row * 3 + 1) % n, (row * 7 + 2) % n, 9 % n, (row + 11) % n}));
    rle.Encoded(6, (row * 5 + 3) % n, (row + 1) % n);
    rle.EndOfLine();
  }
  rle.EndOfBitmap();
  BmpLayout layout = RleLayout(bits, n);
  if (bits != 24) layout.clrUsed = static_cast<uint32_t>(n);
  return MakeFixture(name, kBmpFormat, EncodeBmp(layout, g_width, g_height, rle.data), rle.picture,
                     agrees, note, 4);
}

// Odd absolute runs, a run past the row's end, early ends of lines, a delta and an early end of
// the bitmap: the pixels no code sets stay black.
DecodeFixture EscapesRleBmp(const char* name, int bits, const char* note) {
  RleWriter rle;
  rle.nibbles = bits == 4;
  rle.rgb24 = bits == 24;
  rle.Encoded(5, 1, 2);
  rle.Absolute(Indices({3, 4, 5}));
  rle.Encoded(5, 6, 7);
  rle.EndOfLine();
  rle.Absolute(Indices({8, 9, 10, 11, 12, 13, 14, 15, 1, 2, 3, 4, 5}));
  rle.EndOfLine();
  rle.Encoded(4, 9, 3);
  rle.Delta(3, 1);  // to x 7 of the row above
  rle.Encoded(6, 12, 2);
  rle.EndOfLine();
  rle.Encoded(20, 5, 10);  // cut at the row's end
  rle.EndOfLine();
  rle.Encoded(2, 14, 15);
  rle.EndOfBitmap();  // the rest of this row and the top row stay black
  return MakeFixture(name, kBmpFormat, EncodeBmp(RleLayout(bits, 16), g_width, g_height, rle.data),
                     rle.picture, false, note, 2);
}

void AddBmpFixtures(std::vector<DecodeFixture>* fixtures) {
  BmpLayout l;
  l.bits = 1;
  l.palette = MakePalette(2);
  fixtures->push_back(IndexedBmp("Bmp1Bit", l, 2, true));
  l.bits = 2;
  l.palette = MakePalette(4);
  fixtures->push_back(IndexedBmp("Bmp2Bit", l, 4, false, "Pillow refuses 2-bit pixels"));
  l.bits = 4;
  l.palette = MakePalette(16);
  fixtures->push_back(IndexedBmp("Bmp4Bit", l, 16, true));
  l.palette = MakePalette(10);
  l.clrUsed = 10;
  fixtures->push_back(IndexedBmp("Bmp4BitShortPalette", l, 16, false,
                                 "Pillow shows indices past the palette in grey, not black"));
  l = BmpLayout();
  l.bits = 8;
  l.palette = MakePalette(256);  // biClrUsed 0: the full 256
  fixtures->push_back(IndexedBmp("Bmp8Bit", l, 200, true));
  l.topDown = true;
  fixtures->push_back(IndexedBmp("Bmp8BitTopDown", l, 200, true));
  l = BmpLayout();
  l.bits = 8;
  l.infoSize = 12;
  l.palette = MakePalette(40);  // 3-byte entries; the pixel offset says how many
  fixtures->push_back(IndexedBmp("Bmp8BitCoreHeader", l, 40, true));
  l.infoSize = 16;
  l.clrUsed = 0;
  l.palette = MakePalette(256);
  fixtures->push_back(
      IndexedBmp("Bmp8BitOs2Header16", l, 60, false, "Pillow refuses the 16-byte OS/2 2.x header"));
  l.infoSize = 64;
  fixtures->push_back(IndexedBmp("Bmp8BitOs2Header64", l, 60, true));
  l.infoSize = 124;
  l.palette = MakePalette(30);
  l.clrUsed = 30;
  fixtures->push_back(IndexedBmp("Bmp8BitV5Header", l, 30, true));

  const uint32_t k555[3] = {0x7C00, 0x03E0, 0x001F};
  const uint32_t k565[3] = {0xF800, 0x07E0, 0x001F};
  const uint32_t k4444[3] = {0x0F00, 0x00F0, 0x000F};
  const uint32_t kOdd16[3] = {0x000F, 0x07F0, 0xF800};
  const uint32_t kBgr[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  const uint32_t kXbgr[3] = {0xFF000000, 0x00FF0000, 0x0000FF00};
  const uint32_t kRgb[3] = {0x000000FF, 0x0000FF00, 0x00FF0000};
  const uint32_t k1010102[3] = {0x3FF00000, 0x000FFC00, 0x000003FF};
  l = BmpLayout();
  l.bits = 16;
  fixtures->push_back(MaskedBmp("Bmp16Bit555", l, k555, true));
  l.compression = 3;
  l.masks = {k565[0], k565[1], k565[2]};
  fixtures->push_back(MaskedBmp("Bmp16Bit565", l, k565, true));
  l.masks = {kOdd16[0], kOdd16[1], kOdd16[2]};
  fixtures->push_back(MaskedBmp("Bmp16BitOtherMasks", l, kOdd16, false,
                                "Pillow refuses masks other than 5-5-5, 5-6-5"));
  l.infoSize = 56;
  l.masks = {k4444[0], k4444[1], k4444[2], 0xF000};
  fixtures->push_back(MaskedBmp("Bmp16Bit4444Header56", l, k4444, false,
                                "Pillow refuses the 56-byte header", 0xF000));
  l = BmpLayout();
  fixtures->push_back(MaskedBmp("Bmp24Bit", l, kBgr, true));
  l.topDown = true;
  fixtures->push_back(MaskedBmp("Bmp24BitTopDown", l, kBgr, true));
  l = BmpLayout();
  l.bits = 32;
  fixtures->push_back(MaskedBmp("Bmp32Bit", l, kBgr, true));
  l.compression = 3;
  l.masks = {kXbgr[0], kXbgr[1], kXbgr[2]};
  fixtures->push_back(MaskedBmp("Bmp32BitXbgrMasks", l, kXbgr, true));
  l.masks = {k1010102[0], k1010102[1], k1010102[2]};
  fixtures->push_back(
      MaskedBmp("Bmp32Bit101010Masks", l, k1010102, false, "Pillow refuses 10-bit channels"));
  l.infoSize = 52;
  l.masks = {kRgb[0], kRgb[1], kRgb[2]};
  fixtures->push_back(
      MaskedBmp("Bmp32BitMasksInHeader52", l, kRgb, false, "Pillow refuses the 52-byte header"));
  l.infoSize = 40;
  l.compression = 6;
  l.masks = {kBgr[0], kBgr[1], kBgr[2], 0xFF000000};
  fixtures->push_back(MaskedBmp("Bmp32BitAlphaBitfields", l, kBgr, false,
                                "Pillow refuses BI_ALPHABITFIELDS", 0xFF000000));
  l.infoSize = 108;
  l.compression = 3;
  fixtures->push_back(MaskedBmp("Bmp32BitV4HeaderWithAlpha", l, kBgr, true, "", 0xFF000000));

  // Alpha masks that the file declares, or seems to and does not.
  l = BmpLayout();
  l.bits = 16;
  l.infoSize = 124;
  l.compression = 3;
  l.masks = {k555[0], k555[1], k555[2], 0x8000};
  fixtures->push_back(MaskedBmp("Bmp16Bit1555V5Header", l, k555, true, "", 0x8000,
                                "Pillow reads 16-bit pixels without their alpha"));
  l.bits = 32;
  l.masks = {k1010102[0], k1010102[1], k1010102[2], 0xC0000000};
  fixtures->push_back(MaskedBmp("Bmp32Bit1010102V5Header", l, k1010102, false,
                                "Pillow refuses 10-bit channels", 0xC0000000));
  l.masks = {kBgr[0], kBgr[1], kBgr[2], 0};
  fixtures->push_back(MaskedBmp("Bmp32BitV5HeaderNoAlphaMask", l, kBgr, true));
  // BI_BITFIELDS behind a 40-byte header has three masks; a fourth after them is no alpha mask.
  l.infoSize = 40;
  l.masks = {kBgr[0], kBgr[1], kBgr[2], 0xFF000000};
  fixtures->push_back(MaskedBmp("Bmp32BitFourMasksAfterHeader40", l, kBgr, true));
  fixtures->push_back(Fixed64Bmp("Bmp64Bit"));

  const char* kRleNote =
      "Pillow 9.4 misreads delta codes and odd absolute RLE4 runs, and paints unset pixels with "
      "palette entry 0";
  fixtures->push_back(PlainRleBmp("BmpRle8", 8, true));
  fixtures->push_back(PlainRleBmp("BmpRle4", 4, true));
  fixtures->push_back(PlainRleBmp("BmpRle24", 24, false, "Pillow refuses OS/2 RLE24"));
  fixtures->push_back(EscapesRleBmp("BmpRle8Escapes", 8, kRleNote));
  fixtures->push_back(EscapesRleBmp("BmpRle4Escapes", 4, kRleNote));
  fixtures->push_back(EscapesRleBmp("BmpRle24Escapes", 24, "Pillow refuses OS/2 RLE24"));
}

// ----------------------------------------------------------------------------------------------
// Targa

const unsigned char kTopLeft = kTgaTopLeft;
const unsigned char kBottomRight = kTgaRightToLeft;

// A colour as a 15- or 16-bit Targa value, 5 bits a channel; *shown gets what a decode gives.
uint32_t Put555(Rgb c, Rgb* shown, bool attribute) {
  uint32_t r = c.r >> 3, g = c.g >> 3, b = c.b >> 3;
  *shown = {Widen(r, 5), Widen(g, 5), Widen(b, 5)};
  return r << 10 | g << 5 | b | (attribute ? 0x8000u : 0);
}

// A Targa file whose pixel (x, y) is stored as `pixelAt(x, y)`.
template <typename PixelAt>
Bytes MakeTga(const TgaLayout& layout, PixelAt pixelAt) {
  Bytes pixels;
  for (int y = 0; y < g_height; ++y) {
    for (int x = 0; x < g_width; ++x) {
      Bytes pixel = pixelAt(x, y);
      pixels.insert(pixels.end(), pixel.begin(), pixel.end());
    }
  }
  return EncodeTga(layout, g_width, g_height, pixels);
}

// Whether a Targa file declares attribute bits, alpha, in its descriptor's bits 0 to 3.
bool DeclaresAlpha(const TgaLayout& layout) { return (layout.descriptor & 15) != 0; }

// True-colour pixels; 16-bit ones have the attribute bit set on every other pixel, 32-bit ones an
// attribute byte that changes across the picture, which are alpha if the file declares it.
DecodeFixture TrueColourTga(const char* name, TgaLayout layout, bool runs, bool agrees,
                            const char* note = "", const char* alphaNote = "") {
  Picture picture = NewPicture();
  auto colour = [&](int x, int y) {
    return runs ? PaletteColour(RunIndexAt(x, y, 9)) : TrueColour(x, y);
  };
  bool alpha = DeclaresAlpha(layout);
  Bytes file = MakeTga(layout, [&](int x, int y) {
    Rgb c = colour(x, y);
    Rgb& shown = picture.At(x, y);
    Bytes pixel;
    if (layout.bits <= 16) {
      bool attribute = layout.bits == 16 && (x + y) % 2;
      AppendLe16(&pixel, Put555(c, &shown, attribute));
      if (alpha && layout.bits == 16) picture.AlphaAt(x, y) = attribute ? 255 : 0;
    } else {
      shown = c;
      pixel = {c.b, c.g, c.r};
      if (layout.bits == 32) {
        pixel.push_back(static_cast<unsigned char>(x * 19 + y));
        if (alpha) picture.AlphaAt(x, y) = pixel[3];
      }
    }
    return pixel;
  });
  return MakeFixture(name, kTgaFormat, file, picture, agrees, note, layout.trailer.size(),
                     alphaNote);
}

// Grey pixels; 16-bit ones have an attribute byte after the grey, alpha if the file declares it.
DecodeFixture GreyTga(const char* name, TgaLayout layout, bool runs, const char* alphaNote = "") {
  Picture picture = NewPicture();
  Bytes file = MakeTga(layout, [&](int x, int y) {
    unsigned char grey =
        runs ? static_cast<unsigned char>(RunIndexAt(x, y, 9) * 27 + 5) : Grey(x, y);
    picture.At(x, y) = {grey, grey, grey};
    Bytes pixel = {grey};
    if (layout.bits == 16) {
      pixel.push_back(static_cast<unsigned char>(255 - x));
      if (DeclaresAlpha(layout)) picture.AlphaAt(x, y) = pixel[1];
    }
    return pixel;
  });
  return MakeFixture(name, kTgaFormat, file, picture, true, "", 0, alphaNote);
}

// A colour-mapped file: `entries` map entries of `mapBits` bits from index `first` on; the
// pixels take indices from 0 to first + entries + beyond - 1, those outside the map black.
// Map entries of 16 bits have the attribute bit set on every other entry, of 32 bits an
// attribute byte that changes from entry to entry: alpha if the file declares it.
DecodeFixture MappedTga(const char* name, TgaLayout layout, int first, int entries, int beyond,
                        bool runs, bool agrees, const char* note = "", const char* alphaNote = "") {
  layout.map = true;
  layout.mapFirst = static_cast<uint16_t>(first);
  std::vector<Rgb> shownColours;
  Bytes shownAlphas;
  bool alpha = DeclaresAlpha(layout);
  for (int i = 0; i < entries; ++i) {
    Rgb c = PaletteColour(i), shown = c;
    unsigned char shownAlpha = 255;
    if (layout.mapBits <= 16) {
      bool attribute = layout.mapBits == 16 && i % 2;
      AppendLe16(&layout.mapEntries, Put555(c, &shown, attribute));
      if (alpha && layout.mapBits == 16) shownAlpha = attribute ? 255 : 0;
    } else {
      layout.mapEntries.insert(layout.mapEntries.end(), {c.b, c.g, c.r});
      if (layout.mapBits == 32) {
        layout.mapEntries.push_back(static_cast<unsigned char>(i * 7));
        if (alpha) shownAlpha = static_cast<unsigned char>(i * 7);
      }
    }
    shownColours.push_back(shown);
    shownAlphas.push_back(shownAlpha);
  }
  Picture picture = NewPicture();
  int indices = first + entries + beyond;
  Bytes file = MakeTga(layout, [&](int x, int y) {
    int index = runs ? RunIndexAt(x, y, indices) : IndexAt(x, y, indices);
    bool inMap = index >= first && index < first + entries;
    picture.At(x, y) = inMap ? shownColours[static_cast<size_t>(index - first)] : Rgb{0, 0, 0};
    picture.AlphaAt(x, y) = inMap ? shownAlphas[static_cast<size_t>(index - first)] : 255;
    Bytes pixel;
    AppendLe(&pixel, static_cast<uint32_t>(index), layout.bits / 8);
    return pixel;
  });
  return MakeFixture(name, kTgaFormat, file, picture, agrees, note, layout.trailer.size(),
                     alphaNote);
}

void AddTgaFixtures(std::vector<DecodeFixture>* fixtures) {
  TgaLayout l;
  l.type = 1;
  l.bits = 8;
  l.mapBits = 24;
  fixtures->push_back(MappedTga("TgaMapped", l, 0, 20, 0, false, true));
  fixtures->push_back(MappedTga("TgaMappedFirstEntry", l, 4, 12, 0, false, true));
  fixtures->push_back(MappedTga("TgaMappedIndicesPastTheMap", l, 0, 20, 3, false, false,
                                "Pillow shows indices past the map in grey, not black"));
  l.mapBits = 32;
  fixtures->push_back(MappedTga("TgaMapped32BitMap", l, 2, 12, 0, false, false,
                                "Pillow refuses 32-bit colour-map entries"));
  l.descriptor = 8;
  fixtures->push_back(MappedTga("TgaMapped32BitMapWithAlpha", l, 2, 12, 3, false, false,
                                "Pillow refuses 32-bit colour-map entries"));
  l.descriptor = 0;
  l.mapBits = 16;
  fixtures->push_back(MappedTga("TgaMapped16BitMap", l, 0, 20, 0, false, true));
  l.descriptor = 1;
  fixtures->push_back(MappedTga("TgaMapped16BitMapWithAlpha", l, 0, 20, 0, false, true, "",
                                "Pillow reads 16-bit map entries without their alpha"));
  l.descriptor = 0;
  l.mapBits = 15;
  fixtures->push_back(MappedTga("TgaMapped15BitMap", l, 2, 20, 0, false, false,
                                "Pillow reads 15-bit colour-map entries as grey"));
  l.mapBits = 24;
  l.bits = 16;
  fixtures->push_back(MappedTga("TgaMapped16BitIndices", l, 300, 20, 2, false, false,
                                "Pillow refuses 16-bit indices"));
  l.bits = 8;
  l.type = 9;
  l.descriptor = kTopLeft;
  fixtures->push_back(MappedTga("TgaMappedRleTopLeft", l, 1, 7, 0, true, true));

  l = TgaLayout();
  l.bits = 15;
  fixtures->push_back(TrueColourTga("Tga15Bit", l, false, false, "Pillow refuses depth 15"));
  l.bits = 16;
  fixtures->push_back(TrueColourTga("Tga16Bit", l, false, true));
  l.descriptor = 1;  // 1 attribute bit
  fixtures->push_back(TrueColourTga("Tga16BitWithAlpha", l, false, true, "",
                                    "Pillow reads 16-bit pixels without their alpha"));
  l.descriptor = 0;
  l.bits = 24;
  l.id = "an image ID of 28 bytes here";
  fixtures->push_back(TrueColourTga("Tga24BitWithImageId", l, false, true));
  l.id.clear();
  l.bits = 32;
  l.descriptor = 8;  // 8 alpha bits
  fixtures->push_back(TrueColourTga("Tga32Bit", l, false, true));
  l.descriptor = 0;
  fixtures->push_back(
      TrueColourTga("Tga32BitNoAttributeBits", l, false, true, "",
                    "Pillow takes the fourth byte for alpha whatever the descriptor says"));
  l.bits = 24;
  l.descriptor = 0;
  l.map = true;
  l.mapBits = 15;
  l.mapEntries = Bytes(2 * 9, 0x3C);
  fixtures->push_back(TrueColourTga("Tga24BitWithColourMap", l, false, false,
                                    "Pillow does not skip a 15-bit colour map before true colour"));
  l = TgaLayout();
  l.descriptor = kTopLeft;
  fixtures->push_back(TrueColourTga("Tga24BitTopLeft", l, false, true));
  l.descriptor = kBottomRight;
  fixtures->push_back(TrueColourTga("Tga24BitRightToLeft", l, false, true));
  l.descriptor = kTopLeft | kBottomRight;
  fixtures->push_back(TrueColourTga("Tga24BitTopRight", l, false, true));
  // Developer and extension areas and the footer after the pixels, which decoders pass over.
  l.descriptor = 0;
  l.trailer = Bytes(40, 0xEE);
  const char kFooter[] = "TRUEVISION-XFILE.";
  AppendLe32(&l.trailer, 0);
  AppendLe32(&l.trailer, 0);
  l.trailer.insert(l.trailer.end(), kFooter, kFooter + sizeof kFooter);
  fixtures->push_back(TrueColourTga("Tga24BitWithFooter", l, false, true));

  l = TgaLayout();
  l.type = 3;
  l.bits = 8;
  fixtures->push_back(GreyTga("TgaGrey8", l, false));
  l.bits = 16;
  fixtures->push_back(
      GreyTga("TgaGrey16WithAlpha", l, false,
              "Pillow takes the second byte for alpha whatever the descriptor says"));
  l.descriptor = 8;
  fixtures->push_back(GreyTga("TgaGrey16AlphaDeclared", l, false));
  l.descriptor = 0;
  l.type = 11;
  l.bits = 8;
  fixtures->push_back(GreyTga("TgaGreyRle", l, true));

  l = TgaLayout();
  l.type = 10;
  fixtures->push_back(TrueColourTga("TgaRle24", l, true, true));
  l.packetsAcrossRows = true;
  fixtures->push_back(TrueColourTga("TgaRle24AcrossRows", l, true, false,
                                    "Pillow 9.4 refuses packets that run across row ends"));
  l.packetsAcrossRows = false;
  l.bits = 32;
  l.descriptor = 8 | kTopLeft | kBottomRight;
  fixtures->push_back(TrueColourTga("TgaRle32TopRight", l, true, true));
  l.bits = 16;
  l.descriptor = 0;
  fixtures->push_back(TrueColourTga("TgaRle16", l, true, true));
  l.descriptor = 1;
  fixtures->push_back(TrueColourTga("TgaRle16WithAlpha", l, true, true, "",
                                    "Pillow reads 16-bit pixels without their alpha"));
}

}  // namespace

std::vector<DecodeFixture> MakeDecodeFixtures(int width, int height) {
  g_width = width;
  g_height = height;
  std::vector<DecodeFixture> fixtures;
  AddBmpFixtures(&fixtures);
  AddTgaFixtures(&fixtures);
  g_width = 13;
  g_height = 7;
  return fixtures;
}

DecodeFixture GetDecodeFixture(const std::string& name) {
  for (DecodeFixture& fixture : MakeDecodeFixtures()) {
    if (fixture.name == name) return fixture;
  }
  std::fprintf(stderr, "no decode fixture named %s\n", name.c_str());
  std::abort();
}
