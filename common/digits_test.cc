/*
 * Tests parse_digits on plain text and under the rules a caller passes, and tests digits_at_start.
 * The read helper shows each case as the number read, or "-" where nothing reads.
 */
#include "common/digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace common {
namespace {

// The text read with each rule, shown as the number or "-" where it does not read.
template <class Integer>
std::string read(std::string_view text, DigitRules rules = {}) {
  std::optional<Integer> value = parse_digits<Integer>(text, rules);
  return value ? std::to_string(*value) : "-";
}

TEST(ParseDigits, PlainDigitsWithinTheType) {
  EXPECT_EQ(read<std::uint64_t>("0"), "0");
  EXPECT_EQ(read<std::uint64_t>("007"), "7");
  // The largest uint64_t reads; one more, or many more digits, overflows and does not read.
  EXPECT_EQ(read<std::uint64_t>("18446744073709551615"), "18446744073709551615");
  EXPECT_EQ(read<std::uint64_t>("18446744073709551616"), "-");
  EXPECT_EQ(read<std::uint64_t>("99999999999999999999999"), "-");
  EXPECT_EQ(read<std::int32_t>("2147483647"), "2147483647");
  EXPECT_EQ(read<std::int32_t>("2147483648"), "-");
  // Without a sign rule a sign is refused, and whitespace, letters, points and any character
  // outside '0' to '9' never count as digits.
  for (const char* bad : {"", " 1", "1 ", "+1", "-1", "1a", "0x1", "1.0", "١"}) {
    EXPECT_EQ(read<std::uint64_t>(bad), "-") << bad;
    EXPECT_EQ(read<std::int32_t>(bad), "-") << bad;
  }
}

TEST(ParseDigits, RulesOfTheCaller) {
  // The form serialize writes: at most 18 digits, which always fit an int64_t, and no leading zero
  // except in "0" itself.
  const DigitRules serialized{.most_digits = 18, .leading_zero = LeadingZero::kLoneZero};
  EXPECT_EQ(read<std::int64_t>("0", serialized), "0");
  EXPECT_EQ(read<std::int64_t>("07", serialized), "-");
  EXPECT_EQ(read<std::int64_t>("999999999999999999", serialized), "999999999999999999");
  // Nineteen digits would fit the type but exceed most_digits.
  EXPECT_EQ(read<std::int64_t>("1000000000000000000", serialized), "-");

  const DigitRules key{.most_digits = 4, .leading_zero = LeadingZero::kNone};
  EXPECT_EQ(read<std::uint64_t>("1", key), "1");
  EXPECT_EQ(read<std::uint64_t>("9999", key), "9999");
  EXPECT_EQ(read<std::uint64_t>("0", key), "-");
  EXPECT_EQ(read<std::uint64_t>("01", key), "-");
  EXPECT_EQ(read<std::uint64_t>("10000", key), "-");

  const DigitRules signed_number{.sign = Sign::kMinus};
  // The most negative int32_t reads because the value is built downward from zero; its magnitude
  // would not fit as a positive int32_t.
  EXPECT_EQ(read<std::int32_t>("-2147483648", signed_number), "-2147483648");
  EXPECT_EQ(read<std::int32_t>("-2147483649", signed_number), "-");
  EXPECT_EQ(read<std::int32_t>("-0", signed_number), "0");
  EXPECT_EQ(read<std::int32_t>("-007", signed_number), "-7");
  EXPECT_EQ(read<std::int32_t>("-", signed_number), "-");
  EXPECT_EQ(read<std::int32_t>("--1", signed_number), "-");
  EXPECT_EQ(read<std::int32_t>("+1", signed_number), "-");
  // A sign rule has no effect on an unsigned type, so "-1" is not a digit string.
  EXPECT_EQ(read<std::uint32_t>("-1", signed_number), "-");  // no sign for an unsigned type

  const DigitRules either_sign{.sign = Sign::kPlusOrMinus};
  EXPECT_EQ(read<std::int64_t>("+7", either_sign), "7");
  EXPECT_EQ(read<std::int64_t>("-9223372036854775808", either_sign), "-9223372036854775808");
  // 9223372036854775808 is one past the largest int64_t, so the positive side overflows.
  EXPECT_EQ(read<std::int64_t>("+9223372036854775808", either_sign), "-");
  for (const char* bad : {"+", "+-7", "-+7", "++7"})
    EXPECT_EQ(read<std::int64_t>(bad, either_sign), "-");
}

TEST(ParseDigits, DigitsAtStart) {
  EXPECT_EQ(digits_at_start("200 OK"), 3u);
  EXPECT_EQ(digits_at_start("x1"), 0u);
  EXPECT_EQ(digits_at_start(""), 0u);
  EXPECT_EQ(digits_at_start("0123456789"), 10u);
}

}  // namespace
}  // namespace common
