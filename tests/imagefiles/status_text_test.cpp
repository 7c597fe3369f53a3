// SPDX-License-Identifier: Zlib
// The public header quotes each DecodeStatus value's text beside it; GetDecodeStatusText gives
// exactly that text for every value, so the two cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "imagefiles.h"

namespace {

struct QuotedStatus {
  std::string name;
  int value;
  std::string text;
};

// The values of the header's DecodeStatus enum in order, each with the text its comment quotes.
// A value without a quoted text fails the test.
std::vector<QuotedStatus> ReadQuotedStatuses(const char* header) {
  std::ifstream in(header);
  EXPECT_TRUE(in) << "cannot read " << header;
  std::vector<QuotedStatus> statuses;
  const std::regex value(R"(^\s*(kDecode\w+)\s*(=\s*(\d+))?\s*,?\s*(//\s*"([^"]*)\")?)");
  bool inEnum = false;
  int next = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("typedef enum DecodeStatus {") == 0) {
      inEnum = true;
      continue;
    }
    if (!inEnum) continue;
    if (line.find("} DecodeStatus;") == 0) break;
    std::smatch match;
    if (!std::regex_search(line, match, value)) continue;  // a comment line
    if (match[3].matched) next = std::stoi(match[3]);
    EXPECT_TRUE(match[4].matched) << match[1] << " has no quoted text: " << line;
    statuses.push_back({match[1], next++, match[5]});
  }
  EXPECT_TRUE(inEnum) << "no DecodeStatus enum in " << header;
  return statuses;
}

TEST(StatusTextTest, EveryStatusGivesTheTextTheHeaderQuotes) {
  std::vector<QuotedStatus> statuses = ReadQuotedStatuses(IMAGEFILES_PUBLIC_HEADER);
  std::map<std::string, int> values;
  for (const QuotedStatus& s : statuses) {
    EXPECT_STREQ(GetDecodeStatusText(s.value), s.text.c_str()) << s.name;
    values[s.name] = s.value;
  }
  // The reading numbered the values as the compiler does.
  EXPECT_EQ(values["kDecodeOk"], kDecodeOk);
  EXPECT_EQ(values["kDecodeTruncated"], kDecodeTruncated);
  EXPECT_EQ(values["kDecodeHeif"], kDecodeHeif);
  EXPECT_STREQ(GetDecodeStatusText(static_cast<int>(statuses.size())), "cannot be shown");
}

}  // namespace
