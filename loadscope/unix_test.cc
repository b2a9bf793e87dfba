#include "loadscope/unix.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace loadscope {
namespace {

using test_support::TempDir;

TEST(Round, HalfUpToTwoPlacesAndTruncationTowardZero) {
  EXPECT_DOUBLE_EQ(Round(-1.234, 2), -1.22);
  EXPECT_EQ(Round(0, 2), 0);
  EXPECT_DOUBLE_EQ(Round(0.049, 2), 0.05);
  EXPECT_DOUBLE_EQ(Round(99.949, 2), 99.95);
  EXPECT_DOUBLE_EQ(Round(12.344, 2), 12.34);
  EXPECT_DOUBLE_EQ(Round(2.5, 0), 3);
  EXPECT_TRUE(std::isnan(Round(1.5, 400)));  // factor is infinite: inf / inf
  EXPECT_TRUE(std::isnan(Round(1.5, -400)));  // factor is 0
}

TEST(FileExists, FalseOnlyForAMissingPath) {
  TempDir dir;
  test_support::write_file(dir / "file", "x");
  EXPECT_TRUE(file_exists(dir / "file"));
  EXPECT_TRUE(file_exists(dir.path()));
  EXPECT_FALSE(file_exists(dir / "missing"));
  EXPECT_TRUE(file_exists(dir / "file/below"));  // "not a directory" is not "missing"
}

TEST(FileGetContents, ReadsToTheEndEvenWhenTheSizeSaysZero) {
  TempDir dir;
  std::string big(300000, 'x');
  test_support::write_file(dir / "big", big);
  EXPECT_EQ(file_get_contents(dir / "big"), big);
  EXPECT_EQ(file_get_contents(dir / "missing"), "");
  EXPECT_EQ(file_get_contents(dir.path()), "");  // a directory cannot be read
  EXPECT_FALSE(file_get_contents("/proc/self/status").empty());  // size 0 in its status
}

TEST(RegexGroup1, LeftmostFirstLazyMatchesAndTheirFirstGroup) {
  struct Case {
    const char* pattern;
    std::string subject;
    std::string group;
  };
  const Case cases[] = {
      {R"(^(.+?):)", "postgres: 13/main: checkpointer", "postgres"},  // lazy: the first colon
      {R"(^(.+?):)", ":x:", ":x"},                                    // at least one character
      {R"(^(.+?):)", "no colon", ""},
      {R"(^(.+?)\s+\[)", "foo bar  [baz] [q]", "foo bar"},
      {R"(^(.+?)\s+\[)", "x [a]", "x"},
      {R"(^(.+?)\s+\[)", "x\v[a]", ""},          // vertical tab is not \s
      {R"(^(.+?)\s+\[)", "x\f\r\t\n [a]", "x"},  // form feed, return, tab, line feed are
      {R"(^(.+?):)", "a\nb:", ""},               // "." stops at a line feed, "^" only at the start
      {R"([\(\[](.+?)[\)\]])", "a(b]c)", "b"},
      {R"([\(\[](.+?)[\)\]])", "x [y] (z)", "y"},  // leftmost match wins
      {R"(squid-([0-9+]|coord))", "(squid-coord-3)", "coord"},
      {R"(squid-([0-9+]|coord))", "squid-+", "+"},
      {R"(squid-([0-9+]|coord))", "Squid-1", ""},
      {R"(a(b)?)", "a", ""},  // a group that takes no part gives the empty text
      {R"(no group)", "no group", ""},
      {R"(bad(()", "bad(", ""},  // a pattern that does not compile matches nothing
  };
  for (const Case& c : cases)
    EXPECT_EQ(regex_group1(c.pattern, c.subject), c.group) << c.pattern << " on " << c.subject;
}

TEST(RegexGroup1, EveryByteIsOneCharacter) {
  // Not valid UTF-8: still one character for ".", captured as it is.
  EXPECT_EQ(regex_group1(R"(^(.+?):)", "caf\xE9:main"), "caf\xE9");
  EXPECT_EQ(regex_group1(R"([\(\[](.+?)[\)\]])", "(\xFF\xFE)"), "\xFF\xFE");
  // Valid UTF-8 comes out whole: every delimiter is ASCII.
  EXPECT_EQ(regex_group1(R"(^(.+?):)", "café:main"), "café");
  EXPECT_EQ(regex_group1(R"(^(.+?)\s+\[)", "日本 [x]"), "日本");
  EXPECT_EQ(regex_group1(R"([\(\[](.+?)[\)\]])", "[ß]"), "ß");
}

TEST(RegexGroup1, AFirstArgumentOfHundredsOfKilobytes) {
  std::string huge(400000, 'a');
  EXPECT_EQ(regex_group1(R"(^(.+?):)", huge + ":"), huge);
  EXPECT_EQ(regex_group1(R"(^(.+?)\s+\[)", huge), "");
  std::string spaced;
  for (int i = 0; i < 100000; ++i) spaced += "a  ";
  EXPECT_EQ(regex_group1(R"(^(.+?)\s+\[)", spaced + "[x]"), spaced.substr(0, spaced.size() - 2));
}

}  // namespace
}  // namespace loadscope
