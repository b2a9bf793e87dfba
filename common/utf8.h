// UTF-8 decoding with the usual lenient convention: a byte that does not start
// a valid sequence (overlong forms, surrogates and values past U+10FFFF are
// invalid) is one character U+FFFD of length 1. Nothing here allocates.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct DecodedChar {
  char32_t code_point;  // kReplacementCharacter for an invalid byte
  size_t length;        // bytes consumed, 1 to 4 (0 only for empty input)
  bool valid;           // false when the first byte started no valid sequence
};

// Decodes the first character of `bytes`.
DecodedChar decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of `code_point` (assumed a valid scalar value).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace common
