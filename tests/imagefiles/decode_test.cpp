// SPDX-License-Identifier: Zlib
// DecodeBmp, DecodeTga, DecodeImage and DecodeImageMemory: the fixture table of every kind against
// the picture each fixture was made from, in RGB and RGBA, and against Pillow's decode of the same
// file, as stored in tests/references; the same from memory and with the format told from the
// bytes; files cut short; a table of files that cannot be shown, each with the reason a decode
// gives; and files of other formats, and Targa files that begin like them, told apart by their
// first bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "decode_fixtures.h"
#include "imagefiles.h"
#include "reference_decode.h"
#include "test_support.h"

namespace {

// A decode of a file, freed at the end of scope.
struct Decoded {
  int status = -1;
  DecodedImage image = {-1, -1, nullptr};
  size_t pixelBytes = 3;
  ~Decoded() { free(image.pixels); }
  Bytes Pixels() const {
    return Bytes(image.pixels, image.pixels + pixelBytes * image.width * image.height);
  }
};

// A decode by path with the format's own decoder.
void Decode(const std::string& path, const FormatCase& format, Decoded* decoded) {
  decoded->status = format.decode(path.c_str(), &decoded->image);
}

// A decode by path, or of the bytes in memory when `memory` is not null, with `flags`.
void DecodeWith(const std::string& path, const Bytes* memory, unsigned flags, Decoded* decoded) {
  decoded->pixelBytes = flags & kDecodeRgba ? 4 : 3;
  decoded->status = memory
                        ? DecodeImageMemory(memory->data(), memory->size(), flags, &decoded->image)
                        : DecodeImage(path.c_str(), flags, &decoded->image);
}

std::string DescribeFlags(unsigned flags) {
  std::string text = flags & kDecodeOnlyBmp   ? "only BMP"
                     : flags & kDecodeOnlyTga ? "only Targa"
                                              : "either";
  return text + (flags & kDecodeRgba ? ", RGBA" : "") +
         (flags & kPixelopsBlueFirst ? ", blue first" : "") +
         (flags & kPixelopsTopFirst ? ", top first" : "");
}

// Where two pictures of the same size and pixel size first differ, or empty when they do not.
std::string FirstDifference(const Bytes& got, const Bytes& want, int width, size_t pixelBytes = 3) {
  if (got.size() != want.size()) {
    return std::to_string(got.size()) + " bytes, not " + std::to_string(want.size());
  }
  auto show = [pixelBytes](const unsigned char* p) {
    std::string text;
    for (size_t c = 0; c < pixelBytes; ++c) text += (c ? " " : "") + std::to_string(p[c]);
    return text;
  };
  for (size_t i = 0; i < got.size(); i += pixelBytes) {
    if (std::memcmp(&got[i], &want[i], pixelBytes) != 0) {
      size_t pixel = i / pixelBytes;
      return "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) +
             ") from the bottom is " + show(&got[i]) + ", not " + show(&want[i]);
    }
  }
  return "";
}

class DecodeFixtureTest : public ::testing::TestWithParam<DecodeFixture> {
 protected:
  std::string Write(const Bytes& file) {
    std::string path = dir_.Path(std::string("in") + GetParam().format->extension);
    EXPECT_TRUE(WriteWholeFile(path, file));
    return path;
  }
  ScratchDir dir_;
};

// The picture Pillow made of the fixture's file when the references were made (reference_decode.h):
// false, the test failing, when none is stored for the file as it is now.
bool StoredPillowPicture(const DecodeFixture& f, const char* view, StoredPicture* pillow) {
  std::string error;
  bool found =
      FindStoredPicture("fixture/" + f.name + f.format->extension, f.file, view, pillow, &error);
  EXPECT_TRUE(found) << error;
  return found;
}

// Whether a stored picture is `picture` (bottom row first, `pixelBytes` a pixel).
bool IsStoredPicture(const StoredPicture& stored, const DecodeFixture& f, const Bytes& picture,
                     size_t pixelBytes) {
  return stored.Shown() && stored.width == f.width && stored.height == f.height &&
         stored.sha256 == Sha256Hex(FlipRows(picture, pixelBytes * f.width));
}

// Our decode is the fixture's picture; Pillow's is too, wherever Pillow reads the kind as the
// format describes it, and is not where the fixture says Pillow reads it otherwise.
TEST_P(DecodeFixtureTest, GivesThePictureAsPillowDoes) {
  const DecodeFixture& f = GetParam();
  std::string path = Write(f.file);
  Decoded ours;
  Decode(path, *f.format, &ours);
  ASSERT_EQ(ours.status, kDecodeOk) << GetDecodeStatusText(ours.status);
  ASSERT_EQ(ours.image.width, f.width);
  ASSERT_EQ(ours.image.height, f.height);
  EXPECT_EQ(FirstDifference(ours.Pixels(), f.picture, f.width), "");

  StoredPicture pillow;
  if (!StoredPillowPicture(f, "pillow.rgb", &pillow)) return;
  bool same = IsStoredPicture(pillow, f, f.picture, 3);
  if (!f.pillowAgrees) {
    EXPECT_FALSE(same) << pillow.decoder << " decoded it as the format says, though the fixture "
                       << "says: " << f.pillowNote;
    return;
  }
  ASSERT_TRUE(pillow.Shown()) << pillow.decoder << " refused it";
  ASSERT_EQ(pillow.width, f.width);
  ASSERT_EQ(pillow.height, f.height);
  EXPECT_TRUE(same) << "not the picture " << pillow.decoder << " decoded";
}

// With kDecodeRgba the picture comes with the alpha the file declares, 255 where it declares
// none; Pillow's RGBA decode is the same wherever Pillow reads the kind and its alpha.
TEST_P(DecodeFixtureTest, RgbaGivesTheAlphaTheFileDeclares) {
  const DecodeFixture& f = GetParam();
  std::string path = Write(f.file);
  Decoded ours;
  DecodeWith(path, nullptr, f.format->onlyFlag | kDecodeRgba, &ours);
  ASSERT_EQ(ours.status, kDecodeOk) << GetDecodeStatusText(ours.status);
  ASSERT_EQ(ours.image.width, f.width);
  ASSERT_EQ(ours.image.height, f.height);
  EXPECT_EQ(FirstDifference(ours.Pixels(), f.rgba, f.width, 4), "");
  if (!f.pillowAgrees) return;

  StoredPicture pillow;
  if (!StoredPillowPicture(f, "pillow.rgba", &pillow)) return;
  ASSERT_TRUE(pillow.Shown()) << pillow.decoder << " refused it";
  bool same = IsStoredPicture(pillow, f, f.rgba, 4);
  if (*f.pillowAlphaNote) {
    EXPECT_FALSE(same) << pillow.decoder << " read its alpha as the file declares it, though "
                       << "the fixture says: " << f.pillowAlphaNote;
    return;
  }
  EXPECT_TRUE(same) << "not the RGBA picture " << pillow.decoder << " decoded, "
                    << (pillow.alpha ? "with" : "without") << " alpha";
}

// From memory as from the path, with the format told from the bytes or named in the flags, RGB
// or RGBA: the same picture, whatever the file is called. The other format's flag refuses it.
TEST_P(DecodeFixtureTest, EveryWayInGivesThePicture) {
  const DecodeFixture& f = GetParam();
  // Named as the other format, which only the bytes can tell apart.
  const FormatCase& other = GetOtherFormat(*f.format);
  std::string path = dir_.Path(std::string("in") + other.extension);
  ASSERT_TRUE(WriteWholeFile(path, f.file));
  const Bytes file(f.file);  // a buffer of exactly the file's length
  for (unsigned flags : {0u, f.format->onlyFlag, unsigned{kDecodeOnlyBmp | kDecodeOnlyTga}}) {
    for (unsigned rgba : {0u, unsigned{kDecodeRgba}}) {
      for (const Bytes* memory : {static_cast<const Bytes*>(nullptr), &file}) {
        Decoded decoded;
        DecodeWith(path, memory, flags | rgba, &decoded);
        std::string way = (memory ? "memory, " : "path, ") + DescribeFlags(flags | rgba);
        ASSERT_EQ(decoded.status, kDecodeOk) << way << ": " << GetDecodeStatusText(decoded.status);
        EXPECT_EQ(FirstDifference(decoded.Pixels(), rgba ? f.rgba : f.picture, f.width,
                                  decoded.pixelBytes),
                  "")
            << way;
      }
    }
  }
  for (const Bytes* memory : {static_cast<const Bytes*>(nullptr), &file}) {
    Decoded asOther;
    DecodeWith(path, memory, other.onlyFlag, &asOther);
    EXPECT_EQ(asOther.status, f.format->otherDecoderStatus) << GetDecodeStatusText(asOther.status);
    EXPECT_EQ(asOther.image.pixels, nullptr);
  }
}

// Cut anywhere inside its headers or pixels, a file gives no picture, by path or from memory (a
// buffer of exactly the cut length, so that a read past it shows under AddressSanitizer), RGB
// or RGBA; what comes after them may go.
TEST_P(DecodeFixtureTest, CutShortGivesNoPicture) {
  const DecodeFixture& f = GetParam();
  size_t needed = f.file.size() - f.unneededTail;
  for (size_t length : {size_t{0}, size_t{17}, size_t{30}, needed / 2, needed - 1}) {
    Bytes bytes(f.file.begin(), f.file.begin() + length);
    Decoded cut;
    Decode(Write(bytes), *f.format, &cut);
    EXPECT_NE(cut.status, kDecodeOk) << length << " bytes";
    EXPECT_EQ(cut.image.pixels, nullptr);
    EXPECT_EQ(cut.image.width, 0);
    EXPECT_EQ(cut.image.height, 0);
    if (length == needed - 1) {
      EXPECT_EQ(cut.status, kDecodeTruncated) << GetDecodeStatusText(cut.status);
    }
    for (unsigned rgba : {0u, unsigned{kDecodeRgba}}) {
      Decoded fromMemory;
      DecodeWith("", &bytes, f.format->onlyFlag | rgba, &fromMemory);
      EXPECT_EQ(fromMemory.status, cut.status)
          << length << " bytes from memory, " << DescribeFlags(rgba);
      EXPECT_EQ(fromMemory.image.pixels, nullptr);
      EXPECT_EQ(fromMemory.image.width, 0);
    }
  }
  Decoded whole;
  Decode(Write(Bytes(f.file.begin(), f.file.begin() + needed)), *f.format, &whole);
  ASSERT_EQ(whole.status, kDecodeOk);
  EXPECT_EQ(whole.Pixels(), f.picture);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DecodeFixtureTest, ::testing::ValuesIn(MakeDecodeFixtures()),
                         [](const ::testing::TestParamInfo<DecodeFixture>& info) {
                           return info.param.name;
                         });

// At every processor level the machine has, each kind decodes by path and from memory, RGB and
// RGBA, to the fixture's picture, which the scalar level gives too. The 131 x 3 pictures are wide
// enough that every vector kernel's main loop runs, and 131 leaves a tail after each.
class DecodeLevelTest : public ::testing::TestWithParam<DecodeFixture> {};

// The picture blue first: bytes 0 and 2 of each pixel exchanged; top row first with `topFirst`.
Bytes BlueFirstPicture(const Bytes& picture, int width, size_t pixelBytes, bool topFirst) {
  Bytes out = topFirst ? FlipRows(picture, pixelBytes * width) : picture;
  for (size_t i = 0; i + pixelBytes <= out.size(); i += pixelBytes) std::swap(out[i], out[i + 2]);
  return out;
}

// With kPixelopsBlueFirst (and kPixelopsTopFirst) too: the picture with red and blue exchanged
// (and its rows reversed), whichever kernel or straight read makes it.
TEST_P(DecodeLevelTest, EveryLevelGivesThePicture) {
  const DecodeFixture& f = GetParam();
  ScratchDir dir;
  std::string path = dir.Path(std::string("in") + f.format->extension);
  ASSERT_TRUE(WriteWholeFile(path, f.file));
  const Bytes file(f.file);
  for (int level : GetCpuLevels()) {
    ScopedCpuLevel scoped(level);
    for (unsigned rgba : {0u, unsigned{kDecodeRgba}}) {
      for (unsigned order :
           {0u, unsigned{kPixelopsBlueFirst}, unsigned{kPixelopsBlueFirst | kPixelopsTopFirst}}) {
        const Bytes& plain = rgba ? f.rgba : f.picture;
        size_t pixelBytes = rgba ? 4 : 3;
        Bytes want =
            order ? BlueFirstPicture(plain, f.width, pixelBytes, order & kPixelopsTopFirst) : plain;
        for (const Bytes* memory : {static_cast<const Bytes*>(nullptr), &file}) {
          Decoded decoded;
          DecodeWith(path, memory, f.format->onlyFlag | rgba | order, &decoded);
          std::string way = std::string(pixelops::GetCpuLevelName(level)) +
                            (memory ? ", memory, " : ", path, ") + DescribeFlags(rgba | order);
          ASSERT_EQ(decoded.status, kDecodeOk)
              << way << ": " << GetDecodeStatusText(decoded.status);
          ASSERT_EQ(decoded.image.width, f.width) << way;
          EXPECT_EQ(FirstDifference(decoded.Pixels(), want, f.width, pixelBytes), "") << way;
        }
      }
    }
  }
}

std::string NameFixture(const ::testing::TestParamInfo<DecodeFixture>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, DecodeLevelTest, ::testing::ValuesIn(MakeDecodeFixtures()),
                         NameFixture);
INSTANTIATE_TEST_SUITE_P(WideKinds, DecodeLevelTest,
                         ::testing::ValuesIn(MakeDecodeFixtures(131, 3)), NameFixture);

// A fixture's file with some of its bytes changed.
Bytes Patched(const std::string& fixture, std::initializer_list<std::pair<size_t, uint32_t>> le32,
              std::initializer_list<std::pair<size_t, uint32_t>> le16 = {},
              std::initializer_list<std::pair<size_t, uint8_t>> bytes = {}) {
  Bytes file = GetDecodeFixture(fixture).file;
  for (auto [at, value] : le32) PutLe32(&file, at, value);
  for (auto [at, value] : le16) PutLe16(&file, at, static_cast<uint16_t>(value));
  for (auto [at, value] : bytes) file[at] = value;
  return file;
}

// The first `length` bytes of a fixture's file.
Bytes Cut(const std::string& fixture, size_t length) {
  Bytes file = GetDecodeFixture(fixture).file;
  file.resize(length);
  return file;
}

struct Unshowable {
  const char* name;
  const FormatCase* format;  // whose decoder and flag refuse the file
  Bytes file;
  int status;
};

void PrintTo(const Unshowable& c, std::ostream* out) { *out << c.name; }

// BMP offsets: biSize 14, biWidth 18, biHeight 22, biBitCount 28, biCompression 30.
// Targa offsets: colour-map type 1, image type 2, map entry size 7, width 12, height 16 = depth.
std::vector<Unshowable> UnshowableFiles() {
  const Bytes kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                      'R',  0,   0,   0,   1,    0,    0,    0,    1, 8, 2, 0,  0,   0,   0};
  const Bytes kHuge = Patched("Bmp24Bit", {{18, 0x7FFFFFFF}, {22, 0x7FFFFFFF}});
  const FormatCase* bmp = &kBmpFormat;
  const FormatCase* tga = &kTgaFormat;
  return {
      {"EmptyBmp", bmp, {}, kDecodeNotBmp},
      {"TargaAsBmp", bmp, GetDecodeFixture("Tga24BitTopLeft").file, kDecodeNotBmp},
      {"PngAsBmp", bmp, kPng, kDecodePng},
      {"BmpHeaderCut", bmp, Cut("Bmp24Bit", 40), kDecodeTruncated},
      {"BmpEmbeddedJpeg", bmp, Patched("Bmp24Bit", {{30, 4}}, {{28, 0}}), kDecodeBmpJpeg},
      {"BmpEmbeddedPng", bmp, Patched("Bmp24Bit", {{30, 5}}, {{28, 0}}), kDecodeBmpPng},
      {"BmpUnknownCompression", bmp, Patched("Bmp24Bit", {{30, 7}}), kDecodeBmpCompression},
      {"BmpOs2Huffman", bmp, Patched("Bmp8BitOs2Header64", {{30, 3}}, {{28, 1}}),
       kDecodeBmpHuffman},
      {"BmpOs2Rle24On8Bits", bmp, Patched("Bmp8BitOs2Header64", {{30, 4}}), kDecodeBmpRleDepth},
      {"BmpZeroBits", bmp, Patched("Bmp24Bit", {}, {{28, 0}}), kDecodeBmpDepth},
      {"Bmp30000Bits", bmp, Patched("Bmp24Bit", {}, {{28, 30000}}), kDecodeBmpDepth},
      {"Bmp48Bits", bmp, Patched("Bmp24Bit", {}, {{28, 48}}), kDecodeBmpDepth},
      {"Bmp64BitsWithMasks", bmp, Patched("Bmp32BitXbgrMasks", {}, {{28, 64}}), kDecodeBmpDepth},
      {"BmpBitfieldsOn8Bits", bmp, Patched("Bmp8Bit", {{30, 3}}), kDecodeBmpDepth},
      {"BmpRle8On4Bits", bmp, Patched("BmpRle4", {{30, 1}}), kDecodeBmpRleDepth},
      {"BmpHeaderSize11", bmp, Patched("Bmp24Bit", {{14, 11}}), kDecodeBmpHeaderSize},
      {"BmpHeaderSize200", bmp, Patched("Bmp24Bit", {{14, 200}}), kDecodeBmpHeaderSize},
      {"BmpMasksWithGaps", bmp, Patched("Bmp16Bit565", {{54, 0xF0F0}}), kDecodeBmpMasks},
      {"BmpMaskPastThePixel", bmp, Patched("Bmp16Bit565", {{54, 0x1F0000}}), kDecodeBmpMasks},
      {"BmpNegativeWidth", bmp, Patched("Bmp24Bit", {{18, 0xFFFFFFF3}}), kDecodeBadSize},
      {"BmpHeightMinimum", bmp, Patched("Bmp24Bit", {{22, 0x80000000}}), kDecodeBadSize},
      {"BmpZeroWidth", bmp, Patched("Bmp24Bit", {{18, 0}}), kDecodeEmpty},
      {"BmpZeroHeight", bmp, Patched("Bmp24Bit", {{22, 0}}), kDecodeEmpty},
      {"BmpHugeSizes", bmp, kHuge, kDecodeBadSize},
      {"BmpPixelsPastTheEnd", bmp, Patched("Bmp24Bit", {{10, 100000}}), kDecodeTruncated},
      {"BmpRleClaimsGigapixels", bmp, Patched("BmpRle8", {{18, 60000}, {22, 60000}}),
       kDecodeBadSize},
      {"BmpFourHeightsOfRows", bmp, Patched("Bmp24Bit", {{22, 4 * 7}}), kDecodeTruncated},
      {"EmptyTga", tga, {}, kDecodeNotTga},
      {"BmpAsTarga", tga, GetDecodeFixture("Bmp24Bit").file, kDecodeBmpFile},
      {"PngAsTarga", tga, kPng, kDecodePng},
      {"TgaHeaderCut", tga, Cut("Tga16Bit", 10), kDecodeTruncated},
      {"TgaUnknownType", tga, Patched("Tga16Bit", {}, {}, {{2, 5}}), kDecodeNotTga},
      {"TgaColourMapType2", tga, Patched("Tga16Bit", {}, {}, {{1, 2}}), kDecodeNotTga},
      {"TgaHuffman", tga, Patched("Tga16Bit", {}, {}, {{2, 32}}), kDecodeTgaType},
      {"TgaNoImage", tga, Patched("Tga16Bit", {}, {}, {{2, 0}}), kDecodeEmpty},
      {"TgaTrueColour8Bits", tga, Patched("Tga16Bit", {}, {}, {{16, 8}}), kDecodeTgaDepth},
      {"TgaGrey24Bits", tga, Patched("TgaGrey8", {}, {}, {{16, 24}}), kDecodeTgaDepth},
      {"TgaMapped24BitIndices", tga, Patched("TgaMapped", {}, {}, {{16, 24}}), kDecodeTgaDepth},
      {"TgaMappedWithoutMap", tga, Patched("Tga16Bit", {}, {}, {{2, 1}, {16, 8}}),
       kDecodeTgaColourMap},
      {"TgaMapEntries8Bits", tga, Patched("TgaMapped", {}, {}, {{7, 8}}), kDecodeTgaColourMap},
      {"TgaZeroWidth", tga, Patched("Tga16Bit", {}, {{12, 0}}), kDecodeEmpty},
      {"TgaRleClaimsGigapixels", tga, Patched("TgaRle24", {}, {{12, 65535}, {14, 65535}}),
       kDecodeBadSize},
      {"TgaRunsEndEarly", tga, Patched("TgaRle24", {}, {{14, 9}}), kDecodeTruncated},
  };
}

class UnshowableFileTest : public ::testing::TestWithParam<Unshowable> {};

// The same reason by path and from memory, RGB and RGBA.
TEST_P(UnshowableFileTest, GivesItsReasonAndNoPicture) {
  const Unshowable& c = GetParam();
  ScratchDir dir;
  std::string path = dir.Path("file");
  ASSERT_TRUE(WriteWholeFile(path, c.file));
  Decoded decoded;
  Decode(path, *c.format, &decoded);
  EXPECT_EQ(decoded.status, c.status) << GetDecodeStatusText(decoded.status);
  EXPECT_EQ(decoded.image.pixels, nullptr);
  EXPECT_EQ(decoded.image.width, 0);
  EXPECT_EQ(decoded.image.height, 0);
  EXPECT_STRNE(GetDecodeStatusText(decoded.status), GetDecodeStatusText(kDecodeOk));
  for (unsigned rgba : {0u, unsigned{kDecodeRgba}}) {
    for (const Bytes* memory : {static_cast<const Bytes*>(nullptr), &c.file}) {
      Decoded other;
      DecodeWith(path, memory, c.format->onlyFlag | rgba, &other);
      EXPECT_EQ(other.status, c.status) << (memory ? "memory, " : "path, ") << DescribeFlags(rgba);
      EXPECT_EQ(other.image.pixels, nullptr);
      EXPECT_EQ(other.image.width, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, UnshowableFileTest, ::testing::ValuesIn(UnshowableFiles()),
                         [](const ::testing::TestParamInfo<Unshowable>& info) {
                           return info.param.name;
                         });

// Files told apart by their first bytes, with what each way in gives: only BMP, only Targa, and
// either. A signature names another format only where the bytes are no Targa header as well.
struct Sniffed {
  const char* name;
  Bytes file;
  int onlyBmp;
  int onlyTga;
  int either;
};

void PrintTo(const Sniffed& c, std::ostream* out) { *out << c.name; }

// `head` (`length` bytes) and then what follows in a small file of that format, 40 bytes in all.
Bytes Head(const char* head, size_t length, std::initializer_list<unsigned char> then = {}) {
  Bytes file(head, head + length);
  file.insert(file.end(), then);
  file.resize(40, 0);
  return file;
}

// A fixture's Targa file with an image ID of `idLength` bytes, whose length is its first byte.
Bytes WithImageId(const std::string& fixture, size_t idLength) {
  Bytes file = GetDecodeFixture(fixture).file;
  file[0] = static_cast<unsigned char>(idLength);
  file.insert(file.begin() + 18, idLength, 'i');
  return file;
}

std::vector<Sniffed> SniffedFiles() {
  // A Targa file whose first six bytes are those of a cursor file with one image: the colour-map
  // fields a file without a map has are not looked at.
  Bytes likeCursor = Patched("Tga24BitTopLeft", {}, {{3, 0x0100}}, {{5, 0}});
  // The same, with "ftyp" and a HEIC brand where an ISO media file has them.
  Bytes likeHeic = Patched("Tga24BitTopLeft", {{4, 0x70797466}, {8, 0x63696568}});
  const int kTgaOk[3] = {kDecodeNotBmp, kDecodeOk, kDecodeOk};
  const int kText[3] = {kDecodeNotBmp, kDecodeNotTga, kDecodeUnknownFormat};
  std::vector<Sniffed> files = {
      {"Png", Head("\x89PNG\r\n\x1A\n", 8, {0, 0, 0, 13, 'I', 'H', 'D', 'R'}), 0, 0, 0},
      {"Jpeg", Head("\xFF\xD8\xFF\xE0", 4, {0, 16, 'J', 'F', 'I', 'F'}), 0, 0, 0},
      {"Gif87a", Head("GIF87a", 6, {1, 0, 1, 0}), 0, 0, 0},
      {"Gif89a", Head("GIF89a", 6, {1, 0, 1, 0}), 0, 0, 0},
      {"Webp", Head("RIFF\x20\0\0\0WEBPVP8L", 16), 0, 0, 0},
      {"TiffLittleEndian", Head("II*\0\x08\0\0\0", 8), 0, 0, 0},
      {"TiffBigEndian", Head("MM\0*\0\0\0\x08", 8), 0, 0, 0},
      {"BigTiff", Head("II+\0\x08\0\0\0", 8), 0, 0, 0},
      {"Qoi", Head("qoif\0\0\0\x01\0\0\0\x01\x04\0", 14), 0, 0, 0},
      {"Icon", Head("\0\0\x01\0\x01\0\x10\x10\0\0\x01\0\x20\0", 14), 0, 0, 0},
      {"Cursor", Head("\0\0\x02\0\x01\0\x20\x20\0\0\x05\0\x05\0\xA8\x10\0\0", 18), 0, 0, 0},
      {"Dds", Head("DDS \x7C\0\0\0\x07\x10\0\0", 12), 0, 0, 0},
      {"Photoshop", Head("8BPS\0\x01\0\0\0\0\0\0\0\x03", 14), 0, 0, 0},
      {"Heic",
       Head("\0\0\0\x18"
            "ftypheic\0\0\0\0mif1",
            20),
       0, 0, 0},
      {"Avif",
       Head("\0\0\0\x1C"
            "ftypavif",
            12),
       0, 0, 0},
      {"TargaLikeACursor", likeCursor, kTgaOk[0], kTgaOk[1], kTgaOk[2]},
      {"TargaWithFtypAtByte4", likeHeic, kTgaOk[0], kTgaOk[1], kTgaOk[2]},
      // First bytes 0x89 and 0xFF, as PNG and JPEG files begin.
      {"TargaWithAnImageIdOf137Bytes", WithImageId("Tga24BitTopLeft", 137), kTgaOk[0], kTgaOk[1],
       kTgaOk[2]},
      {"TargaWithAnImageIdOf255Bytes", WithImageId("TgaRle24", 255), kTgaOk[0], kTgaOk[1],
       kTgaOk[2]},
      {"Text", Head("plain text, not an image\n", 25), kText[0], kText[1], kText[2]},
      {"Empty", {}, kText[0], kText[1], kText[2]},
      // "BM" alone makes no BMP file, and no Targa file either.
      {"TextBeginningWithBM", Head("BMW parts: 12 wheels, 4 doors\n", 30), kDecodeTruncated,
       kDecodeNotTga, kDecodeTruncated},
  };
  const int kFormats[] = {kDecodePng,  kDecodeJpeg, kDecodeGif,  kDecodeGif,  kDecodeWebp,
                          kDecodeTiff, kDecodeTiff, kDecodeTiff, kDecodeQoi,  kDecodeIcon,
                          kDecodeIcon, kDecodeDds,  kDecodePsd,  kDecodeHeif, kDecodeHeif};
  for (size_t i = 0; i < sizeof kFormats / sizeof kFormats[0]; ++i) {
    files[i].onlyBmp = files[i].onlyTga = files[i].either = kFormats[i];
  }
  return files;
}

class SniffTest : public ::testing::TestWithParam<Sniffed> {};

TEST_P(SniffTest, TellsTheFormatFromTheBytes) {
  const Sniffed& c = GetParam();
  ScratchDir dir;
  for (const char* name : {"file.bmp", "file.tga"}) {
    std::string path = dir.Path(name);
    ASSERT_TRUE(WriteWholeFile(path, c.file));
    const std::pair<unsigned, int> kWays[] = {
        {kDecodeOnlyBmp, c.onlyBmp}, {kDecodeOnlyTga, c.onlyTga}, {0, c.either}};
    for (auto [flags, status] : kWays) {
      for (unsigned rgba : {0u, unsigned{kDecodeRgba}}) {
        for (const Bytes* memory : {static_cast<const Bytes*>(nullptr), &c.file}) {
          Decoded decoded;
          DecodeWith(path, memory, flags | rgba, &decoded);
          EXPECT_EQ(decoded.status, status)
              << name << ", " << (memory ? "memory, " : "path, ") << DescribeFlags(flags | rgba)
              << ": " << GetDecodeStatusText(decoded.status);
          EXPECT_EQ(decoded.image.pixels == nullptr, status != kDecodeOk);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SniffTest, ::testing::ValuesIn(SniffedFiles()),
                         [](const ::testing::TestParamInfo<Sniffed>& info) {
                           return info.param.name;
                         });

// Files of other formats as Pillow and ImageMagick write them, named .bmp and .tga, are named as
// what they are, by DecodeBmp and DecodeTga and with the format told from the bytes.
TEST(DecodeTest, OtherFormatsFromRealEncodersAreNamed) {
#ifdef _WIN32
  GTEST_SKIP() << "Pillow and ImageMagick are not installed for the Windows build of the tests";
#endif
  ScratchDir dir;
  std::string python = IMAGEFILES_PILLOW_PYTHON;
  std::string convert = IMAGEFILES_IMAGEMAGICK_CONVERT;
  const char* kPillowSave =
      " -c 'import sys; from PIL import Image; f = sys.argv[2]; "
      "Image.new(\"RGB\" if f == \"JPEG\" else \"RGBA\", (32, 32), (200, 30, 10, "
      "128)).save(sys.argv[1], f)'";
  struct Written {
    const char* format;  // as the writer names it
    bool pillow;         // written by Pillow, else by ImageMagick
    int status;
  };
  const Written kWritten[] = {
      {"PNG", true, kDecodePng},    {"JPEG", true, kDecodeJpeg}, {"GIF", true, kDecodeGif},
      {"TIFF", true, kDecodeTiff},  {"WEBP", true, kDecodeWebp}, {"ICO", true, kDecodeIcon},
      {"DDS", true, kDecodeDds},    {"PSD", false, kDecodePsd},  {"HEIC", false, kDecodeHeif},
      {"AVIF", false, kDecodeHeif},
  };
  int checked = 0;
  for (const Written& w : kWritten) {
    for (const char* name : {"written.bmp", "written.tga"}) {
      std::string path = dir.Path(name);
      unlink(path.c_str());
      std::string command = w.pillow
                                ? python + kPillowSave + " '" + path + "' " + w.format
                                : convert + " -size 32x32 xc:red " + w.format + ":'" + path + "'";
      Bytes out;
      int status = 0;
      Bytes file;
      if (!RunForOutput(command + " 2>&1", &out, &status) || status != 0 ||
          (file = ReadWholeFile(path)).empty()) {
        std::printf("%s: not written here (%s), left out\n", w.format,
                    std::string(out.begin(), out.end()).c_str());
        continue;
      }
      ++checked;
      const Bytes& bytes = file;
      for (unsigned flags : {unsigned{kDecodeOnlyBmp}, unsigned{kDecodeOnlyTga}, 0u}) {
        for (const Bytes* memory : {static_cast<const Bytes*>(nullptr), &bytes}) {
          Decoded decoded;
          DecodeWith(path, memory, flags, &decoded);
          EXPECT_EQ(decoded.status, w.status)
              << w.format << " as " << name << ", " << (memory ? "memory, " : "path, ")
              << DescribeFlags(flags) << ": " << GetDecodeStatusText(decoded.status);
        }
      }
    }
  }
  if (checked == 0) GTEST_SKIP() << "neither Pillow nor ImageMagick wrote a file";
}

TEST(DecodeTest, UnknownFlagsAreRefused) {
  const Bytes file = GetDecodeFixture("Bmp24Bit").file;
  ScratchDir dir;
  std::string path = dir.Path("in.bmp");
  ASSERT_TRUE(WriteWholeFile(path, file));
  for (unsigned flags : {32u, 0x80000000u, unsigned{kDecodeRgba | 32}}) {
    for (const Bytes* memory : {static_cast<const Bytes*>(nullptr), &file}) {
      Decoded decoded;
      DecodeWith(path, memory, flags, &decoded);
      EXPECT_EQ(decoded.status, kDecodeBadFlags) << flags;
      EXPECT_EQ(decoded.image.pixels, nullptr);
      EXPECT_EQ(decoded.image.width, 0);
    }
  }
  EXPECT_STREQ(GetDecodeStatusText(kDecodeBadFlags), "unknown decode flags");
}

// An alpha mask that is not one run of bits refuses the RGBA decode; the RGB decode does not
// look at it.
TEST(DecodeTest, AlphaMaskWithGapsRefusesOnlyRgba) {
  // The V4 header's alpha mask at 14 + 52.
  Bytes file = Patched("Bmp32BitV4HeaderWithAlpha", {{66, 0xF1000000}});
  Decoded rgb, rgba;
  DecodeWith("", &file, kDecodeOnlyBmp, &rgb);
  DecodeWith("", &file, kDecodeOnlyBmp | kDecodeRgba, &rgba);
  EXPECT_EQ(rgb.status, kDecodeOk);
  EXPECT_EQ(rgb.Pixels(), GetDecodeFixture("Bmp32BitV4HeaderWithAlpha").picture);
  EXPECT_EQ(rgba.status, kDecodeBmpMasks);
  EXPECT_EQ(rgba.image.pixels, nullptr);
}

// Every s2.13 value a 64-bit pixel can hold from just below 0 to just above 1, as blue, green, red
// and alpha of one row: the colours are the 8-bit sRGB levels of the clamped light, alpha its
// 8-bit value.
TEST(DecodeTest, Bmp64BitShowsEveryLinearValueAsItsSrgbLevel) {
  const int kFirst = -40, kLast = 8240, kWidth = kLast - kFirst + 1;
  Bytes row;
  for (int v = kFirst; v <= kLast; ++v) {
    for (int c = 0; c < 4; ++c) AppendLe16(&row, static_cast<uint16_t>(v));
  }
  BmpLayout layout;
  layout.bits = 64;
  layout.pixelsPerMetre = 0;
  layout.sizeImage = 0;
  const Bytes file = EncodeBmp(layout, kWidth, 1, row);
  Decoded rgb, rgba;
  DecodeWith("", &file, kDecodeOnlyBmp, &rgb);
  DecodeWith("", &file, kDecodeOnlyBmp | kDecodeRgba, &rgba);
  ASSERT_EQ(rgb.status, kDecodeOk) << GetDecodeStatusText(rgb.status);
  ASSERT_EQ(rgba.status, kDecodeOk) << GetDecodeStatusText(rgba.status);
  for (int v = kFirst; v <= kLast; ++v) {
    double light = std::min(std::max(v / 8192.0, 0.0), 1.0);
    double encoded = light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
    unsigned char level = static_cast<unsigned char>(std::lround(encoded * 255));
    unsigned char alpha = static_cast<unsigned char>(std::lround(light * 255));
    size_t x = static_cast<size_t>(v - kFirst);
    const unsigned char want[4] = {level, level, level, alpha};
    ASSERT_EQ(std::memcmp(&rgb.image.pixels[3 * x], want, 3), 0) << v;
    ASSERT_EQ(std::memcmp(&rgba.image.pixels[4 * x], want, 4), 0) << v;
  }
}

// The memory decode reads nothing when handed no bytes.
TEST(DecodeTest, NoBytesAreNoFile) {
  for (unsigned flags : {0u, unsigned{kDecodeOnlyBmp}, unsigned{kDecodeOnlyTga}}) {
    DecodedImage image = {-1, -1, nullptr};
    int status = DecodeImageMemory(nullptr, 1000, flags, &image);
    EXPECT_EQ(status, flags == 0                ? kDecodeUnknownFormat
                      : flags == kDecodeOnlyBmp ? kDecodeNotBmp
                                                : kDecodeNotTga);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width, 0);
  }
}

TEST(DecodeTest, NamesWhatIsNotAFile) {
  ScratchDir dir;
  for (const FormatCase& format : kFormats) {
    Decoded missing, directory;
    Decode(dir.Path("missing"), format, &missing);
    EXPECT_EQ(missing.status, kDecodeMissing);
    EXPECT_STREQ(GetDecodeStatusText(missing.status), "no such file");
    Decode(dir.Path("missing/below"), format, &missing);
    EXPECT_EQ(missing.status, kDecodeMissing);
    Decode(dir.path, format, &directory);
    EXPECT_EQ(directory.status, kDecodeNotRegular);
    EXPECT_EQ(directory.image.pixels, nullptr);
  }
}

// Every refusal reaches the user in words: each status up to the last one with a text of its own
// has one, different from every other and from the text for a value that is no status.
TEST(DecodeTest, EveryStatusHasATextOfItsOwn) {
  const std::string unknown = GetDecodeStatusText(-1);
  int last = 0;
  for (int status = 1; status < 256; ++status) {
    if (GetDecodeStatusText(status) != unknown) last = status;
  }
  EXPECT_GE(last, kDecodeTgaColourMap);
  std::set<std::string> texts = {unknown};
  for (int status = kDecodeOk; status <= last; ++status) {
    EXPECT_TRUE(texts.insert(GetDecodeStatusText(status)).second)
        << "status " << status << ": '" << GetDecodeStatusText(status) << "'";
  }
  EXPECT_STREQ(GetDecodeStatusText(kDecodeChanged), "rewritten while it was read");
}

TEST(DecodeTest, EmbeddedPngIsNamedSo) {
  EXPECT_STREQ(GetDecodeStatusText(kDecodeBmpPng), "BMP with embedded PNG");
  EXPECT_STREQ(GetDecodeStatusText(kDecodeTruncated), "truncated");
  EXPECT_STREQ(GetDecodeStatusText(kDecodePng), "a PNG file");
  EXPECT_STREQ(GetDecodeStatusText(kDecodeUnknownFormat), "neither a BMP nor a Targa file");
}

// The status values of 1.0 keep their numbers; the new ones follow them, each with a text of its
// own.
TEST(DecodeTest, StatusValuesStayWhereTheyWere) {
  EXPECT_EQ(kDecodeTruncated, 7);
  EXPECT_EQ(kDecodeBmpRle24, 18);
  EXPECT_EQ(kDecodeTgaColourMap, 23);
  EXPECT_EQ(kDecodeUnknownFormat, 24);
  std::set<std::string> texts;
  for (int status = kDecodeOk; status <= kDecodeBlockTooSmall; ++status) {
    EXPECT_TRUE(texts.insert(GetDecodeStatusText(status)).second) << status;
  }
  EXPECT_STREQ(GetDecodeStatusText(kDecodeBlockTooSmall + 1), "cannot be shown");
}

}  // namespace
