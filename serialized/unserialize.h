#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "serialized/value.h"

namespace serialized {

// Arrays nested deeper than this are refused, as PHP refuses them (its
// default unserialize_max_depth). Nesting is read without recursion.
inline constexpr int kMaxNestingDepth = 4096;
// The largest text or array length accepted (ten times 2 to the 30th).
inline constexpr std::int64_t kMaxLength = 10737418240;

struct DecodeResult {
  SerializedValue value;               // NoValue on failure
  std::optional<std::string> failure;  // what went wrong, when it did
};

// Decodes the first value at the start of `bytes`; whatever follows it is
// ignored. An empty input gives no value and no failure. On failure no partial
// value is returned. Never allocates by a count the input declares, so a
// hostile input cannot make it use more memory than the input's own size
// (times a small factor).
DecodeResult unserialize(std::string_view bytes);

using ValueConverter = std::function<Scalar(SerializedValue&&)>;

// When `bytes` decodes (by the same rules as unserialize) to a keyed array,
// its entries with each value passed through `convert`; nothing for any other
// outcome (a failure, no value, a list or a single value). The array's values
// are converted as they are read, so the whole decoded tree never exists at
// once: this is the fast way to read back a large flat file.
std::optional<Array> unserialize_keyed_array(std::string_view bytes, const ValueConverter& convert);

}  // namespace serialized
