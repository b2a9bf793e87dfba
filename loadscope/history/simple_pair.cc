/*
 * Reads, straight from the bytes, the pairs in the plainest forms serialize writes: keys as
 * `i:<n>;` or `s:<len>:"<bytes>";`, and values as one of those or `N;`. Each reader works on a
 * copy of the position and writes `*at` back only on success, so a false return leaves the caller
 * where it was, ready to hand the pair to the decoder. Digits are taken only in the one form the
 * encoder writes.
 */
#include "loadscope/history/simple_pair.h"

#include "common/digits.h"

namespace loadscope {
namespace {

// At `*at` in `input`: decimal digits as serialize writes a number (no
// sign, no leading zero but in "0", at most 18 digits, so that they fit),
// then `end`; sets `*value` and moves `*at` past `end`.
bool plain_digits(std::string_view input, std::size_t* at, char end, std::int64_t* value) {
  constexpr std::size_t kMostDigits = 18;
  const std::string_view rest = input.substr(*at);
  // digits_at_start sees at most 19 bytes, so a long run costs no more than that; a run past 18
  // digits is refused, either by parse_digits or because the byte after the 18th is not `end`.
  const std::size_t length = common::digits_at_start(rest.substr(0, kMostDigits + 1));
  std::optional<std::int64_t> number = common::parse_digits<std::int64_t>(
      rest.substr(0, length),
      {.most_digits = kMostDigits, .leading_zero = common::LeadingZero::kLoneZero});
  // A length that reaches the end of the input leaves no byte for `end`.
  if (!number || length >= rest.size() || rest[length] != end) return false;
  *value = *number;
  *at += length + 1;
  return true;
}

// `i:<number>;` at `*at`, as serialize writes it ("-0" is not).
bool plain_integer(std::string_view input, std::size_t* at, std::string_view* text,
                   std::int64_t* value) {
  std::size_t i = *at;
  // `i:0;` is the shortest integer, so 4 bytes must remain; this also keeps the sign check below
  // inside the input.
  if (input.size() - i < 4 || input[i] != 'i' || input[i + 1] != ':') return false;
  i += 2;
  bool negative = input[i] == '-';
  if (negative) ++i;
  if (!plain_digits(input, &i, ';', value)) return false;
  if (negative && *value == 0) return false;
  // Eighteen digits fit with room, so negating cannot overflow; the text kept is the sign and
  // digits, as in "-12" from `i:-12;`.
  if (negative) *value = -*value;
  *text = input.substr(*at + 2, i - 1 - (*at + 2));
  *at = i;
  return true;
}

// `s:<length>:"<bytes>";` at `*at`, not empty, as serialize writes it.
bool plain_text(std::string_view input, std::size_t* at, std::string_view* text) {
  std::size_t i = *at;
  if (input.size() - i < 4 || input[i] != 's' || input[i + 1] != ':') return false;
  i += 2;
  std::int64_t length;
  // An empty text is refused, as the header requires.
  if (!plain_digits(input, &i, ':', &length) || length == 0) return false;
  const auto size = static_cast<std::uint64_t>(length);
  // After the opening quote there must be room for `size` bytes plus the closing `";`.
  if (i >= input.size() || input[i] != '"' || size + 2 > input.size() - i - 1) return false;
  ++i;
  // The length alone ends the text, so quotes inside it, as in `s:3:"a"b";`, are allowed.
  if (input[i + size] != '"' || input[i + size + 1] != ';') return false;
  *text = input.substr(i, static_cast<std::size_t>(size));
  *at = i + static_cast<std::size_t>(size) + 2;
  return true;
}

}  // namespace

bool read_simple_value(std::string_view input, std::size_t* at, SimplePair* pair) {
  std::size_t i = *at;
  // An integer value's number is not needed; only its text is kept.
  std::int64_t ignored;
  if (i + 1 < input.size() && input[i] == 'N' && input[i + 1] == ';') {
    pair->value = {};
    pair->value_kind = SimplePair::Kind::kNoValue;
    i += 2;
  } else if (plain_integer(input, &i, &pair->value, &ignored)) {
    pair->value_kind = SimplePair::Kind::kInteger;
  } else if (plain_text(input, &i, &pair->value)) {
    pair->value_kind = SimplePair::Kind::kText;
  } else {
    return false;
  }
  *at = i;
  return true;
}

bool read_simple_pair(std::string_view input, std::size_t* at, SimplePair* pair) {
  std::size_t i = *at;
  if (plain_integer(input, &i, &pair->key, &pair->key_integer)) {
    pair->key_kind = SimplePair::Kind::kInteger;
  } else if (plain_text(input, &i, &pair->key)) {
    pair->key_kind = SimplePair::Kind::kText;
  } else {
    return false;
  }
  // A failing value returns before `*at` moves, though `pair` may already hold the key.
  if (!read_simple_value(input, &i, pair)) return false;
  *at = i;
  return true;
}

}  // namespace loadscope
