// SPDX-License-Identifier: Zlib
// The image programs with a file of every kind the decoders read, and with a file named on their
// command line, on every build (natively and under Wine).
//
// Every fixture of the decoder tests (decode_fixtures.h) is shown by bmp_viewer or tga_capture as
// the picture the fixture was made from, exactly, drawn at (200, 200): the picture Pillow made of
// it (as stored in tests/references, reference_decode.h), except where Pillow refuses the kind or
// reads it other than the format says. A file named on the
// command line is shown from another directory and through a path with a space and non-ASCII
// characters; a missing or unshowable one gives one line on standard error naming it and why, a
// black window, and Escape still ends the program with 27; --help answers without a window.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "decode_fixtures.h"
#include "image_fixtures.h"
#include "program_fixture.h"
#include "reference_decode.h"
#include "test_support.h"

namespace {

using e2e::Build;
using e2e::ProgramInfo;
using e2e::RgbImage;

// The program that shows files of the format.
const ProgramInfo& ProgramFor(const FormatCase& format) {
  return &format == &kTgaFormat ? e2e::kTgaCapture : e2e::kBmpViewer;
}

// The window's picture of a fixture: its own picture, which, where Pillow reads the kind as the
// format says, is the one Pillow made of the file when the references were made. False, with
// *why, when it is not.
bool ExpectedPicture(const DecodeFixture& f, RgbImage* want, std::string* why) {
  Bytes topFirst = FlipRows(f.picture, size_t{3} * f.width);
  *want = e2e::PictureWithImage(topFirst.data(), f.width, f.height);
  if (!f.pillowAgrees) return true;
  StoredPicture pillow;
  if (!FindStoredPicture("fixture/" + f.name + f.format->extension, f.file, "pillow.rgb", &pillow,
                         why)) {
    return false;
  }
  if (pillow.Shown() && pillow.width == f.width && pillow.height == f.height &&
      pillow.sha256 == Sha256Hex(topFirst)) {
    return true;
  }
  *why = "the fixture's picture is not the one " + pillow.decoder + " decoded";
  return false;
}

class ImageShownTest : public e2e::ProgramFixture {
 protected:
  // Waits until the window (the fixture's program's, unless given) shows `want`; says how it
  // differed last otherwise.
  std::string WaitForPicture(const RgbImage& want) { return WaitForPicture(run_, want); }
  std::string WaitForPicture(e2e::ProgramRun& run, const RgbImage& want) {
    std::string why;
    return e2e::WaitForPicture(display_, run, want, &why) ? "" : why;
  }

  std::string Stderr() const { return ReadFileText(run_.process.StderrPath()); }
};

struct KindRun {
  Build build;
  DecodeFixture fixture;
};

void PrintTo(const KindRun& run, std::ostream* out) {
  *out << run.build.name << "_" << run.fixture.name;
}

std::vector<KindRun> KindRuns() {
  std::vector<KindRun> runs;
  for (const DecodeFixture& fixture : MakeDecodeFixtures()) {
    for (const Build& build : e2e::ProgramBuilds(ProgramFor(*fixture.format).name)) {
      runs.push_back({build, fixture});
    }
  }
  return runs;
}

class ImageKindTest : public ImageShownTest, public ::testing::WithParamInterface<KindRun> {};

TEST_P(ImageKindTest, ShowsThePictureAsPillowDoes) {
  const DecodeFixture& f = GetParam().fixture;
  const ProgramInfo& program = ProgramFor(*f.format);
  std::string path = dir_ + "/" + program.image;
  ASSERT_TRUE(WriteWholeFile(path, f.file));
  RgbImage want;
  std::string why;
  ASSERT_TRUE(ExpectedPicture(f, &want, &why)) << why;
  StartProgram(GetParam().build, program);
  EXPECT_EQ(WaitForPicture(want), "") << (f.pillowAgrees ? "as Pillow decodes it" : f.pillowNote);
  EndWithEscape();
  EXPECT_EQ(Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ImageKindTest, ::testing::ValuesIn(KindRuns()),
                         [](const ::testing::TestParamInfo<KindRun>& info) {
                           return info.param.build.name + "_" + info.param.fixture.name;
                         });

// ---------------------------------------------------------------------------------------------
// A file named on the command line.

struct FileRun {
  Build build;
  const ProgramInfo* program;
};

void PrintTo(const FileRun& run, std::ostream* out) {
  *out << run.build.name << "_" << run.program->name;
}

std::vector<FileRun> FileRuns() {
  std::vector<FileRun> runs;
  for (const ProgramInfo* program : e2e::ImagePrograms()) {
    for (const Build& build : e2e::ProgramBuilds(program->name)) runs.push_back({build, program});
  }
  return runs;
}

class ImageFileArgumentTest : public ImageShownTest, public ::testing::WithParamInterface<FileRun> {
 protected:
  bool Targa() const { return GetParam().program->format == e2e::ImageFormat::kTga; }

  // A fixture of the program's format, its file written at `relative` from the working
  // directory (directories made as needed), and the window's picture of it.
  RgbImage PutPicture(const std::string& relative) {
    DecodeFixture f = GetDecodeFixture(Targa() ? "TgaRle24" : "BmpRle8");
    std::filesystem::path path = std::filesystem::u8path(dir_ + "/" + relative);
    std::filesystem::create_directories(path.parent_path());
    EXPECT_TRUE(WriteWholeFile(path.string(), f.file));
    Bytes topFirst = FlipRows(f.picture, size_t{3} * f.width);
    return e2e::PictureWithImage(topFirst.data(), f.width, f.height);
  }

  // Starts the program (in `run`, or the fixture's) in a working directory of its own below
  // dir_, with `arguments`. Wine maps the bytes of Unix arguments and file names to Windows
  // characters by the locale's character set, so its programs run in a UTF-8 locale, as on a
  // user's desktop.
  void StartWith(const std::vector<std::string>& arguments, e2e::ProgramRun* run = nullptr) {
    std::string work = dir_ + "/work";
    std::filesystem::create_directories(work);
    const Build& build = GetParam().build;
    std::string why;
    ASSERT_TRUE(e2e::StartProgram(run ? run : &run_, e2e::CommandOf(build, arguments), work,
                                  e2e::EnvOf(build, {"LC_ALL=C.UTF-8"}), GetParam().program->title,
                                  &why))
        << why;
  }

  // The standard error of `run` is one line that names `file` and says `reason`.
  void ExpectOneLineNaming(const e2e::ProgramRun& run, const std::string& file,
                           const std::string& reason) {
    std::string err = ReadFileText(run.process.StderrPath());
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(file), std::string::npos) << err;
    EXPECT_NE(err.find(reason), std::string::npos) << err;
  }
};

TEST_P(ImageFileArgumentTest, ShowsAFileInAnotherDirectory) {
  RgbImage want = PutPicture("pictures/picture.img");
  StartWith({"../pictures/picture.img"});
  EXPECT_EQ(WaitForPicture(want), "");
  EndWithEscape();
  EXPECT_EQ(Stderr(), "");
  if (GetParam().program->capture) {
    EXPECT_FALSE(FileExists(dir_ + "/pictures/" + GetParam().program->capture));
  }
}

TEST_P(ImageFileArgumentTest, ShowsAFileWhosePathHasASpaceAndNonAsciiCharacters) {
  const std::string kPath = "../d\xc3\xa9j\xc3\xa0 vu/\xe5\x86\x99\xe7\x9c\x9f \xc3\x9f.img";
  RgbImage want = PutPicture(kPath.substr(3));
  StartWith({kPath});
  EXPECT_EQ(WaitForPicture(want), "");
  EndWithEscape();
  EXPECT_EQ(Stderr(), "");
}

// Neither missing nor unshowable files stop the program: one line says why, the window stays
// black, Escape ends it as ever.
TEST_P(ImageFileArgumentTest, NamesAFileItCannotShowAndRunsOnBlack) {
  struct Case {
    std::string file;
    Bytes contents;  // empty: no such file
    std::string reason;
  };
  Bytes png = GetDecodeFixture("Bmp24Bit").file;
  PutLe32(&png, 30, 5);  // BI_PNG
  PutLe16(&png, 28, 0);
  std::vector<Case> cases = {{"missing \xc3\xa9.img", {}, "no such file"}};
  if (Targa()) {
    cases.push_back({"a bitmap.img", GetDecodeFixture("Bmp24Bit").file, "a BMP file"});
  } else {
    cases.push_back({"embedded.img", png, "BMP with embedded PNG"});
    cases.push_back({"a targa.img", GetDecodeFixture("Tga24BitTopLeft").file, "not a BMP file"});
  }
  const RgbImage black = e2e::PictureWithImage(nullptr, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (!c.contents.empty()) {
      ASSERT_TRUE(WriteWholeFile(dir_ + "/" + c.file, c.contents));
    }
    e2e::ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(StartWith({"../" + c.file}, &run));
    EXPECT_EQ(WaitForPicture(run, black), "");
    std::string why;
    ASSERT_TRUE(e2e::EndWithEscape(&run, &why)) << why;
    ExpectOneLineNaming(run, c.file, c.reason);
  }
}

TEST_P(ImageFileArgumentTest, HelpAnswersWithoutAWindow) {
  const Build& build = GetParam().build;
  std::string why;
  ASSERT_TRUE(
      run_.process.Start(e2e::CommandOf(build, {"--help"}), dir_, e2e::EnvOf(build, {}), &why))
      << why;
  ASSERT_TRUE(run_.process.WaitForExit(e2e::kTimeout)) << "--help did not end the program";
  EXPECT_EQ(run_.process.exitCode(), 0);
  // Windows' text streams end lines with CR LF.
  std::string out = ReadFileText(run_.process.StdoutPath());
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  EXPECT_EQ(out.rfind(std::string("usage: ") + GetParam().program->name + " [FILE]\n", 0), 0u)
      << out;
  EXPECT_EQ(ReadFileText(run_.process.StderrPath()), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, ImageFileArgumentTest, ::testing::ValuesIn(FileRuns()),
                         [](const ::testing::TestParamInfo<FileRun>& info) {
                           return info.param.build.name + "_" + info.param.program->name;
                         });

}  // namespace
