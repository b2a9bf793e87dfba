/*
 * Unit tests for the number formatting and white space helpers of common/text.h, each a table of
 * inputs looped over with the failing value streamed into the message. The cases sit on the
 * boundaries the header names: rounding ties, the exponent thresholds, 2^53, invalid UTF-8 bytes,
 * and empty or separator-only text.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace common {
namespace {

// 12.35 is stored a little below 12.35, so it rounds down to 12.3, while 0.05 and 99.95 are stored
// a little above and round up. 0.125, 0.375, 2.5 and -0.25 are exact ties and go to the even
// digit: 0.12, 0.38, 2, -0.2.
TEST(FormatFixed, RoundsTheExactBinaryValueAndSpellsSpecials) {
  struct Case {
    double value;
    int decimals;
    const char* expected;
  };
  const Case cases[] = {
      {0, 1, "0.0"},
      {100, 1, "100.0"},
      {0.05, 1, "0.1"},
      {12.35, 1, "12.3"},
      {99.95, 1, "100.0"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {59.016, 2, "59.02"},
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {2.5, 0, "2"},
      {-0.25, 1, "-0.2"},
      {std::numeric_limits<double>::quiet_NaN(), 2, "NaN"},
      {HUGE_VAL, 0, "+Inf"},
      {-HUGE_VAL, 0, "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_fixed(c.value, c.decimals), c.expected) << c.value;
}

// 123456 has decimal exponent 5 and stays plain while 1e6 has 6 and switches; 0.0001 (exponent -4)
// stays plain while 0.00001 (-5) switches. 1e25 lies past 2^53, so its plain form is the exact
// stored integer, not 1 followed by zeros.
TEST(FormatShortest, ExponentFormOutsideMinusFourToFive) {
  struct Case {
    double value;
    const char* shortest;
    const char* plain;
  };
  const Case cases[] = {
      {5, "5", "5"},
      {0.1, "0.1", "0.1"},
      {-2.5, "-2.5", "-2.5"},
      {123456, "123456", "123456"},
      {1e6, "1e+06", "1000000"},
      {1234567, "1.234567e+06", "1234567"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-05", "0.00001"},
      {1.5e-7, "1.5e-07", "0.00000015"},
      {1e25, "1e+25", "10000000000000000905969664"},
      {1e100, "1e+100", nullptr},
      {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
      {HUGE_VAL, "+Inf", "+Inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_shortest(c.value), c.shortest) << c.value;
    // A null plain text means only the exponent form is checked for that value.
    if (c.plain) {
      EXPECT_EQ(format_shortest_plain(c.value), c.plain) << c.value;
    }
  }
}

// 9007199254740991 is 2^53 - 1 and 4503599627370497 is 2^52 + 1, both exact, so the long long
// conversion gives their true digits.
TEST(FormatShortest, PlainIntegers) {
  // Integers below 2^53 are their own digits, whatever their shortest form.
  for (double value : {9007199254740991.0, -9007199254740991.0, 1e15, -7.0, 4503599627370497.0}) {
    EXPECT_EQ(format_shortest_plain(value), std::to_string(static_cast<long long>(value)));
  }
  // From 2^53 on, the exact integer (1e23 is stored as 99999999999999991611392).
  EXPECT_EQ(format_shortest_plain(1e23).size(), 23u);
}

TEST(UnicodeSpace, TrimAndFields) {
  EXPECT_EQ(
      trim_space(" \t\n\v\f\r x y \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xAF"
                 "\xE2\x81\x9F\xE3\x80\x80"),
      "x y");
  EXPECT_EQ(trim_space("\xE2\x80\x8B"
                       "a"),
            "\xE2\x80\x8B"
            "a");  // zero-width space is not white space
  EXPECT_EQ(trim_space("\xA0"
                       "a\x85"),
            "\xA0"
            "a\x85");  // lone bytes are not characters
  // Text that is nothing but white space trims to an empty view.
  EXPECT_EQ(trim_space("   "), "");
  // A multi-byte white space character between "2" and "3" separates fields just as the ASCII
  // space and tab do.
  EXPECT_EQ(split_fields("  cpu0\t1  2\xE3\x80\x80"
                         "3 "),
            (std::vector<std::string_view>{"cpu0", "1", "2", "3"}));
  EXPECT_TRUE(split_fields(" \n ").empty());
}

// Only the given bytes separate: a tab outside the separator set stays inside its field. A final
// "\n" adds no empty line, though "\n" alone still gives one.
TEST(Text, SplitsLinesAndFieldsAtGivenBytes) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(split_lines("a\n\nb c\r\n"), (Pieces{"a", "", "b c\r"}));
  EXPECT_EQ(split_lines("a\nb"), (Pieces{"a", "b"}));
  EXPECT_EQ(split_lines("\n"), (Pieces{""}));
  EXPECT_TRUE(split_lines("").empty());
  EXPECT_EQ(split_fields(" 12  34\n", " \n"), (Pieces{"12", "34"}));
  EXPECT_EQ(split_fields("1\t2", " \n"), (Pieces{"1\t2"}));
  EXPECT_TRUE(split_fields(" \n\n", " \n").empty());
}

}  // namespace
}  // namespace common
