/*
 * Tests the mode chosen for each argument list and the shape of the usage text.
 */
#include "runlift/command_line.h"

#include <gtest/gtest.h>

namespace runlift {
namespace {

// Accepted are only -help and -check, with one or two hyphens. Short forms, bare words, three
// hyphens, "=value" suffixes, lone hyphens and the empty argument are all refused, as is more than
// one option.
TEST(ParseCommandLine, KnowsTwoOptionsAndRefusesEverythingElse) {
  const struct {
    std::vector<std::string_view> arguments;
    Mode mode;
  } cases[] = {
      {{}, Mode::kUpgrade},
      {{"-help"}, Mode::kHelp},
      {{"--help"}, Mode::kHelp},
      {{"-check"}, Mode::kCheck},
      {{"--check"}, Mode::kCheck},
      {{"-h"}, Mode::kUsageError},
      {{"--version"}, Mode::kUsageError},
      {{"--dry-run"}, Mode::kUsageError},
      {{"---help"}, Mode::kUsageError},
      {{"help"}, Mode::kUsageError},
      {{"-help=true"}, Mode::kUsageError},
      {{""}, Mode::kUsageError},
      {{"-"}, Mode::kUsageError},
      {{"--"}, Mode::kUsageError},
      {{"-check", "-help"}, Mode::kUsageError},
      {{"-check", "-check"}, Mode::kUsageError},
  };
  for (const auto& c : cases) {
    // The arguments are copied into strings so that a failing case prints them readably.
    EXPECT_EQ(parse_command_line(c.arguments), c.mode)
        << testing::PrintToString(std::vector<std::string>(c.arguments.begin(), c.arguments.end()));
  }
}

TEST(UsageText, NamesBothOptionsAndEndsWithALineFeed) {
  std::string usage = usage_text();
  EXPECT_TRUE(usage.starts_with("Usage: runlift [-check | -help]\n")) << usage;
  EXPECT_NE(usage.find("  -check "), std::string::npos);
  EXPECT_NE(usage.find("  -help "), std::string::npos);
  // The text ends with a line feed, so it can be written out as it is.
  EXPECT_TRUE(usage.ends_with("\n"));
}

}  // namespace
}  // namespace runlift
