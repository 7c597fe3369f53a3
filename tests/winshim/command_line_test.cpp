// SPDX-License-Identifier: Zlib
// The layer's command line: the arguments its main was given come back whole through
// GetCommandLineW, CommandLineToArgvW and WideCharToMultiByte, as a program on Windows takes
// them; and CommandLineToArgvW splits a command line by Windows' rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winshim_internal.h"

namespace {

std::string ToUtf8(LPCWSTR wide) {
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(length), '\0');
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, &bytes[0], length, nullptr, nullptr), length);
  bytes.resize(bytes.size() - 1);
  return bytes;
}

std::vector<std::string> Split(LPCWSTR line) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(line, &count);
  EXPECT_NE(arguments, nullptr);
  std::vector<std::string> split;
  for (int i = 0; i < count; ++i) split.push_back(ToUtf8(arguments[i]));
  EXPECT_EQ(arguments[count], nullptr);
  LocalFree(arguments);
  return split;
}

TEST(CommandLineTest, ArgumentsComeBackWhole) {
  std::vector<std::string> given = {
      "/opt/my programs/bmp_viewer",
      "a file.bmp",
      "ünïcödé/фото 写真.bmp",
      "",
      "quote\"inside",
      "trailing\\",
      "back\\\\slashes\\\" and quote",
      "tab\tand\nnewline",
      "\xff\xfe not UTF-8 \xc3",
      "-",
      "--",
  };
  std::vector<char*> argv;
  for (std::string& argument : given) argv.push_back(&argument[0]);
  ShimSetCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(Split(GetCommandLineW()), given);
}

TEST(CommandLineTest, ProgramPathsWindowsCannotQuoteComeBackWhole) {
  // A quote is no character of a Windows file name, so Windows' rules cannot quote one in the
  // program's path; the layer's own command line still gives it back.
  for (std::string program : {"/tmp/my \"best\" build/bmp_capture", "/tmp/a\"b/bmp_viewer",
                              "/tmp/back\\slash \\\"/x", "\"", ""}) {
    std::vector<std::string> given = {program, "f i\"le.bmp"};
    std::vector<char*> argv;
    for (std::string& argument : given) argv.push_back(&argument[0]);
    ShimSetCommandLine(2, argv.data());
    EXPECT_EQ(Split(GetCommandLineW()), given) << program;
  }
}

TEST(CommandLineTest, SplitsAsWindowsDoes) {
  // Windows' own examples of its rules, after a program name.
  struct Case {
    const wchar_t* line;
    std::vector<std::string> split;
  } cases[] = {
      {L"p \"a b c\" d e", {"p", "a b c", "d", "e"}},
      {L"p \"ab\\\"c\" \"\\\\\" d", {"p", "ab\"c", "\\", "d"}},
      {L"p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
      {L"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
      {L"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
      {L"\"C:\\Program Files\\x.exe\"  one\t two ", {"C:\\Program Files\\x.exe", "one", "two"}},
      {L"p \"\" \"\"", {"p", "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.split);
}

TEST(CommandLineTest, WinMainGetsTheQuotedTail) {
  std::vector<std::string> given = {"prog", "two words", "plain"};
  std::vector<char*> argv;
  for (std::string& argument : given) argv.push_back(&argument[0]);
  ShimSetCommandLine(3, argv.data());
  EXPECT_EQ(ShimGetCommandTail(), "\"two words\" plain");
}

}  // namespace
