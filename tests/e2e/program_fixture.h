// SPDX-License-Identifier: Zlib
// A GoogleTest fixture for tests that run one program at a time: the private display, a fresh
// working directory (kept, with the program's output printed, when the test fails), the program
// started there from one of its builds, a window manager where a case wants one, and the
// program's end by Escape.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "program_builds.h"
#include "programs.h"
#include "x11_harness.h"

namespace e2e {

// Names a case of a test parameterised over programs after the program.
inline std::string ProgramName(const ::testing::TestParamInfo<const ProgramInfo*>& info) {
  return info.param->name;
}

class ProgramFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    display_ = TestDisplay(&error);
    ASSERT_NE(display_, nullptr) << error;
    dir_ = MakeTempDir("e2e");
    ASSERT_FALSE(dir_.empty());
  }

  void TearDown() override {
    run_.process.Kill();
    manager_.Kill();
    if (dir_.empty()) return;
    if (HasFailure()) {
      std::printf("kept %s%s\n", dir_.c_str(), run_.Output().c_str());
    } else {
      std::filesystem::remove_all(dir_);
    }
  }

  // Starts `build` of the program in dir_, with extraEnv added to the build's environment, and
  // waits for its window.
  void StartProgram(const Build& build, const ProgramInfo& program,
                    const std::vector<std::string>& extraEnv = {}) {
    std::string why;
    ASSERT_TRUE(e2e::StartProgram(&run_, CommandOf(build), dir_, EnvOf(build, extraEnv),
                                  program.title, &why))
        << why;
  }

  // Runs the rest of the case under a window manager, openbox, started now on the private
  // display (its output files are dir_/openbox.*); skips the case where openbox is missing.
  void StartWindowManager() {
    if (std::system("command -v openbox >/dev/null") != 0) {
      GTEST_SKIP() << "openbox is not installed (scripts/test installs it with the packages of "
                      "scripts/deps.sh)";
    }
    std::string why;
    ASSERT_TRUE(e2e::StartWindowManager(&manager_, dir_, &why)) << why;
  }

  // For a case that resizes the window, before `build` is started: a window manager where the
  // build is resized under one. False when the case is to stop here (skipped or failed).
  bool PrepareToResize(const Build& build) {
    if (build.resizedUnderWindowManager) StartWindowManager();
    return !HasFatalFailure() && !IsSkipped();
  }

  // Taps Escape; the program must end with 27.
  void EndWithEscape() {
    std::string why;
    ASSERT_TRUE(e2e::EndWithEscape(&run_, &why)) << why;
  }

  Display* display_ = nullptr;
  std::string dir_;
  ProgramRun run_;
  Process manager_;  // the window manager, where the case has one
};

}  // namespace e2e
