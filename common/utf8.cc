/*
 * Decodes the first UTF-8 character of a byte view and encodes a code point back to bytes. The
 * lead byte gives the sequence length and its payload bits, each continuation byte adds six more
 * bits, and the result is then checked for overlong forms, range and surrogates. Every rejection
 * consumes exactly one byte, so a caller stepping by length resynchronises at the next byte.
 */
#include "common/utf8.h"

namespace common {
namespace {

// Continuation bytes have the top bits 10.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

DecodedChar decode_utf8(std::string_view bytes) {
  // Length 0 here, so a loop that advances by length must stop on empty input itself.
  if (bytes.empty()) return {kReplacementCharacter, 0, false};
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  const DecodedChar invalid{kReplacementCharacter, 1, false};
  if (lead < 0x80) return {lead, 1, true};

  size_t length;
  char32_t code_point;
  char32_t minimum;
  // A minimum below which the same value fits in fewer bytes marks an overlong form.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    // A lone continuation byte or a lead of 0xF8 and up.
    return invalid;
  }
  if (bytes.size() < length) return invalid;
  for (size_t i = 1; i < length; ++i) {
    if (!is_continuation(byte(i))) return invalid;
    // For C3 A9: (0x03 << 6) | 0x29 = 0xE9.
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  // C0 80 decodes to 0, below the minimum 0x80 for two bytes, so it is rejected.
  if (code_point < minimum || code_point > 0x10FFFF) return invalid;
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return invalid;
  return {code_point, length, true};
}

// The branch is chosen by the smallest encoding that holds the value; surrogates and values past
// 0x10FFFF are not checked.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace common
