/*
 * Holds parse_options and usage_text to Go's flag package rules: the exact usage lines, the twelve
 * boolean spellings, where parsing stops, which value wins, and the exact message of the first
 * error. Each table case is parsed whole, and every field of its result is checked.
 */
#include "loadscope/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace loadscope {
namespace {

// Lets cases be written as braced lists; the vector converts to the span that parse_options reads.
ParseResult parse(std::vector<std::string_view> arguments) { return parse_options(arguments); }

TEST(UsageText, NineLinesInAlphabeticalOrder) {
  EXPECT_EQ(usage_text("loadscope"),
            "Usage of loadscope:\n"
            "  -help\n"
            "    \tShow help\n"
            "  -ps\n"
            "    \trun Processes list memory\n"
            "  -run\n"
            "    \trun metric\n"
            "  -version\n"
            "    \tShow Current version\n");
  // The first 27 bytes (9 + 15 + 1 + 1 + 1) end one byte past the header's line feed, so the
  // program name shows as given and the first option line follows at once.
  EXPECT_EQ(usage_text("./bin/loadscope").substr(0, 27), "Usage of ./bin/loadscope:\n ");
}

TEST(ParseOptions, EveryAcceptedBooleanSpelling) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    const std::string argument = "-run=" + std::string(yes);
    ParseResult result = parse({argument});
    ASSERT_EQ(result.outcome, ParseOutcome::kParsed) << argument;
    EXPECT_TRUE(result.options.run) << argument;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    const std::string argument = "-run=" + std::string(no);
    // -run comes first, so each false spelling must overwrite a true that is already set.
    ParseResult result = parse({"-run", argument});
    ASSERT_EQ(result.outcome, ParseOutcome::kParsed) << argument;
    EXPECT_FALSE(result.options.run) << argument;
  }
  // Case matters beyond the listed forms, padding is not trimmed, and an empty value counts as no
  // value.
  for (std::string_view bad : {"", "yes", "no", "tRUE", "FaLse", "00", " 1", "1 ", "on"}) {
    const std::string argument = "-run=" + std::string(bad);
    EXPECT_EQ(parse({argument}).outcome, ParseOutcome::kFailed) << argument;
  }
}

TEST(ParseOptions, ValuesOfAllFourOptions) {
  struct Case {
    std::vector<std::string_view> arguments;
    Options expected;
  };
  // Expected Options are positional in declaration order (help, version, run, ps), so the third
  // case expects version and run true. A bare name after an explicit value sets true again.
  // "start" ends parsing, so the undeclared -x after it raises no error.
  const Case cases[] = {
      {{}, {}},
      {{"-help", "--version", "-run", "--ps"}, {true, true, true, true}},
      {{"-version=1", "--run=t", "-ps=f", "-help=F"}, {false, true, true, false}},
      {{"-ps", "-ps=false"}, {}},  // the last value wins
      {{"-ps=0", "--ps"}, {.ps = true}},
      {{"-ps", "true", "-run"}, {.ps = true}},  // "true" is no value but the end of the options
      {{"-run", "-", "-ps"}, {.run = true}},
      {{"-run", "--", "-ps"}, {.run = true}},
      {{"-run", "start", "-ps", "-x"}, {.run = true}},
      {{"", "-ps"}, {}},  // an empty argument is a non-option too
  };
  for (const Case& c : cases) {
    const ParseResult result = parse(c.arguments);
    const std::string shown = testing::PrintToString(c.arguments);
    ASSERT_EQ(result.outcome, ParseOutcome::kParsed) << shown;
    EXPECT_EQ(result.options.help, c.expected.help) << shown;
    EXPECT_EQ(result.options.version, c.expected.version) << shown;
    EXPECT_EQ(result.options.run, c.expected.run) << shown;
    EXPECT_EQ(result.options.ps, c.expected.ps) << shown;
    EXPECT_EQ(result.error, "") << shown;
  }
}

TEST(ParseOptions, FirstProblemEndsParsing) {
  struct Case {
    std::vector<std::string_view> arguments;
    ParseOutcome outcome;
    const char* error;
  };
  // A usage request beats a later undeclared -x, but an earlier -x fails first. Names match in
  // full and by case. A name ends at its first "=", so -x==1 reports x and --run=a=b carries a=b.
  // Values are quoted the way Go quotes them, with line feeds, quotes and bytes outside UTF-8
  // escaped.
  const Case cases[] = {
      {{"-h"}, ParseOutcome::kUsageAsked, ""},
      {{"--h"}, ParseOutcome::kUsageAsked, ""},
      {{"-h=nonsense"}, ParseOutcome::kUsageAsked, ""},  // the name is looked at before the value
      {{"-h", "-x"}, ParseOutcome::kUsageAsked, ""},
      {{"-x", "-h"}, ParseOutcome::kFailed, "flag provided but not defined: -x"},
      {{"-ps", "--x=1"}, ParseOutcome::kFailed, "flag provided but not defined: -x"},
      {{"-PS"}, ParseOutcome::kFailed, "flag provided but not defined: -PS"},
      {{"-H"}, ParseOutcome::kFailed, "flag provided but not defined: -H"},
      {{"-hel"}, ParseOutcome::kFailed, "flag provided but not defined: -hel"},
      {{"-x==1"}, ParseOutcome::kFailed, "flag provided but not defined: -x"},
      {{"---ps"}, ParseOutcome::kFailed, "bad flag syntax: ---ps"},
      {{"-=x"}, ParseOutcome::kFailed, "bad flag syntax: -=x"},
      {{"--=x"}, ParseOutcome::kFailed, "bad flag syntax: --=x"},
      {{"-="}, ParseOutcome::kFailed, "bad flag syntax: -="},
      {{"-ps="}, ParseOutcome::kFailed, R"(invalid boolean value "" for -ps: parse error)"},
      {{"--run=a=b"},
       ParseOutcome::kFailed,
       R"(invalid boolean value "a=b" for -run: parse error)"},
      {{"-ps=ja\n"}, ParseOutcome::kFailed, R"(invalid boolean value "ja\n" for -ps: parse error)"},
      {{"-help=\xFFj\"a"},
       ParseOutcome::kFailed,
       R"(invalid boolean value "\xffj\"a" for -help: parse error)"},
  };
  for (const Case& c : cases) {
    const ParseResult result = parse(c.arguments);
    const std::string shown = testing::PrintToString(c.arguments);
    EXPECT_EQ(result.outcome, c.outcome) << shown;
    EXPECT_EQ(result.error, c.error) << shown;
  }
}

}  // namespace
}  // namespace loadscope
