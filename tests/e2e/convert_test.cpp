// SPDX-License-Identifier: Zlib
// pixelops-convert on every build (natively, and the .exe under Wine for a few rows).
//
// Every fixture of the decoder tests (decode_fixtures.h) and every file of the shared corpus,
// written as a .bmp and as a .tga with --drop-alpha, decodes in stb_image and in Pillow (where it
// is there and works) to exactly the picture the library's own decode makes of the source: plain
// 24-bit files, which every release of either reads alike. Without --drop-alpha a source with
// alpha reads back in the library with its alpha. A file the library refuses is refused with exit
// code 1 and one line naming it and saying why, and an OUT that was there is left as it was; so is
// every OUT that cannot be written. Standard input and output, pipes, --to, --rle and many files
// with -o each have their cases. Usage errors end with 2; --help and --version answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "decode_fixtures.h"
#include "image_fixtures.h"
#include "image_encoder.h"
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
  std::string out;  // standard output as text, without carriage returns
  Bytes raw;        // standard output as it is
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
    result.raw = ReadWholeFile(process.StdoutPath());
    result.out = ReadFileText(process.StdoutPath());
    result.out.erase(std::remove(result.out.begin(), result.out.end(), '\r'), result.out.end());
    result.lines = e2e::LinesOf(process.StderrPath());
    return result;
  }

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  // The native converter run under an address-space limit (ulimit -v, in kilobytes).
  static Build LimitedTo(const char* kilobytes) {
    Build limited = e2e::NativeBuild(kConvert);
    limited.launcher = {"sh", "-c", std::string("ulimit -v ") + kilobytes + " && exec \"$@\"",
                        "sh"};
    return limited;
  }

  // The files in dir_ but the converter's standard output and error.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const std::string& name : ListDir(dir_)) {
      if (name != "stdout.txt" && name != "stderr.txt") files.push_back(name);
    }
    return files;
  }

  // Converts `in` (a file in dir_) to out.bmp and out.tga with --drop-alpha; each must decode in
  // stb_image, and in Pillow where it is there and works, to `picture` (bottom row first), with
  // nothing said on standard error. Where the library's RGBA decode of `in` has a pixel that is
  // not opaque, both are written without --drop-alpha too, and must decode in the library to that
  // RGBA picture.
  void ExpectConvertedAs(const Build& build, const std::string& in, const DecodedImage& picture) {
    DecodedImage rgba;
    ASSERT_EQ(DecodeImage(PathOf(in).c_str(), kDecodeRgba, &rgba), kDecodeOk);
    Block block(rgba.pixels);
    size_t count = size_t{4} * rgba.width * rgba.height;
    bool transparent = false;
    for (size_t i = 3; i < count; i += 4) transparent = transparent || rgba.pixels[i] != 255;
    for (const char* out : {"out.bmp", "out.tga"}) {
      SCOPED_TRACE(out);
      if (transparent) {
        Converted kept = Convert(build, {in, out});
        ASSERT_EQ(kept.exitCode, 0) << ::testing::PrintToString(kept.lines);
        EXPECT_EQ(kept.lines, std::vector<std::string>{});
        DecodedImage back = {0, 0, nullptr};
        ASSERT_EQ(DecodeImage(PathOf(out).c_str(), kDecodeRgba, &back), kDecodeOk);
        Block backBlock(back.pixels);
        EXPECT_EQ(back.width, rgba.width);
        EXPECT_EQ(back.height, rgba.height);
        EXPECT_TRUE(std::equal(rgba.pixels, rgba.pixels + count, back.pixels)) << "alpha not kept";
      }
      Converted c = Convert(build, {"--drop-alpha", in, out});
      ASSERT_EQ(c.exitCode, 0) << ::testing::PrintToString(c.lines);
      EXPECT_EQ(c.lines, std::vector<std::string>{});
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

  // Wider than a Targa file's unsigned 16-bit sizes; 40000, past the signed ones, is written.
  Bytes wide(size_t{3} * 70000, 7);
  ASSERT_EQ(WriteBmp(PathOf("wide.bmp").c_str(), 70000, 1, wide.data()), 1);
  std::vector<std::string> listing = Files();
  c = Convert(build, {"wide.bmp", "wide.tga"});
  EXPECT_EQ(c.exitCode, 1);
  EXPECT_EQ(c.lines, std::vector<std::string>{start + "wide.tga': 70000 x 1 pixels, and a Targa "
                                                      "file holds at most 65535 x 65535"});
  EXPECT_EQ(Files(), listing);
  c = Convert(build, {"wide.bmp", "wide copy.bmp"});
  EXPECT_EQ(c.exitCode, 0) << ::testing::PrintToString(c.lines);
  ASSERT_EQ(WriteBmp(PathOf("wide.bmp").c_str(), 40000, 1, wide.data()), 1);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"wide.bmp", "wide.tga"},
        std::vector<std::string>{"--rle", "wide.bmp", "wide.tga"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    c = Convert(build, arguments);
    EXPECT_EQ(c.exitCode, 0) << ::testing::PrintToString(c.lines);
    DecodedImage back = {0, 0, nullptr};
    ASSERT_EQ(DecodeTga(PathOf("wide.tga").c_str(), &back), kDecodeOk);
    Block block(back.pixels);
    EXPECT_EQ(back.width, 40000);
    EXPECT_TRUE(std::equal(wide.begin(), wide.begin() + size_t{3} * 40000, back.pixels));
    int width = 0, height = 0, channels = 0;
    unsigned char* stb = stbi_load(PathOf("wide.tga").c_str(), &width, &height, &channels, 3);
    ASSERT_NE(stb, nullptr) << "stb_image: " << stbi_failure_reason();
    stbi_image_free(stb);
    EXPECT_EQ(width, 40000);
  }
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
  ASSERT_EQ(mkdir(PathOf("dir").c_str(), 0700), 0);
  listing = Files();
  // The arguments, and where it matters what the line must say before "(see ...)".
  const struct {
    std::vector<std::string> arguments;
    std::string says;
  } kErrors[] = {
      {{}, ""},
      {{"in.bmp"}, ""},
      {{"in.bmp", "a.bmp", "b.bmp"}, ""},
      {{"-x", "in.bmp", "out.bmp"}, "unknown option -x"},
      {{"in.bmp", "out.png"}, ""},
      {{"in.bmp", "out"}, ""},
      {{"--version", "in.bmp"}, "--version takes no other arguments, not 'in.bmp'"},
      {{"--version", "extra"}, "--version takes no other arguments, not 'extra'"},
      {{"--help", "x"}, "--help takes no other arguments, not 'x'"},
      {{"in.bmp", "out.bmp", "-h"}, "-h takes no other arguments, not 'in.bmp'"},
      {{"in.bmp", "-"}, "--to bmp or --to tga is needed to write standard output"},
      {{"--to", "tga", "in.bmp", "out.bmp"}, "'out.bmp' ends in .bmp, not the .tga of --to"},
      {{"--to", "png", "in.bmp", "out.png"}, "--to takes bmp or tga, not 'png'"},
      {{"in.bmp", "out.bmp", "--to"}, "--to needs bmp or tga"},
      {{"--rle", "in.bmp", "out.bmp"}, "--rle writes only Targa files"},
      {{"--to", "tga", "-o", "dir"}, "-o needs one or more INs"},
      {{"-o", "dir", "in.bmp"}, "-o needs --to bmp or --to tga, the kind of the files written"},
      {{"--to", "tga", "in.bmp", "-o"}, "-o needs a folder"},
      {{"--to", "tga", "-o", "dir", "-"}, "standard input has no name to write it under with -o"},
      {{"--to", "tga", "-j", "0", "-o", "dir", "in.bmp"},
       "-j needs a number of files at a time, 1 to 1024, not '0'"},
      {{"--to", "tga", "-o", "dir", "in.bmp", "-j", "2x"},
       "-j needs a number of files at a time, 1 to 1024, not '2x'"},
  };
  for (const auto& error : kErrors) {
    SCOPED_TRACE(::testing::PrintToString(error.arguments));
    Converted c = Convert(build, error.arguments);
    EXPECT_EQ(c.exitCode, 2);
    ASSERT_EQ(c.lines.size(), 1u) << ::testing::PrintToString(c.lines);
    EXPECT_EQ(c.lines[0].rfind(std::string(kConvert) + ": ", 0), 0u) << c.lines[0];
    EXPECT_NE(c.lines[0].find("(see pixelops-convert --help)"), std::string::npos) << c.lines[0];
    if (!error.says.empty()) {
      EXPECT_EQ(c.lines[0],
                std::string(kConvert) + ": " + error.says + " (see pixelops-convert --help)");
    }
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(Files(), listing);
    EXPECT_EQ(ListDir(PathOf("dir")), std::vector<std::string>{});
  }
  Converted help = Convert(build, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(
      help.out.rfind("usage: pixelops-convert [--to bmp|tga] [--rle] [--drop-alpha] IN OUT\n", 0),
      0u)
      << help.out;
  for (const char* option : {"--to", "--rle", "--drop-alpha", "-o DIR", "-j N", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option << " not in the help";
  }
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

// Alpha is kept in a 32-bit file of either kind, plain or run-length, as the library, stb_image
// and Pillow (where it works) read it back, with nothing said; --drop-alpha, and a source that is
// opaque, give 24-bit files.
TEST_P(ConvertTest, KeepsAlphaUnlessDropped) {
  const Build& build = GetParam();
  e2e::TgaFixture alpha;
  alpha.bits = 32;
  ASSERT_TRUE(WriteWholeFile(PathOf("alpha.tga"), e2e::MakeTgaFile(7, 5, alpha)));
  ASSERT_TRUE(WriteWholeFile(PathOf("opaque.tga"), e2e::MakeTgaFile(7, 5, {})));
  DecodedImage source = {0, 0, nullptr};
  ASSERT_EQ(DecodeImage(PathOf("alpha.tga").c_str(), kDecodeRgba, &source), kDecodeOk);
  Block sourceBlock(source.pixels);
  Bytes want(source.pixels, source.pixels + size_t{4} * 7 * 5);
  const struct {
    std::vector<std::string> arguments;
    int bits;  // the depth the written file declares
    bool rle;
  } kRuns[] = {
      {{"alpha.tga", "out.bmp"}, 32, false},
      {{"alpha.tga", "out.tga"}, 32, false},
      {{"--rle", "alpha.tga", "out.tga"}, 32, true},
      {{"--drop-alpha", "alpha.tga", "out.bmp"}, 24, false},
      {{"--drop-alpha", "--rle", "alpha.tga", "out.tga"}, 24, true},
      {{"opaque.tga", "out.bmp"}, 24, false},
      {{"opaque.tga", "out.tga"}, 24, false},
  };
  std::string why;
  bool pillow = PillowUsable(&why);
  for (const auto& run : kRuns) {
    SCOPED_TRACE(::testing::PrintToString(run.arguments));
    Converted c = Convert(build, run.arguments);
    ASSERT_EQ(c.exitCode, 0) << ::testing::PrintToString(c.lines);
    EXPECT_EQ(c.lines, std::vector<std::string>{});
    const std::string out = PathOf(run.arguments.back());
    Bytes file = ReadWholeFile(out);
    bool bmp = out.back() == 'p';
    ASSERT_GT(file.size(), 30u);
    EXPECT_EQ(bmp ? file[28] : file[16], run.bits);
    if (!bmp) {
      EXPECT_EQ(file[2], run.rle ? 10 : 2);
    }
    if (run.arguments[run.arguments.size() - 2] != "alpha.tga") continue;
    // What each decoder must read: the source's picture, with its alpha or opaque.
    Bytes expected = want;
    if (run.bits == 24) {
      for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
    }
    DecodedImage back = {0, 0, nullptr};
    ASSERT_EQ(DecodeImage(out.c_str(), kDecodeRgba, &back), kDecodeOk);
    Block block(back.pixels);
    EXPECT_TRUE(Bytes(back.pixels, back.pixels + expected.size()) == expected) << "library";
    int width = 0, height = 0, channels = 0;
    unsigned char* stb = stbi_load(out.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(stb, nullptr) << "stb_image: " << stbi_failure_reason();
    Bytes stbRgba(stb, stb + size_t{4} * width * height);
    stbi_image_free(stb);
    EXPECT_TRUE(FlipRows(stbRgba, size_t{4} * width) == expected) << "stb_image";
    if (pillow) {
      Bytes rgba;
      bool hasAlpha = false;
      ASSERT_TRUE(DecodeWithPillowRgba(out, &width, &height, &rgba, &hasAlpha, &why))
          << "Pillow: " << why;
      EXPECT_EQ(hasAlpha, run.bits == 32);
      EXPECT_TRUE(FlipRows(rgba, size_t{4} * width) == expected) << "Pillow";
    }
  }
}

// "-" as IN reads standard input, from a pipe or a file; a pipe by name is read as a stream too.
// "-" as OUT writes standard output: the file OUT would get, or nothing when IN cannot be read.
// --to names the kind for an OUT whose ending names none.
TEST_P(ConvertTest, StandardInputOutputPipesAndTo) {
  const Build& build = GetParam();
  DecodeFixture f = GetDecodeFixture("BmpRle8");
  ASSERT_TRUE(WriteWholeFile(PathOf("in.bmp"), f.file));
  Bytes cut = f.file;
  cut.resize(cut.size() / 2);
  ASSERT_TRUE(WriteWholeFile(PathOf("cut.bmp"), cut));
  Converted c = Convert(build, {"in.bmp", "want.tga"});
  ASSERT_EQ(c.exitCode, 0) << ::testing::PrintToString(c.lines);
  const Bytes want = ReadWholeFile(PathOf("want.tga"));
  // Each run: a shell command in front of the program ("$@"), its arguments, and the exit code.
  const struct {
    std::string shell;
    std::vector<std::string> arguments;
    bool native;  // only natively: Windows has no /dev/stdin
  } kRuns[] = {
      {"cat in.bmp | exec \"$@\"", {"-", "out.tga"}, false},
      {"exec \"$@\" < in.bmp", {"-", "out.tga"}, false},
      {"cat in.bmp | exec \"$@\"", {"/dev/stdin", "out.tga"}, true},
      {"exec \"$@\"", {"--to", "tga", "in.bmp", "-"}, false},
      {"cat in.bmp | exec \"$@\"", {"--to", "TGA", "-", "-"}, false},
      {"exec \"$@\"", {"--to", "tga", "in.bmp", "out.img"}, false},
      {"exec \"$@\"", {"--to", "tga", "in.bmp", "out.tga"}, false},
  };
  for (const auto& run : kRuns) {
    if (run.native && build.name != "native") continue;
    SCOPED_TRACE(run.shell + " " + ::testing::PrintToString(run.arguments));
    Build shelled = build;
    shelled.launcher = {"sh", "-c", run.shell, "sh"};
    shelled.launcher.insert(shelled.launcher.end(), build.launcher.begin(), build.launcher.end());
    c = Convert(shelled, run.arguments);
    ASSERT_EQ(c.exitCode, 0) << ::testing::PrintToString(c.lines);
    EXPECT_EQ(c.lines, std::vector<std::string>{});
    const std::string& out = run.arguments.back();
    if (out == "-") {
      EXPECT_TRUE(c.raw == want) << "standard output is not the file";
    } else {
      EXPECT_TRUE(ReadWholeFile(PathOf(out)) == want) << out << " is not the file";
      std::filesystem::remove(PathOf(out));
      EXPECT_TRUE(c.raw.empty());
    }
  }
  // Refused input, and a standard output that cannot be written: one line, nothing on standard
  // output.
  const struct {
    std::string shell;
    std::string line;
    bool native;  // only natively: /dev/full is Linux's
  } kRefused[] = {
      {"cat cut.bmp | exec \"$@\"", "read standard input: truncated", false},
      {"exec \"$@\" < /dev/null", "read standard input: neither a BMP nor a Targa file", false},
      {"exec \"$@\" < in.bmp > /dev/full", "write standard output: No space left on device", true},
  };
  for (const auto& refused : kRefused) {
    if (refused.native && build.name != "native") continue;
    SCOPED_TRACE(refused.shell);
    Build shelled = build;
    shelled.launcher = {"sh", "-c", refused.shell, "sh"};
    shelled.launcher.insert(shelled.launcher.end(), build.launcher.begin(), build.launcher.end());
    c = Convert(shelled, {"--to", "bmp", "-", "-"});
    EXPECT_EQ(c.exitCode, 1);
    EXPECT_EQ(c.lines,
              std::vector<std::string>{std::string(kConvert) + ": cannot " + refused.line});
    EXPECT_TRUE(c.raw.empty()) << c.raw.size() << " bytes on standard output";
  }
}

// -o DIR writes each IN as DIR/NAME.kind on worker threads: a file that fails gives its line and
// exit code 1, the others are written, the same files whatever -j. Two INs of one NAME are a
// usage error, before anything is written.
TEST_P(ConvertTest, ManyFilesIntoAFolder) {
  const Build& build = GetParam();
  ASSERT_EQ(mkdir(PathOf("pics").c_str(), 0700), 0);
  ASSERT_TRUE(WriteWholeFile(PathOf("a.bmp"), GetDecodeFixture("Bmp8Bit").file));
  ASSERT_TRUE(WriteWholeFile(PathOf("pics/b.x.tga"), GetDecodeFixture("TgaRle24").file));
  ASSERT_TRUE(WriteWholeFile(PathOf("pics/c"), GetDecodeFixture("Bmp24Bit").file));
  e2e::TgaFixture alpha;
  alpha.bits = 32;
  ASSERT_TRUE(WriteWholeFile(PathOf("d.TGA"), e2e::MakeTgaFile(7, 5, alpha)));
  Bytes cut = GetDecodeFixture("Bmp24Bit").file;
  cut.resize(cut.size() - 1);
  ASSERT_TRUE(WriteWholeFile(PathOf("cut.bmp"), cut));
  const std::vector<std::string> kIns = {"a.bmp", "pics/b.x.tga", "cut.bmp", "pics/c", "d.TGA"};
  const std::vector<std::string> kWritten = {"a.tga", "b.x.tga", "c.tga", "d.tga"};
  std::vector<Bytes> first;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    std::string dir = std::string("out") + jobs;
    ASSERT_EQ(mkdir(PathOf(dir).c_str(), 0700), 0);
    std::vector<std::string> arguments = {"--to", "tga", "-j", jobs, "-o", dir};
    arguments.insert(arguments.end(), kIns.begin(), kIns.end());
    Converted c = Convert(build, arguments);
    EXPECT_EQ(c.exitCode, 1);
    EXPECT_EQ(c.lines, std::vector<std::string>{std::string(kConvert) +
                                                ": cannot read 'cut.bmp': truncated"});
    EXPECT_EQ(ListDir(PathOf(dir)), kWritten);
    std::vector<Bytes> files;
    for (const std::string& name : kWritten)
      files.push_back(ReadWholeFile(PathOf(dir + "/" + name)));
    if (first.empty()) {
      first = files;
      // Each as the two-file form writes it.
      for (size_t i = 0; i < kWritten.size(); ++i) {
        std::string in = kIns[i < 2 ? i : i + 1];
        c = Convert(build, {"--to", "tga", in, "single"});
        ASSERT_EQ(c.exitCode, 0) << ::testing::PrintToString(c.lines);
        EXPECT_TRUE(ReadWholeFile(PathOf("single")) == files[i]) << kWritten[i];
      }
    } else {
      EXPECT_TRUE(files == first) << "-j 4 wrote other files than -j 1";
    }
  }
  // All written: exit code 0, nothing said; the trailing separator of DIR is taken.
  Converted c = Convert(build, {"--to", "bmp", "-o", "out1/", "a.bmp", "pics/c"});
  EXPECT_EQ(c.exitCode, 0) << ::testing::PrintToString(c.lines);
  EXPECT_EQ(c.lines, std::vector<std::string>{});
  EXPECT_TRUE(FileExists(PathOf("out1/a.bmp")));
  EXPECT_TRUE(FileExists(PathOf("out1/c.bmp")));

  std::vector<std::string> listing = ListDir(PathOf("out4"));
  c = Convert(build, {"--to", "tga", "-o", "out4", "a.bmp", "pics/c", "pics/A.tga"});
  EXPECT_EQ(c.exitCode, 2);
  EXPECT_EQ(c.lines, std::vector<std::string>{
                         std::string(kConvert) +
                         ": 'a.bmp' and 'pics/A.tga' would both be written as 'out4/A.tga' (see "
                         "pixelops-convert --help)"});
  EXPECT_EQ(ListDir(PathOf("out4")), listing);
  // DIR missing, or a file: one line saying which, and exit code 1.
  c = Convert(build, {"--to", "tga", "-o", "missing", "a.bmp"});
  EXPECT_EQ(c.exitCode, 1);
  EXPECT_EQ(c.lines, std::vector<std::string>{std::string(kConvert) +
                                              ": cannot write into 'missing': no such folder"});
  c = Convert(build, {"--to", "tga", "-o", "a.bmp", "pics/c"});
  EXPECT_EQ(c.exitCode, 1);
  EXPECT_EQ(c.lines, std::vector<std::string>{std::string(kConvert) +
                                              ": cannot write into 'a.bmp': not a folder"});
}

// One pixel that is not opaque is enough for the alpha to be kept (a 32-bit BMP file), wherever it
// lies among the blocks of 4096 pixels the converter looks at in turn; with none, 24 bits.
TEST_P(ConvertTest, OnePixelNotOpaqueAnywhereKeepsTheAlpha) {
  const Build& build = GetParam();
  e2e::TgaFixture fixture;
  fixture.bits = 32;
  const int kWide = 70, kHigh = 64;  // 4480 pixels
  std::vector<uint8_t> opaque = e2e::MakeTgaFile(kWide, kHigh, fixture);
  const size_t kPixels = 18;  // no image ID, no colour map
  for (size_t at = kPixels + 3; at < opaque.size(); at += 4) opaque[at] = 255;
  for (int pixel : {-1, 0, 13, 4095, 4096, kWide * kHigh - 1}) {
    SCOPED_TRACE(pixel);
    std::vector<uint8_t> file = opaque;
    if (pixel >= 0) file[kPixels + 4 * pixel + 3] = 254;
    ASSERT_TRUE(WriteWholeFile(PathOf("one.tga"), file));
    Converted c = Convert(build, {"one.tga", "one.bmp"});
    EXPECT_EQ(c.exitCode, 0);
    Bytes written = ReadWholeFile(PathOf("one.bmp"));
    ASSERT_GE(written.size(), size_t{30});
    EXPECT_EQ(written[28], pixel >= 0 ? 32 : 24) << "bits a pixel";
  }
}

INSTANTIATE_TEST_SUITE_P(Convert, ConvertTest, ::testing::ValuesIn(e2e::ProgramBuilds(kConvert)),
                         [](const ::testing::TestParamInfo<Build>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------------------------
// Files whose stored rows already are the output's pixels (24-bit rows), natively: they are
// written a band of rows at a time as they are read.

class ConvertStoredRowsTest : public ConvertFixture {
 protected:
  // A 24-bit file of MakePicture's picture: BMP rows bottom up or top down; Targa rows from the
  // bottom-left or top-left corner, with an image ID and an unused colour map before them.
  static Bytes MakeFile(bool bmp, bool topFirst, int width, int height) {
    Bytes rgb = MakePicture(width, height);
    if (bmp) {
      std::vector<uint32_t> values;
      for (size_t i = 0; i < rgb.size(); i += 3) {
        values.push_back(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
      }
      BmpLayout layout;
      layout.topDown = topFirst;
      return EncodeBmpPicture(layout, width, height, values);
    }
    Bytes stored = rgb;
    for (size_t i = 0; i < stored.size(); i += 3) std::swap(stored[i], stored[i + 2]);
    TgaLayout layout;
    layout.descriptor = topFirst ? kTgaTopLeft : 0;
    layout.id = "stored rows";
    if (!topFirst) {
      layout.map = true;
      layout.mapBits = 24;
      layout.mapEntries = Bytes(6, 0x33);
    }
    return EncodeTga(layout, width, height, stored);
  }
};

// Rows in either order, BMP rows padded (1001 pixels), in a picture of several bands: to each
// kind, and to run-length Targa, the converter writes the bytes the library's writer makes of the
// decoded picture.
TEST_F(ConvertStoredRowsTest, WritesTheFileOfTheDecodedPicture) {
  const int kWidth = 1001, kHeight = 700;
  Build native = e2e::NativeBuild(kConvert);
  for (bool bmp : {true, false}) {
    for (bool topFirst : {false, true}) {
      Bytes file = MakeFile(bmp, topFirst, kWidth, kHeight);
      ASSERT_TRUE(WriteWholeFile(PathOf("in.img"), file));
      DecodedImage picture;
      ASSERT_EQ(DecodeImageMemory(file.data(), file.size(), kPixelopsBlueFirst, &picture),
                kDecodeOk);
      Block block(picture.pixels);
      PixelopsPixels pixels = {picture.pixels, picture.width, picture.height, 0, kPixelopsBgr};
      for (const char* out : {"out.bmp", "out.tga", "--rle"}) {
        SCOPED_TRACE(std::string(bmp ? "bmp" : "tga") + (topFirst ? " top first" : "") + " to " +
                     out);
        bool rle = std::string(out) == "--rle";
        PixelopsFormat format = std::string(out) == "out.bmp" ? kPixelopsBmp : kPixelopsTga;
        void* bytes = nullptr;
        size_t length = 0;
        ASSERT_EQ(
            PixelopsWriteMemory(format, &pixels, rle ? kPixelopsWriteRle : 0, &bytes, &length), 0);
        Bytes want(static_cast<unsigned char*>(bytes), static_cast<unsigned char*>(bytes) + length);
        free(bytes);
        Converted c = rle ? Convert(native, {"--rle", "in.img", "out.tga"})
                          : Convert(native, {"in.img", out});
        ASSERT_EQ(c.exitCode, 0) << ::testing::PrintToString(c.lines);
        EXPECT_EQ(c.lines, std::vector<std::string>{});
        EXPECT_TRUE(ReadWholeFile(PathOf(format == kPixelopsBmp ? "out.bmp" : "out.tga")) == want);
      }
    }
  }
}

// The whole picture is never held: a 72 MB file converts within 40 MB of address space, where
// a file of the same size that must be decoded (32-bit pixels) cannot.
TEST_F(ConvertStoredRowsTest, PictureLargerThanTheMemoryAllowed) {
#ifdef E2E_SANITIZED
  GTEST_SKIP() << "AddressSanitizer's shadow memory takes terabytes of address space";
#endif
  Build limited = LimitedTo("40000");
  ASSERT_TRUE(WriteWholeFile(PathOf("rows.tga"), MakeFile(false, true, 4000, 6000)));
  Converted c = Convert(limited, {"rows.tga", "out.bmp"});
  EXPECT_EQ(c.exitCode, 0) << ::testing::PrintToString(c.lines);
  DecodedImage back;
  ASSERT_EQ(DecodeImage(PathOf("out.bmp").c_str(), 0, &back), kDecodeOk);
  Block block(back.pixels);
  EXPECT_TRUE(Bytes(back.pixels, back.pixels + size_t{3} * 4000 * 6000) == MakePicture(4000, 6000));
  TgaLayout layout;
  layout.bits = 32;
  ASSERT_TRUE(WriteWholeFile(PathOf("decoded.tga"),
                             EncodeTga(layout, 3000, 6000, Bytes(size_t{4} * 3000 * 6000, 0x40))));
  c = Convert(limited, {"decoded.tga", "out.tga"});
  EXPECT_EQ(c.exitCode, 1);
  EXPECT_EQ(c.lines, std::vector<std::string>{std::string(kConvert) +
                                              ": cannot read 'decoded.tga': not enough memory"});
}

// A file rewritten in place while its rows are read (the same byte, again and again, from
// another thread) is refused as the decoder refuses it, and OUT is left as it was.
TEST_F(ConvertStoredRowsTest, FileRewrittenWhileReadIsRefused) {
  Build native = e2e::NativeBuild(kConvert);
  ASSERT_TRUE(WriteWholeFile(PathOf("rows.bmp"), MakeFile(true, false, 4000, 4000)));
  Bytes before(100, 'o');
  ASSERT_TRUE(WriteWholeFile(PathOf("out.tga"), before));
  std::atomic<bool> stop{false};
  int file = open(PathOf("rows.bmp").c_str(), O_WRONLY);
  ASSERT_GE(file, 0);
  unsigned char byte = MakeFile(true, false, 4000, 4000)[1000];
  std::thread rewriter([&] {
    while (!stop) {
      if (pwrite(file, &byte, 1, 1000) != 1) break;
    }
  });
  Converted c = Convert(native, {"rows.bmp", "out.tga"});
  stop = true;
  rewriter.join();
  close(file);
  EXPECT_EQ(c.exitCode, 1);
  EXPECT_EQ(c.lines, std::vector<std::string>{std::string(kConvert) + ": cannot read 'rows.bmp': " +
                                              GetDecodeStatusText(kDecodeChanged)});
  EXPECT_TRUE(ReadWholeFile(PathOf("out.tga")) == before);
  EXPECT_EQ(Files(), (std::vector<std::string>{"out.tga", "rows.bmp"}));
}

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
  Build limited = LimitedTo("400000");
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
