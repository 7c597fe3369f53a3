// SPDX-License-Identifier: Zlib
// The second OpenGL driver: GALLIUM_DRIVER=softpipe gives the programs Mesa's softpipe in place
// of llvmpipe, with the same surface, so that the pixel-exact cases run again on it (registered
// beside this test) check another GL implementation.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "x11_harness.h"

namespace {

// surface.txt of the surface probe, run on the private display with `env`.
std::map<std::string, std::string> ProbeSurface(const std::vector<std::string>& env) {
  std::map<std::string, std::string> lines;
  std::string dir = e2e::MakeTempDir("gl-driver");
  e2e::ProgramRun run;
  std::string why;
  EXPECT_TRUE(
      run.process.Start({std::string(E2E_NATIVE_BIN_DIR) + "/surface_probe"}, dir, env, &why))
      << why;
  EXPECT_TRUE(e2e::ExpectExit(&run, 0, &why)) << why;
  std::istringstream in(ReadFileText(dir + "/surface.txt"));
  std::string line;
  while (std::getline(in, line)) {
    size_t space = line.find(' ');
    if (space != std::string::npos) lines[line.substr(0, space)] = line.substr(space + 1);
  }
  std::filesystem::remove_all(dir);
  return lines;
}

TEST(GlDriver, GalliumDriverPicksTheRendererAndTheSurfaceStays) {
  std::string why;
  ASSERT_NE(e2e::TestDisplay(&why), nullptr) << why;
  std::map<std::string, std::string> llvmpipe = ProbeSurface({"GALLIUM_DRIVER=llvmpipe"});
  std::map<std::string, std::string> softpipe = ProbeSurface({"GALLIUM_DRIVER=softpipe"});
  EXPECT_NE(llvmpipe["renderer"].find("llvmpipe"), std::string::npos) << llvmpipe["renderer"];
  EXPECT_NE(softpipe["renderer"].find("softpipe"), std::string::npos) << softpipe["renderer"];
  EXPECT_EQ(softpipe["bits"], "8 8 8 0 16 0");
  EXPECT_EQ(softpipe["bits"], llvmpipe["bits"]);
  EXPECT_EQ(softpipe["viewport"], llvmpipe["viewport"]);
}

}  // namespace
