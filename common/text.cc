#include "common/text.h"

#include <double-conversion/double-conversion.h>

#include <cmath>
#include <cstdio>

#include "common/utf8.h"

namespace common {
namespace {

bool starts_with_space(std::string_view text, size_t* length) {
  DecodedChar c = decode_utf8(text);
  *length = c.length;
  return c.valid && is_unicode_space(c.code_point);
}

// The length of the white-space character that ends `text`, or 0.
size_t trailing_space_length(std::string_view text) {
  if (text.empty()) return 0;
  // Step back over continuation bytes to where the last character may start.
  size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  DecodedChar c = decode_utf8(text.substr(start));
  bool ends_here = start + c.length == text.size();
  return ends_here && c.valid && is_unicode_space(c.code_point) ? c.length : 0;
}

// Spells the values that have no digits the way the programs print them.
bool format_special(double value, std::string* out) {
  if (std::isnan(value)) {
    *out = "NaN";
  } else if (std::isinf(value)) {
    *out = value > 0 ? "+Inf" : "-Inf";
  } else {
    return false;
  }
  return true;
}

// The shortest decimal digits that read back as a finite `value`, and where
// the decimal point goes: `value` is 0.DIGITS times ten to the `point`.
struct ShortestDigits {
  bool negative;
  std::string digits;
  int point;
};

ShortestDigits shortest_digits(double value) {
  using double_conversion::DoubleToStringConverter;
  char buffer[DoubleToStringConverter::kBase10MaximalLength + 1];
  bool negative = false;
  int length = 0;
  int point = 0;
  DoubleToStringConverter::DoubleToAscii(value, DoubleToStringConverter::SHORTEST, 0, buffer,
                                         sizeof buffer, &negative, &length, &point);
  return {negative, std::string(buffer, static_cast<size_t>(length)), point};
}

// The digits in exponent form: 1e+06, -1.5e-07 (at least two exponent digits).
std::string shortest_scientific(const ShortestDigits& shortest) {
  std::string out = shortest.negative ? "-" : "";
  out += shortest.digits[0];
  if (shortest.digits.size() > 1) out += "." + shortest.digits.substr(1);
  int exponent = shortest.point - 1;
  out += exponent < 0 ? "e-" : "e+";
  if (std::abs(exponent) < 10) out += '0';
  out += std::to_string(std::abs(exponent));
  return out;
}

// Every double from 2^53 on is an integer; from there on the text is its
// exact value (1e25 is 10000000000000000905969664), as printf's %.0f gives it.
constexpr double kExactIntegersFrom = 9007199254740992.0;

// The digits of `value` without exponent: 1000000, 0.00000015.
std::string shortest_fixed(double value, const ShortestDigits& shortest) {
  if (std::fabs(value) >= kExactIntegersFrom) return format_fixed(value, 0);
  std::string out = shortest.negative ? "-" : "";
  int length = static_cast<int>(shortest.digits.size());
  if (shortest.point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-shortest.point), '0') + shortest.digits;
  } else if (shortest.point >= length) {
    out += shortest.digits + std::string(static_cast<size_t>(shortest.point - length), '0');
  } else {
    out += shortest.digits.substr(0, static_cast<size_t>(shortest.point)) + "." +
           shortest.digits.substr(static_cast<size_t>(shortest.point));
  }
  return out;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  if (c <= 0xFF) return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
  if (c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_space(std::string_view text) {
  size_t length = 0;
  while (!text.empty() && starts_with_space(text, &length)) text.remove_prefix(length);
  while ((length = trailing_space_length(text)) > 0) text.remove_suffix(length);
  return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> split_fields(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> fields;
  for (;;) {
    size_t start = text.find_first_not_of(separators);
    if (start == std::string_view::npos) return fields;
    text.remove_prefix(start);
    size_t end = text.find_first_of(separators);
    fields.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return fields;
    text.remove_prefix(end);
  }
}

std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  size_t position = 0;
  while (position < text.size()) {
    size_t length = 0;
    if (starts_with_space(text.substr(position), &length)) {
      if (position > start) fields.push_back(text.substr(start, position - start));
      position += length;
      start = position;
    } else {
      position += length;
    }
  }
  if (position > start) fields.push_back(text.substr(start, position - start));
  return fields;
}

std::string format_fixed(double value, int decimals) {
  std::string special;
  if (format_special(value, &special)) return special;
  int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  std::string out(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.*f", decimals, value);
  out.pop_back();
  return out;
}

std::string format_shortest(double value) {
  std::string special;
  if (format_special(value, &special)) return special;
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // The decimal exponent of the shortest digits chooses the form.
  ShortestDigits shortest = shortest_digits(value);
  int exponent = shortest.point - 1;
  if (exponent < -4 || exponent >= 6) return shortest_scientific(shortest);
  return shortest_fixed(value, shortest);
}

// Whether `value` is an integer other than zero that a double holds exactly
// among its neighbours (below 2^53): its plain text is then its digits.
bool is_small_integer(double value) {
  return value != 0 && std::fabs(value) < kExactIntegersFrom && std::trunc(value) == value;
}

std::string format_shortest_plain(double value) {
  std::string special;
  if (format_special(value, &special)) return special;
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  if (is_small_integer(value)) return std::to_string(static_cast<std::int64_t>(value));
  return shortest_fixed(value, shortest_digits(value));
}

bool parse_decimal(std::string_view text, double* value) {
  // A sign of its own is only the minus; "nan" and "inf" are no numbers here.
  if (text.empty() || text[0] == '+') return false;
  static const double_conversion::StringToDoubleConverter converter(
      double_conversion::StringToDoubleConverter::NO_FLAGS, 0.0, std::nan(""), nullptr, nullptr);
  int processed = 0;
  double parsed = converter.StringToDouble(text.data(), static_cast<int>(text.size()), &processed);
  if (processed != static_cast<int>(text.size()) || std::isnan(parsed)) return false;
  *value = parsed;
  return true;
}

}  // namespace common
