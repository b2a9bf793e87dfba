/*
 * Produces PHP serialize text for flat arrays whose values are texts or integers. Small append
 * helpers write each form into a caller's string. serialize writes the header with the entry
 * count, then walks the Array in ascending key order, appending each key as text and each value as
 * text or integer, and ends with the closing brace. The serialize_ and append_ pieces let other
 * writers assemble the same form a part at a time.
 */
#include "serialized/serialize.h"

#include "common/huge_pages.h"

#include <charconv>
#include <string_view>

namespace serialized {
namespace {

template <class Integer>
void append_integer(std::string& out, Integer value) {
  // 24 bytes hold any 64-bit integer: at most 20 digits, or 19 digits and a minus sign.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

// The apostrophes are counted first because the length precedes the bytes: it's becomes
// s:5:"it\'s";.
void append_text(std::string& out, std::string_view text, bool escape_apostrophes) {
  size_t apostrophes = 0;
  if (escape_apostrophes) {
    for (char c : text) apostrophes += c == '\'';
  }
  out += "s:";
  append_integer(out, text.size() + apostrophes);
  out += ":\"";
  if (apostrophes == 0) {
    out += text;
  } else {
    for (char c : text) {
      if (c == '\'') out += '\\';
      out += c;
    }
  }
  out += "\";";
}

void append_integer_value(std::string& out, std::uint64_t value) {
  out += "i:";
  append_integer(out, value);
  out += ';';
}

void append_array_end(std::string& out) { out += '}'; }

namespace {

void append_scalar(std::string& out, const Scalar& value, bool escape_apostrophes) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    append_text(out, *text, escape_apostrophes);
    return;
  }
  out += "i:";
  std::visit(
      [&out](const auto& number) {
        // The string alternative was handled above. The if constexpr keeps append_integer from
        // being instantiated for it.
        if constexpr (!std::is_same_v<std::decay_t<decltype(number)>, std::string>) {
          append_integer(out, number);
        }
      },
      value);
  out += ';';
}

}  // namespace

void append_header(std::string& out, std::size_t count) {
  out += "a:";
  append_integer(out, count);
  out += ":{";
}

std::string serialize(const Array& array, bool escape_apostrophes) {
  std::string out;
  // Typical entries are short: one allocation covers most arrays.
  out.reserve(16 + array.size() * 32);
  common::prefer_huge_pages(out.data(), out.capacity());
  append_header(out, array.size());
  // The header count is the array's size, so the loop must write exactly one key and one value per
  // entry.
  for (const auto& [key, value] : array) {
    append_text(out, key, escape_apostrophes);
    append_scalar(out, value, escape_apostrophes);
  }
  append_array_end(out);
  return out;
}

std::string serialize_header(std::size_t count) {
  std::string out;
  append_header(out, count);
  return out;
}

std::string serialize_text(std::string_view text, bool escape_apostrophes) {
  std::string out;
  append_text(out, text, escape_apostrophes);
  return out;
}

}  // namespace serialized
