// SPDX-License-Identifier: Zlib
// The decoders' row converters at every processor level: for each kind of stored pixel that has
// a vector kernel (and the kinds beside them), random rows of every width from 0 to 300 convert
// to the same bytes as at the scalar level, and nothing is written past the row.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "decode_rows.h"
#include "test_support.h"

using pixelops::PixelFormat;

namespace {

struct ConverterCase {
  std::string name;
  unsigned storedBytes;  // bytes of a stored pixel; 0 for pixels of fewer than 8 bits
  unsigned indexBits;    // for those, and for indexed pixels
  std::function<void(PixelFormat*)> setUp;
};

void PrintTo(const ConverterCase& c, std::ostream* out) { *out << c.name; }

std::vector<uint32_t> MakeColours(size_t count) {
  std::vector<uint32_t> colours(count);
  std::mt19937 random(11);
  for (uint32_t& colour : colours) colour = static_cast<uint32_t>(random());
  return colours;
}

std::vector<ConverterCase> ConverterCases() {
  std::vector<ConverterCase> cases;
  for (bool rgba : {false, true}) {
    std::string out = rgba ? "ToRgba" : "ToRgb";
    auto byteKind = [&](const char* name, unsigned bytes, unsigned r, unsigned g, unsigned b,
                        unsigned a) {
      cases.push_back({name + out, bytes, 0, [=](PixelFormat* f) {
                         pixelops::SetByteFormat(f, bytes, r, g, b, a, rgba);
                       }});
    };
    byteKind("Bgr", 3, 2, 1, 0, pixelops::kNoAlpha);
    byteKind("Rgb", 3, 0, 1, 2, pixelops::kNoAlpha);
    byteKind("Bgrx", 4, 2, 1, 0, pixelops::kNoAlpha);
    byteKind("Bgra", 4, 2, 1, 0, 3);
    byteKind("Xrgb", 4, 1, 2, 3, pixelops::kNoAlpha);
    byteKind("Abgr", 4, 3, 2, 1, 0);
    byteKind("Grey", 1, 0, 0, 0, pixelops::kNoAlpha);
    byteKind("GreyAlpha", 2, 0, 0, 0, 1);
    byteKind("GreyUnused", 2, 0, 0, 0, pixelops::kNoAlpha);
    byteKind("AlphaGrey", 2, 1, 1, 1, 0);
    auto masked = [&](const char* name, unsigned bytes, uint32_t r, uint32_t g, uint32_t b,
                      uint32_t a) {
      cases.push_back({name + out, bytes, 0, [=](PixelFormat* f) {
                         const uint32_t masks[4] = {r, g, b, a};
                         ASSERT_TRUE(pixelops::SetMaskedFormat(f, bytes, masks, rgba));
                       }});
    };
    masked("Masked555", 2, 0x7C00, 0x03E0, 0x001F, 0);
    masked("Masked1555", 2, 0x7C00, 0x03E0, 0x001F, 0x8000);
    masked("Masked565", 2, 0xF800, 0x07E0, 0x001F, 0);
    masked("MaskedOdd16", 2, 0x000F, 0x07F0, 0xF800, 0);
    masked("Masked101010", 4, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000);
    masked("Masked24", 3, 0xFC0000, 0x03F000, 0x000FFF, 0);
    masked("Masked4444", 2, 0x0F00, 0x00F0, 0x000F, 0xF000);
    masked("Masked332", 2, 0x00E0, 0x001C, 0x0003, 0);
    masked("MaskedNoRed16", 2, 0, 0x07E0, 0x001F, 0);
    masked("MaskedShifted32", 4, 0x7F800000, 0x007F8000, 0x00007F80, 0x0000007F);
    // 32-bit kinds whose colours keep 8 bits, without alpha and with 8 bits of it (overlapping
    // blue: masks may overlap), and two in one byte; narrow colours with 8 bits of alpha, and a
    // missing colour.
    masked("Masked101010NoAlpha", 4, 0x3FF00000, 0x000FFC00, 0x000003FF, 0);
    masked("MaskedOverlap32", 4, 0x000001FE, 0x0001FE00, 0x01FE0000, 0xFF000000);
    masked("MaskedSameByte32", 4, 0x000000FF, 0x000001FE, 0x00FF0000, 0);
    masked("Masked565In32", 4, 0x0000F800, 0x000007E0, 0x0000001F, 0x00FF0000);
    masked("MaskedNoBlue32", 4, 0xFFC00000, 0x003FF000, 0, 0);
    for (unsigned bits : {1u, 2u, 4u, 8u, 16u}) {
      cases.push_back({"Indexed" + std::to_string(bits) + out, bits >= 8 ? bits / 8 : 0, bits,
                       [=](PixelFormat* f) {
                         std::vector<uint32_t> colours = MakeColours(200);
                         pixelops::SetIndexedFormat(f, bits, colours.data(), colours.size(), rgba);
                       }});
    }
    // Palettes shorter than the indices reach: black past them.
    for (unsigned bits : {4u, 8u}) {
      cases.push_back(
          {"ShortPalette" + std::to_string(bits) + out, bits / 8, bits, [=](PixelFormat* f) {
             std::vector<uint32_t> colours = MakeColours(5);
             pixelops::SetIndexedFormat(f, bits, colours.data(), colours.size(), rgba);
           }});
    }
    cases.push_back(
        {"Fixed64" + out, 8, 0, [=](PixelFormat* f) { pixelops::SetFixed64Format(f, rgba); }});
  }
  return cases;
}

class ConvertRowsTest : public ::testing::TestWithParam<ConverterCase> {};

// The converted row of `width` stored pixels at `stored` (exactly as long as they need, so that a
// read past them shows under AddressSanitizer), followed by the guard band as it was left.
Bytes Convert(const PixelFormat& format, const Bytes& stored, size_t width) {
  const size_t kGuard = 64;
  Bytes source(stored);
  Bytes target(width * format.outBytes + kGuard, 0xA5);
  format.convert(format, source.data(), target.data(), width);
  return target;
}

TEST_P(ConvertRowsTest, EveryLevelGivesTheScalarBytesAndNothingPastTheRow) {
  const ConverterCase& c = GetParam();
  std::mt19937 random(3);
  std::vector<PixelFormat> formats;
  for (int level : GetCpuLevels()) {
    ScopedCpuLevel scoped(level);
    formats.emplace_back();
    c.setUp(&formats.back());
  }
  for (size_t width = 0; width <= 300; ++width) {
    size_t bytes = c.storedBytes ? width * c.storedBytes : (width * c.indexBits + 7) / 8;
    Bytes stored(bytes);
    for (unsigned char& b : stored) b = static_cast<unsigned char>(random());
    Bytes scalar = Convert(formats[0], stored, width);
    size_t rowBytes = width * formats[0].outBytes;
    ASSERT_TRUE(std::all_of(scalar.begin() + rowBytes, scalar.end(),
                            [](unsigned char b) { return b == 0xA5; }))
        << "scalar writes past a row of " << width;
    for (size_t level = 1; level < formats.size(); ++level) {
      ASSERT_EQ(Convert(formats[level], stored, width), scalar)
          << pixelops::GetCpuLevelName(static_cast<int>(level)) << ", width " << width;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConvertRowsTest, ::testing::ValuesIn(ConverterCases()),
                         [](const ::testing::TestParamInfo<ConverterCase>& info) {
                           return info.param.name;
                         });

// The levels form a chain that this machine's level ends, and a level above it is not taken.
TEST(CpuLevelTest, SetLevelStaysWithinWhatTheMachineHas) {
  int supported = pixelops::GetSupportedCpuLevel();
  EXPECT_EQ(pixelops::SetCpuLevel(pixelops::kCpuAvx512 + 1), supported);
  EXPECT_EQ(pixelops::SetCpuLevel(pixelops::kCpuScalar), pixelops::kCpuScalar);
  EXPECT_EQ(pixelops::GetCpuLevel(), pixelops::kCpuScalar);
  pixelops::SetCpuLevel(-1);
  EXPECT_LE(pixelops::GetCpuLevel(), supported);
  std::printf("processor levels here: scalar to %s; in force: %s\n",
              pixelops::GetCpuLevelName(supported),
              pixelops::GetCpuLevelName(pixelops::GetCpuLevel()));
}

}  // namespace
