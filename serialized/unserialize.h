#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serialized/value.h"

namespace serialized {

// Arrays nested deeper than this are refused rather than read recursively.
inline constexpr int kMaxNestingDepth = 256;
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

}  // namespace serialized
