#pragma once

#include <cstddef>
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

// Bounds a reader of untrusted bytes puts on one decoding.
struct DecodeBounds {
  // The most bytes the decoded value may hold: its texts, keys and array
  // slots, counted before they are allocated. A decoding that would hold
  // more fails.
  std::size_t most_held = SIZE_MAX;
  // How many arrays enclose the bytes decoded: they count toward
  // kMaxNestingDepth.
  int enclosing_arrays = 0;
};

struct DecodeResult {
  SerializedValue value;               // NoValue on failure
  std::optional<std::string> failure;  // what went wrong, when it did
  std::size_t end = 0;                 // where the value read ends (what follows it is not read)
  std::size_t held = 0;                // the bytes counted against DecodeBounds::most_held
};

// Decodes the first value at the start of `bytes`; whatever follows it is
// ignored. An empty input gives no value and no failure. On failure no partial
// value is returned. Never allocates by a count the input declares, so a
// hostile input cannot make it use more memory than the input's own size
// (times a small factor), nor more than `bounds` allow.
DecodeResult unserialize(std::string_view bytes, const DecodeBounds& bounds = {});

// The text key that a decoded array key stands for: a text unchanged, an
// integer its decimal digits, a double its shortest decimal text in plain
// notation; nothing for any other kind (which fails the array).
std::optional<std::string> array_key_text(const SerializedValue& key);

// The start of an array, `a:<count>:{`, read as unserialize reads it: the
// count the input declares and where its first pair begins; a failure when
// the bytes start otherwise.
struct ArrayStart {
  std::int64_t count = 0;
  std::size_t end = 0;
  std::optional<std::string> failure;
};
ArrayStart read_array_start(std::string_view bytes);

}  // namespace serialized
