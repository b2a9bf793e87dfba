// The commonest pairs of a history file, read at once from its bytes: the
// key a text or an integer, the value a text that is not empty, an integer
// or no value, each written as serialize writes it. Every other pair is
// left to the decoder (serialized/unserialize.h), which gives such a pair
// the same key and value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace loadscope {

struct SimplePair {
  enum class Kind { kText, kInteger, kNoValue };
  // The key's text; an integer's decimal digits as written, which is the
  // text the decoder makes of it.
  std::string_view key;
  Kind key_kind = Kind::kText;
  std::int64_t key_integer = 0;
  // The value's text (an integer's digits as written); empty for no value.
  std::string_view value;
  Kind value_kind = Kind::kNoValue;
};

// Reads the pair at `*at` in `input` and moves `*at` past it; false, with
// nothing moved, for a pair of any other form.
bool read_simple_pair(std::string_view input, std::size_t* at, SimplePair* pair);

// The same for a value alone (after a key of another form): sets the value
// and its kind.
bool read_simple_value(std::string_view input, std::size_t* at, SimplePair* pair);

}  // namespace loadscope
