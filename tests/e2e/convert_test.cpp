// SPDX-License-Identifier: Zlib
// pixelops-convert IN OUT on every build (natively, and the .exe under Wine for a few rows).
//
// Every fixture of the decoder tests (decode_fixtures.h) and every file of the shared corpus,
// written as a .bmp and as a .tga, decodes in stb_image and in Pillow (where it is there and works)
// to exactly the picture the library's own decode makes of the source: plain 24-bit files, which
// every release of either reads alike. A file the library refuses is refused with exit code 1 and
// one line naming it and saying why, and an OUT that was there is left as it was; so is every OUT
// that cannot be written. Usage errors end with 2; --help and --version answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "decode_fixtures.h"
#include "image_fixtures.h"
#include "imagefiles.h"
#include "program_fixture.h"
#include "stb_image.h"
#include "test_support.h"

namespace {

using e2e::Build;

const char kConvert[] = "pixelops-convert";
const char kCorpus[] = E2E_CORPUS_DIR;

// What a run of the converter left: its exit code and its lines on standard error.
struct Converted {
  int exitCode = -1;
  std::string out;
  std::vector<std::string> lines;
};

class ConvertFixture : public e2e::ProgramFixture {
 protected:
  // Runs `build` of the converter in dir_ with `arguments` (paths relative to dir_). Wine takes
  // the bytes of arguments by the locale's character set, so it runs in a UTF-8 locale.
  Converted Convert(const Build& build, const std::vector<std::string>& arguments) {
    Converted result;
    e2e::Process process;
    std::string why;
    EXPECT_TRUE(process.Start(e2e::CommandOf(build, arguments), dir_,
                              e2e::EnvOf(build, {"LC_ALL=C.UTF-8"}), &why))
        << why;
    EXPECT_TRUE(process.WaitForExit(e2e::kTimeout)) << "the converter did not end";
    result.exitCode = process.exitCode();
    result.out = ReadFileText(process.StdoutPath());
    result.out.erase(std::remove(result.out.begin(), result.out.end(), '\r'), result.out.end());
    result.lines = e2e::LinesOf(process.StderrPath());
    return result;
  }

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  // The files in dir_ but the converter's standard output and error.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const std::string& name : ListDir(dir_)) {
      if (name != "stdout.txt" && name != "stderr.txt") files.push_back(name);
    }
    return files;
  }

  // Converts `in` (a file in dir_) to out.bmp and out.tga; each must decode in stb_image, and in
  // Pillow where it is there and works, to `picture` (bottom row first), with nothing said on
  // standard error but, where the library's RGBA decode of `in` has a pixel that is not opaque, the
  // line that alpha was dropped.
  void ExpectConvertedAs(const Build& build, const std::string& in, const DecodedImage& picture) {
    std::vector<std::string> said;
    DecodedImage rgba;
    ASSERT_EQ(DecodeImage(PathOf(in).c_str(), kDecodeRgba, &rgba), kDecodeOk);
    size_t count = size_t{4} * rgba.width * rgba.height;
    bool transparent = false;
    for (size_t i = 3; i < count; i += 4) transparent = transparent || rgba.pixels[i] != 255;
    free(rgba.pixels);
    if (transparent) {
      said.push_back(std::string(kConvert) + ": '" + in +
                     "' has transparency; the alpha channel was dropped");
    }
    for (const char* out : {"out.bmp", "out.tga"}) {
      SCOPED_TRACE(out);
      Converted c = Convert(build, {in, out});
      ASSERT_EQ(c.exitCode, 0) << ::testing::PrintToString(c.lines);
      EXPECT_EQ(c.lines, said);
      size_t length = size_t{3} * picture.width * picture.height;
      Bytes want(picture.pixels, picture.pixels + length);
      int width = 0, height = 0, channels = 0;
      unsigned char* stb = stbi_load(PathOf(out).c_str(), &width, &height, &channels, 3);
      ASSERT_NE(stb, nullptr) << "stb_image: " << stbi_failure_reason();
      Bytes rgb(stb, stb + size_t{3} * width * height);
      stbi_image_free(stb);
      EXPECT_EQ(width, picture.width);
      EXPECT_EQ(height, picture.height);
      EXPECT_TRUE(FlipRows(rgb, size_t{3} * width) == want) << "not the source's picture in stb";
      std::string why;
      if (PillowUsable(&why)) {
        ASSERT_TRUE(DecodeWithPillow(PathOf(out), &width, &height, &rgb, &why))
            << "Pillow: " << why;
        EXPECT_EQ(width, picture.width);
        EXPECT_EQ(height, picture.height);
        EXPECT_TRUE(FlipRows(rgb, size_t{3} * width) == want)
            << "not the source's picture in Pillow";
      }
      std::filesystem::remove(PathOf(out));
    }
  }

  // Converts `in` to each kind of OUT where a file was before; the converter must refuse with
  // exit code 1 and one line naming IN, and leave the earlier file and the folder as they were.
  void ExpectRefused(const Build& build, const std::string& in, const std::string& reason) {
    for (const char* out : {"out.bmp", "out.tga"}) {
      SCOPED_TRACE(out);
      Bytes before(1000, 'p');
      ASSERT_TRUE(WriteWholeFile(PathOf(out), before));
      std::vector<std::string> listing = Files();
      Converted c = Convert(build, {in, out});
      EXPECT_EQ(c.exitCode, 1);
      std::string start = std::string(kConvert) + ": cannot read '" + in + "': ";
      ASSERT_EQ(c.lines.size(), 1u) << ::testing::PrintToString(c.lines);
      EXPECT_EQ(c.lines[0].rfind(start, 0), 0u) << c.lines[0];
      if (!reason.empty()) {
        EXPECT_EQ(c.lines[0], start + reason);
      }
      EXPECT_TRUE(ReadWholeFile(PathOf(out)) == before) << out << " changed";
      EXPECT_EQ(Files(), listing);
      std::filesystem::remove(PathOf(out));
    }
  }
};

// ---------------------------------------------------------------------------------------------
// The decoder fixtures: natively every one, under Wine a few.

struct FixtureRun {
  Build build;
  DecodeFixture fixture;
};

void PrintTo(const FixtureRun& run, std::ostream* out) {
  *out << run.build.name << "_" << run.fixture.name;
}

std::vector<FixtureRun> FixtureRuns() {
  const char* const kUnderWine[] = {"Bmp24Bit", "BmpRle8", "TgaRle24"};
  std::vector<FixtureRun> runs;
  for (const Build& build : e2e::ProgramBuilds(kConvert)) {
    for (const DecodeFixture& fixture : MakeDecodeFixtures()) {
      bool wanted = build.name == "native" ||
                    std::find(std::begin(kUnderWine), std::end(kUnderWine), fixture.name) !=
                        std::end(kUnderWine);
      if (wanted) runs.push_back({build, fixture});
    }
  }
  return runs;
}

class ConvertFixtureTest : public ConvertFixture,
                           public ::testing::WithParamInterface<FixtureRun> {};

// The fixture under a name that says nothing of its kind: the converter tells it by its bytes.
TEST_P(ConvertFixtureTest, WritesTheDecodedPicture) {
  const DecodeFixture& f = GetParam().fixture;
  ASSERT_TRUE(WriteWholeFile(PathOf("in.img"), f.file));
  DecodedImage picture = {f.width, f.height, const_cast<unsigned char*>(f.picture.data())};
  ExpectConvertedAs(GetParam().build, "in.img", picture);
}

INSTANTIATE_TEST_SUITE_P(Convert, ConvertFixtureTest, ::testing::ValuesIn(FixtureRuns()),
                         [](const ::testing::TestParamInfo<FixtureRun>& info) {
                           return info.param.build.name + "_" + info.param.fixture.name;
                         });

// ---------------------------------------------------------------------------------------------
// The shared corpus, natively: every file the library shows is written as it shows it, every file
// it refuses is refused.

struct CorpusFile {
  std::string path;
  const FormatCase* format;
  std::string name;  // "bmp_g_pal8", "tga_200x32_rgb_bl_rle"
};

void PrintTo(const CorpusFile& file, std::ostream* out) { *out << file.name; }

std::vector<CorpusFile> CorpusFiles() {
  std::vector<CorpusFile> files;
  auto add = [&](const std::string& path, const FormatCase& format, const std::string& group) {
    std::string name = std::string(format.name) + "_" + (group.empty() ? "" : group + "_") +
                       std::filesystem::path(path).stem().string();
    for (char& c : name) {
      if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    files.push_back({path, &format, name});
  };
  for (const char* group : {"g", "q", "b", "x"}) {
    for (const std::string& path : ListFiles(std::string(kCorpus) + "/bmpsuite/" + group, ".bmp")) {
      add(path, kBmpFormat, group);
    }
  }
  for (const std::string& path : ListFiles(std::string(kCorpus) + "/tga-common", ".tga")) {
    add(path, kTgaFormat, "");
  }
  if (files.empty()) files.push_back({"", &kBmpFormat, "NoCorpus"});
  return files;
}

class ConvertCorpusTest : public ConvertFixture,
                          public ::testing::WithParamInterface<CorpusFile> {};

TEST_P(ConvertCorpusTest, WritesWhatTheLibraryShowsAndRefusesTheRest) {
  const CorpusFile& file = GetParam();
  if (file.path.empty()) GTEST_SKIP() << "shared corpus not found at " << kCorpus;
  std::string in = std::string("in") + file.format->extension;
  ASSERT_TRUE(WriteWholeFile(PathOf(in), ReadWholeFile(file.path)));
  // The library's own decode of the file, as its kind.
  DecodedImage picture = {0, 0, nullptr};
  int status = file.format->decode(PathOf(in).c_str(), &picture);
  Block block(picture.pixels);
  Build native = e2e::NativeBuild(kConvert);
  if (status == kDecodeOk) {
    ExpectConvertedAs(native, in, picture);
  } else {
    // By its bytes a refused file may pass for the other kind; the converter must still refuse
    // it, with a reason, if not always this one.
    ExpectRefused(native, in, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Convert, ConvertCorpusTest, ::testing::ValuesIn(CorpusFiles()),
                         [](const ::testing::TestParamInfo<CorpusFile>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------------------------
// Refusals, usage errors, alpha and names, on every build.

class ConvertTest : public ConvertFixture, public ::testing::WithParamInterface<Build> {};

TEST_P(ConvertTest, RefusedFilesWriteNothing) {
  const Build& build = GetParam();
  ExpectRefused(build, "missing.bmp", "no such file");
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  png.resize(64, 0);
  ASSERT_TRUE(WriteWholeFile(PathOf("picture.png"), png));
  ExpectRefused(build, "picture.png", "a PNG file");
  Bytes cut = GetDecodeFixture("Bmp24Bit").file;
  cut.resize(cut.size() - 1);
  ASSERT_TRUE(WriteWholeFile(PathOf("cut.bmp"), cut));
  ExpectRefused(build, "cut.bmp", GetDecodeStatusText(kDecodeTruncated));
}

TEST_P(ConvertTest, OutputsThatCannotBeWrittenAreLeftAsTheyWere) {
  const Build& build = GetParam();
  ASSERT_TRUE(WriteWholeFile(PathOf("in.bmp"), GetDecodeFixture("Bmp24Bit").file));
  const std::string start = std::string(kConvert) + ": cannot write '";
  ASSERT_EQ(mkdir(PathOf("folder.bmp").c_str(), 0700), 0);
  Converted c = Convert(build, {"in.bmp", "folder.bmp"});
  EXPECT_EQ(c.exitCode, 1);
  EXPECT_EQ(c.lines, std::vector<std::string>{start + "folder.bmp': Is a directory"});
  EXPECT_EQ(ListDir(PathOf("folder.bmp")), std::vector<std::string>{});

  // Wider than the signed 16-bit sizes of the Targa writer.
  Bytes wide(size_t{3} * 40000, 7);
  ASSERT_EQ(WriteBmp(PathOf("wide.bmp").c_str(), 40000, 1, wide.data()), 1);
  std::vector<std::string> listing = Files();
  c = Convert(build, {"wide.bmp", "wide.tga"});
  EXPECT_EQ(c.exitCode, 1);
  EXPECT_EQ(c.lines, std::vector<std::string>{start + "wide.tga': 40000 x 1 pixels, and a Targa "
                                                      "file holds at most 32767 x 32767"});
  EXPECT_EQ(Files(), listing);
  c = Convert(build, {"wide.bmp", "wide copy.bmp"});
  EXPECT_EQ(c.exitCode, 0) << ::testing::PrintToString(c.lines);
}

// A file of the user's own at the name OUT is written under first is left as it is: nothing is
// written, and the line names that file. Once it has gone, the conversion goes through.
TEST_P(ConvertTest, UsersFileAtTheTemporaryNameIsLeftAlone) {
  const Build& build = GetParam();
  ASSERT_TRUE(WriteWholeFile(PathOf("pal8.bmp"), GetDecodeFixture("Bmp8Bit").file));
  const Bytes notes = {'m', 'y', ' ', 'n', 'o', 't', 'e', 's', '\n'};
  ASSERT_TRUE(WriteWholeFile(PathOf("notes.bmp.tmp"), notes));
  std::vector<std::string> listing = Files();
  Converted c = Convert(build, {"pal8.bmp", "notes.bmp"});
  EXPECT_EQ(c.exitCode, 1);
  EXPECT_EQ(c.lines, std::vector<std::string>{std::string(kConvert) +
                                              ": cannot write 'notes.bmp': another file has its "
                                              "temporary name, 'notes.bmp.tmp'"});
  EXPECT_TRUE(ReadWholeFile(PathOf("notes.bmp.tmp")) == notes) << "the user's file changed";
  EXPECT_EQ(Files(), listing);
  ASSERT_TRUE(std::filesystem::remove(PathOf("notes.bmp.tmp")));
  c = Convert(build, {"pal8.bmp", "notes.bmp"});
  EXPECT_EQ(c.exitCode, 0) << ::testing::PrintToString(c.lines);
  EXPECT_EQ(Files(), (std::vector<std::string>{"notes.bmp", "pal8.bmp"}));
}

TEST_P(ConvertTest, UsageErrorsEndWithTwoAndHelpAndVersionAnswer) {
  const Build& build = GetParam();
  ASSERT_TRUE(WriteWholeFile(PathOf("in.bmp"), GetDecodeFixture("Bmp24Bit").file));
  std::vector<std::string> listing = Files();
  const std::vector<std::vector<std::string>> kErrors = {{},
                                                         {"in.bmp"},
                                                         {"in.bmp", "a.bmp", "b.bmp"},
                                                         {"-x", "in.bmp", "out.bmp"},
                                                         {"in.bmp", "out.png"},
                                                         {"in.bmp", "out"},
                                                         {"--version", "in.bmp"}};
  for (const std::vector<std::string>& arguments : kErrors) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    Converted c = Convert(build, arguments);
    EXPECT_EQ(c.exitCode, 2);
    ASSERT_EQ(c.lines.size(), 1u) << ::testing::PrintToString(c.lines);
    EXPECT_EQ(c.lines[0].rfind(std::string(kConvert) + ": ", 0), 0u) << c.lines[0];
    EXPECT_NE(c.lines[0].find("(see pixelops-convert --help)"), std::string::npos) << c.lines[0];
    EXPECT_EQ(Files(), listing);
  }
  Converted help = Convert(build, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: pixelops-convert IN OUT\n", 0), 0u) << help.out;
  Converted version = Convert(build, {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("pixelops-convert 1.", 0), 0u) << version.out;
  EXPECT_EQ(version.out.back(), '\n');
  // After "--", a name that begins with "-" is a file; an OUT ending in capitals is taken.
  ASSERT_TRUE(WriteWholeFile(PathOf("-in.tga"), GetDecodeFixture("TgaRle24").file));
  Converted dashed = Convert(build, {"--", "-in.tga", "OUT.BMP"});
  EXPECT_EQ(dashed.exitCode, 0) << ::testing::PrintToString(dashed.lines);
  EXPECT_TRUE(FileExists(PathOf("OUT.BMP")));
}

TEST_P(ConvertTest, NamesWithSpacesAndNonAsciiCharacters) {
  const Build& build = GetParam();
  const std::string kIn = "d\xc3\xa9j\xc3\xa0 vu.tga";
  const std::string kOut = "\xe5\x86\x99\xe7\x9c\x9f \xc3\x9f.bmp";
  DecodeFixture f = GetDecodeFixture("TgaRle24");
  ASSERT_TRUE(WriteWholeFile(PathOf(kIn), f.file));
  DecodedImage picture = {f.width, f.height, const_cast<unsigned char*>(f.picture.data())};
  Converted c = Convert(build, {kIn, kOut});
  ASSERT_EQ(c.exitCode, 0) << ::testing::PrintToString(c.lines);
  ASSERT_TRUE(FileExists(PathOf(kOut)));
  DecodedImage written = {0, 0, nullptr};
  ASSERT_EQ(DecodeBmp(PathOf(kOut).c_str(), &written), kDecodeOk);
  Block block(written.pixels);
  EXPECT_EQ(written.width, picture.width);
  EXPECT_TRUE(std::equal(f.picture.begin(), f.picture.end(), written.pixels));
  Converted missing = Convert(build, {"\xc3\xa9" + kIn, kOut});
  EXPECT_EQ(missing.lines,
            std::vector<std::string>{std::string(kConvert) + ": cannot read '\xc3\xa9" + kIn +
                                     "': no such file"});
}

// A line says that alpha was dropped, and only when some pixel was not opaque.
TEST_P(ConvertTest, SaysWhenAlphaIsDropped) {
  const Build& build = GetParam();
  e2e::TgaFixture alpha;
  alpha.bits = 32;
  ASSERT_TRUE(WriteWholeFile(PathOf("alpha.tga"), e2e::MakeTgaFile(7, 5, alpha)));
  ASSERT_TRUE(WriteWholeFile(PathOf("opaque.tga"), e2e::MakeTgaFile(7, 5, {})));
  Converted c = Convert(build, {"alpha.tga", "alpha.bmp"});
  EXPECT_EQ(c.exitCode, 0);
  EXPECT_EQ(c.lines, std::vector<std::string>{std::string(kConvert) +
                                              ": 'alpha.tga' has transparency; the alpha channel "
                                              "was dropped"});
  c = Convert(build, {"opaque.tga", "opaque.bmp"});
  EXPECT_EQ(c.exitCode, 0);
  EXPECT_EQ(c.lines, std::vector<std::string>{});
}

// One pixel that is not opaque is enough for the line, wherever it lies among the pixels the
// converter takes four at a time, and among those left over at the end (35 pixels: 3 over).
TEST_P(ConvertTest, OnePixelNotOpaqueAnywhereIsSeen) {
  const Build& build = GetParam();
  e2e::TgaFixture fixture;
  fixture.bits = 32;
  std::vector<uint8_t> opaque = e2e::MakeTgaFile(7, 5, fixture);
  const size_t kPixels = 18;  // no image ID, no colour map
  for (size_t at = kPixels + 3; at < opaque.size(); at += 4) opaque[at] = 255;
  for (int pixel : {-1, 0, 3, 13, 31, 32, 34}) {
    SCOPED_TRACE(pixel);
    std::vector<uint8_t> file = opaque;
    if (pixel >= 0) file[kPixels + 4 * pixel + 3] = 254;
    ASSERT_TRUE(WriteWholeFile(PathOf("one.tga"), file));
    Converted c = Convert(build, {"one.tga", "one.bmp"});
    EXPECT_EQ(c.exitCode, 0);
    std::vector<std::string> said;
    if (pixel >= 0) {
      said.push_back(std::string(kConvert) +
                     ": 'one.tga' has transparency; the alpha channel was dropped");
    }
    EXPECT_EQ(c.lines, said);
  }
}

INSTANTIATE_TEST_SUITE_P(Convert, ConvertTest, ::testing::ValuesIn(e2e::ProgramBuilds(kConvert)),
                         [](const ::testing::TestParamInfo<Build>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------------------------
// Memory, natively: the limit is this system's, not Wine's.

class ConvertMemoryTest : public ConvertFixture {};

// Under an address-space limit of 400 MB (ulimit -v 400000), the picture of a 785 KB RLE8 file of
// 100,000,000 x 1 pixels needs more memory than is left: the converter says so and ends with 1,
// writing nothing. A file a tenth as wide goes through under the same limit.
TEST_F(ConvertMemoryTest, NotEnoughMemoryForThePictureIsItsReason) {
#ifdef E2E_SANITIZED
  GTEST_SKIP() << "AddressSanitizer's shadow memory takes terabytes of address space";
#endif
  Build limited = e2e::NativeBuild(kConvert);
  limited.launcher = {"sh", "-c", "ulimit -v 400000 && exec \"$@\"", "sh"};
  const struct {
    int width;
    int exitCode;
    std::vector<std::string> lines;
    std::vector<std::string> files;
  } kRuns[] = {
      {100000000,
       1,
       {std::string(kConvert) + ": cannot read 'wide.bmp': not enough memory"},
       {"wide.bmp"}},
      {10000000, 0, {}, {"out.bmp", "wide.bmp"}},
  };
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.width);
    ASSERT_TRUE(WriteWholeFile(PathOf("wide.bmp"), MakeWideRle8(run.width)));
    Converted c = Convert(limited, {"wide.bmp", "out.bmp"});
    EXPECT_EQ(c.exitCode, run.exitCode) << ::testing::PrintToString(c.lines);
    EXPECT_EQ(c.lines, run.lines);
    EXPECT_EQ(Files(), run.files);
  }
}

}  // namespace
