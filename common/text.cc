#include "common/text.h"

#include <charconv>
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
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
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

std::string shortest(double value, std::chars_format format) {
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  return std::string(buffer, result.ptr);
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
  // The shortest scientific form carries the decimal exponent of the digits.
  std::string scientific = shortest(value, std::chars_format::scientific);
  int exponent = std::stoi(scientific.substr(scientific.find('e') + 1));
  if (exponent < -4 || exponent >= 6) return scientific;
  return shortest(value, std::chars_format::fixed);
}

std::string format_shortest_plain(double value) {
  std::string special;
  if (format_special(value, &special)) return special;
  return shortest(value, std::chars_format::fixed);
}

}  // namespace common
