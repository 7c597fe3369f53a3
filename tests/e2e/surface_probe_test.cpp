// SPDX-License-Identifier: Zlib
// The GL surface and state that the scenes find, as the surface probe records it, on every
// build: the same pixel format, viewport, projection and initial GL state.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "program_builds.h"
#include "x11_harness.h"

namespace {

using e2e::Build;

// surface.txt as name -> rest of the line.
std::map<std::string, std::string> ReadSurface(const std::string& path) {
  std::map<std::string, std::string> lines;
  std::istringstream in(ReadFileText(path));
  std::string line;
  while (std::getline(in, line)) {
    // The Windows build writes the file in text mode, with CR LF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t space = line.find(' ');
    if (space != std::string::npos) lines[line.substr(0, space)] = line.substr(space + 1);
  }
  return lines;
}

class SurfaceProbeTest : public ::testing::TestWithParam<Build> {};

TEST_P(SurfaceProbeTest, FindsTheSurfaceAndStateTheScenesRelyOn) {
  std::string error;
  ASSERT_NE(e2e::TestDisplay(&error), nullptr) << error;
  std::string dir = e2e::MakeTempDir("e2e-surface_probe");
  ASSERT_FALSE(dir.empty());
  e2e::ProgramRun run;
  ASSERT_TRUE(run.process.Start(e2e::CommandOf(GetParam()), dir, GetParam().env, &error)) << error;
  EXPECT_TRUE(e2e::ExpectExit(&run, 0, &error)) << "the probe: " << error;

  std::map<std::string, std::string> surface = ReadSurface(dir + "/surface.txt");
  ASSERT_FALSE(surface.empty()) << "no surface.txt in " << dir;
  EXPECT_EQ(surface["current"], "1");
  // Red, green, blue 8 each and at least the 16 depth bits asked for. For 32 colour bits and no
  // alpha, Windows gives a format with alpha 0 or 8, as its driver lists them; our layer gives
  // 0, Wine (which counts alpha in the colour bits) 8. The scenes never read alpha.
  int red = 0, green = 0, blue = 0, alpha = -1, depth = 0, stencil = -1;
  std::istringstream bits(surface["bits"]);
  bits >> red >> green >> blue >> alpha >> depth >> stencil;
  EXPECT_EQ(red, 8) << surface["bits"];
  EXPECT_EQ(green, 8) << surface["bits"];
  EXPECT_EQ(blue, 8) << surface["bits"];
  EXPECT_TRUE(alpha == 0 || alpha == 8) << surface["bits"];
  EXPECT_GE(depth, 16) << surface["bits"];
  EXPECT_GE(stencil, 0) << surface["bits"];
  EXPECT_EQ(surface["double"], "1");
  EXPECT_EQ(surface["buffers"], "back back");
  EXPECT_EQ(surface["viewport"], "0 0 800 600");
  EXPECT_EQ(surface["edges"], "799.000 599.000");
  EXPECT_EQ(surface["modelview"], "1");
  EXPECT_EQ(surface["alignment"], "4 4");
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Builds, SurfaceProbeTest,
                         ::testing::ValuesIn(e2e::ProgramBuilds("surface_probe")),
                         [](const auto& info) { return info.param.name; });

}  // namespace
