// The values of the serialized array format (PHP's serialize() text form).
//
// What the encoder takes: a keyed array of text keys whose values are texts,
// signed or unsigned 64-bit integers (`Array`).
// What the decoder gives: a `SerializedValue`, a tree owned by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "serialized/sorted_map.h"

namespace serialized {

// The value kinds the encoder writes.
using Scalar = std::variant<std::string, std::int64_t, std::uint64_t>;
using Array = SortedMap<Scalar>;

struct SerializedValue;

// No value: `N`, an empty text, an empty input.
struct NoValue {
  bool operator==(const NoValue&) const = default;
};
using KeyedArray = SortedMap<SerializedValue>;
// A decoded array whose keys were exactly 0, 1, ..., n-1 in that order.
using List = std::vector<SerializedValue>;

struct SerializedValue {
  std::variant<NoValue, bool, std::int64_t, double, std::string, KeyedArray, List> data;

  bool operator==(const SerializedValue& other) const { return data == other.data; }
};

}  // namespace serialized
