// Reading a decimal number from its digits: the one way both programs read
// an integer from /proc, from a record, an HTTP status line or a serialized
// length or key. What a caller accepts beyond plain digits (a minus sign,
// leading zeros, how many digits) is a rule it passes; a number too large
// for the type never reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace common {

// What a number may start with.
enum class LeadingZero {
  kAllowed,   // "007" reads as 7
  kLoneZero,  // "0" reads, "07" does not: numbers as serialize writes them
  kNone,      // the first digit is 1 to 9: "0" does not read either
};

// What may stand before the digits, for a signed type ("-0" reads as 0).
enum class Sign {
  kNone,
  kMinus,        // "-7"; "+7" does not read
  kPlusOrMinus,  // "-7" and "+7"; "+-7" does not read
};

struct DigitRules {
  // More digits than this do not read.
  std::size_t most_digits = SIZE_MAX;
  LeadingZero leading_zero = LeadingZero::kAllowed;
  Sign sign = Sign::kNone;  // for a signed `Integer`; an unsigned one takes none
};

// The number `text` holds: one or more of '0' to '9' and nothing else, as
// `rules` allow, within the range of `Integer`; nothing for any other text.
template <class Integer>
constexpr std::optional<Integer> parse_digits(std::string_view text, const DigitRules& rules = {}) {
  static_assert(std::is_integral_v<Integer>);
  bool negative = false;
  if constexpr (std::is_signed_v<Integer>) {
    if (rules.sign != Sign::kNone && !text.empty() &&
        (text.front() == '-' || (text.front() == '+' && rules.sign == Sign::kPlusOrMinus))) {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
  }
  if (text.empty() || text.size() > rules.most_digits) return std::nullopt;
  if (text.front() == '0' && (rules.leading_zero == LeadingZero::kNone ||
                              (rules.leading_zero == LeadingZero::kLoneZero && text.size() > 1))) {
    return std::nullopt;
  }
  // Built towards the sign's side, so that the most negative value fits.
  constexpr Integer kLimit =
      std::is_signed_v<Integer> ? std::numeric_limits<Integer>::min() : Integer{0};
  constexpr Integer kMax = std::numeric_limits<Integer>::max();
  Integer value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<Integer>(c - '0');
    if (negative) {
      if (value < kLimit / 10 || (value == kLimit / 10 && -digit < kLimit % 10))
        return std::nullopt;
      value = static_cast<Integer>(value * 10 - digit);
    } else {
      if (value > kMax / 10 || (value == kMax / 10 && digit > kMax % 10)) return std::nullopt;
      value = static_cast<Integer>(value * 10 + digit);
    }
  }
  return value;
}

// How many of the bytes at the start of `text` are '0' to '9'.
constexpr std::size_t digits_at_start(std::string_view text) {
  std::size_t count = 0;
  while (count < text.size() && text[count] >= '0' && text[count] <= '9') ++count;
  return count;
}

}  // namespace common
