#include "runlift/progress.h"

#include <limits>

#include "common/atomic_file.h"
#include "common/text.h"
#include "runlift/constants.h"
#include "serialized/serialize.h"

namespace runlift {
namespace {

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) {
  return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hex_form(std::string_view text) {
  if (text.size() <= 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  for (char c : text.substr(2)) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// Digits with at most one point and one exponent letter, placed as the web
// interface's number test accepts them.
bool is_decimal_form(std::string_view text) {
  if (text.empty()) return false;
  size_t point = std::string_view::npos;
  size_t exponent = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (is_decimal_digit(c)) continue;
    if (c == '.' && point == std::string_view::npos && exponent == std::string_view::npos) {
      point = i;
    } else if ((c == 'e' || c == 'E') && exponent == std::string_view::npos) {
      exponent = i;
    } else {
      return false;
    }
  }
  size_t last = text.size() - 1;
  if (point == last) return false;
  return exponent == std::string_view::npos || (exponent != 0 && exponent != last);
}

// An optional sign and decimal digits, clamped to the 64-bit range; any
// other text is 0.
std::int64_t to_clamped_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulate towards the sign's side so that the most negative value fits.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool clamped = false;
  for (char c : text) {
    if (!is_decimal_digit(c)) return 0;
    if (clamped) continue;
    int digit = c - '0';
    if (negative) {
      if (value < (kMin + digit) / 10)
        clamped = true;
      else
        value = value * 10 - digit;
    } else {
      if (value > (kMax - digit) / 10)
        clamped = true;
      else
        value = value * 10 + digit;
    }
  }
  if (clamped) return negative ? kMin : kMax;
  return value;
}

}  // namespace

bool is_numeric_text(std::string_view text) {
  std::string_view rest = common::trim_space(text);
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
  return is_hex_form(rest) || is_decimal_form(rest);
}

std::string encode_progress(std::int64_t percent, std::string_view text) {
  serialized::Array record;
  if (is_numeric_text(text)) {
    record.insert_or_assign("POURC", to_clamped_integer(text));
    record.insert_or_assign("TEXT", std::to_string(percent));
  } else {
    record.insert_or_assign("POURC", percent);
    record.insert_or_assign("TEXT", std::string(text));
  }
  return serialize(record, /*escape_apostrophes=*/true);
}

void BuildProgressIn(const std::string& directory, std::int64_t percent, std::string_view text,
                     std::string_view file_name) {
  std::string path = directory + std::string(file_name);
  // Renamed into place, so that the web interface, which polls the file
  // during the whole upgrade, never reads a record cut short.
  (void)common::replace_file_atomically(path, encode_progress(percent, text), kProgressFileMode);
}

void BuildProgress(std::int64_t percent, std::string_view text, std::string_view file_name) {
  BuildProgressIn(std::string(kProgressDirectory), percent, text, file_name);
}

}  // namespace runlift
