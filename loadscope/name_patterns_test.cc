#include "loadscope/name_patterns.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/path_parts.h"
#include "common/text.h"
#include "loadscope/process_name.h"
#include "tests/support/regex_group1.h"

namespace loadscope {
namespace {

using test_support::regex_group1;

// The process name as the patterns give it through the regular-expression
// engine: what the matchers replace, step for step.
std::string clean_processname_by_regex(std::string_view command_text) {
  std::string name(common::trim_space(command_text));
  if (name.empty()) return name;
  auto keep = [&name](std::string_view pattern) {
    std::string group = regex_group1(pattern, name);
    if (!group.empty()) name = group;
  };
  keep(kBeforeBracketPattern);
  if (name.front() == '/') name = std::string(common::last_path_element(name));
  keep(kBeforeColonPattern);
  keep(kBracketedPattern);
  if (!regex_group1(kSquidWorkerPattern, name).empty()) name = "squid";
  return to_lower_utf8(name);
}

// Every matcher, and the whole name, against the regular expressions.
void expect_as_by_regex(const std::string& text) {
  SCOPED_TRACE("text: " + (text.size() > 200 ? text.substr(0, 200) + "..." : text) + " (" +
               std::to_string(text.size()) + " bytes)");
  EXPECT_EQ(before_bracket(text), regex_group1(kBeforeBracketPattern, text));
  EXPECT_EQ(before_colon(text), regex_group1(kBeforeColonPattern, text));
  EXPECT_EQ(first_bracketed(text), regex_group1(kBracketedPattern, text));
  EXPECT_EQ(names_squid_worker(text), !regex_group1(kSquidWorkerPattern, text).empty());
  EXPECT_EQ(clean_processname(text), clean_processname_by_regex(text));
}

std::string repeated(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(NamePatterns, GiveWhatTheRegularExpressionsGiveOnChosenTexts) {
  const size_t big = 128 * 1024;
  const std::vector<std::string> texts = {
      "",
      "a",
      "[",
      "(",
      ")",
      ":",
      "\n",
      " [",
      "a [",
      "a[",
      "a \n [",
      "a\n [x]",
      "\n [x]",
      "a \v[x]",
      "a\t\f\r [x] [y]",
      "ab  c [d]",
      " [x]",
      "  [x]",
      "x  ",
      "x :",
      ":",
      "::",
      ":x:",
      "a\nb:c",
      "\n:",
      "ab:\n",
      "()",
      "(a)",
      "(()",
      "())",
      "(\n)",
      "(a\n)",
      "((a\n)x)",
      "(\n(a)",
      "[]]",
      "[x)",
      "a(b]c)",
      "x [y] (z)",
      "(((((",
      "(a",
      "a)",
      "([)]",
      "[\n[\n[x]",
      "squid-",
      "squid-1",
      "squid-+",
      "squid-coord",
      "squid-coor",
      "squid-x squid-2",
      "xsquid-squid-coord",
      "Squid-1",
      "(squid-1)",
      "(squid-coord-3)",
      "/usr/sbin/squid",
      "/usr/sbin/apache2 -k start [x]",
      "nginx: master process /usr/sbin/nginx",
      "postgres: 13/main: checkpointer",
      "/opt/app/bin/tool:main",
      "caf\xE9:main",
      "(\xFF\xFE)",
      "\xC3(x\xFF)",
      "日本 [x]",
      "[ß]",
      "/a/b\n[x]",
      "/x [y]:z (w)",
      // Long texts, as any local user may start: every position a near miss.
      repeated("(", big),
      repeated("[", big),
      repeated("a ", big / 2),
      repeated(" ", big),
      repeated("a \n", big / 3) + "[x]",
      repeated("(\n", big / 2) + "(x)",
      repeated("(a", big / 2),
      repeated("squid-", big / 6) + "coord",
      repeated("squid-x", big / 7),
      repeated("x", big - 4) + " [y]",
      repeated("x", big - 3) + ":",
      repeated(":", big),
      repeated("(a\n", big / 3),
      std::string(big, 'x') + "(" + std::string(big, 'y') + ")",
      repeated("crowd worker 0042 ", 28),
  };
  for (const std::string& text : texts) expect_as_by_regex(text);
}

TEST(NamePatterns, GiveWhatTheRegularExpressionsGiveOnRandomTexts) {
  // The bytes that decide, some that do not, and a few of another class.
  const std::string alphabet = "([)]: \t\n\f\r\vsquid-coord0+9/aQ\xC3\xA9\xFF";
  std::mt19937 random(20261217);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    std::uniform_int_distribution<size_t> length(0, round % 100 == 0 ? 2000 : 24);
    std::string text;
    for (size_t i = length(random); i > 0; --i) text += alphabet[pick(random)];
    expect_as_by_regex(text);
    if (HasFailure()) break;  // one text is enough to show the fault
  }
}

// The reference itself, on the engine's own terms.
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
