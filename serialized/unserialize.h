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

// Converts one value of a flat array as it is read; nothing refuses the
// whole array (unserialize_keyed_array then gives nothing).
using ValueConverter = std::function<std::optional<Scalar>(SerializedValue&&)>;

// Bounds a reader of untrusted files puts on the keys of every array,
// nested ones included. A key past them fails the decoding.
struct KeyLimits {
  // The longest key text.
  std::size_t longest = SIZE_MAX;
  // How many bytes longer than its own encoding a key's text may be: a
  // double key is written out in plain decimal, so `d:1e308;` (8 bytes)
  // would become a key of 309 digits. Judged before the text is made.
  std::size_t growth = SIZE_MAX;
};

// A pair of the commonest kinds as the decoder found it, before any value
// is made of it: the key a text or an integer, the value a text that is not
// empty, an integer or no value. Integers are given as their decimal text
// (as written, which is how their text form reads).
struct SimplePair {
  enum class Kind { kText, kInteger, kNoValue };
  std::string_view key;
  Kind key_kind = Kind::kText;
  std::int64_t key_integer = 0;
  std::string_view value;  // empty for no value
  Kind value_kind = Kind::kNoValue;
  std::int64_t value_integer = 0;
};

// Receives the pairs of a keyed array as they are read.
class PairSink {
 public:
  virtual ~PairSink() = default;
  // Room for about `count` pairs: never more than the bytes left can hold,
  // whatever count the input declares.
  virtual void reserve(std::size_t count) = 0;
  // One pair, in input order (a later pair with the same key replaces the
  // earlier one); false refuses the whole array.
  virtual bool add(std::string&& key, SerializedValue&& value) = 0;
  // The same for a simple pair; by default its key and value are made and
  // handed to add.
  virtual bool add_simple(const SimplePair& pair);
  // After a pair, now and then: the bytes before `offset` will not be read again.
  virtual void passed(std::size_t offset) { (void)offset; }
};

// Reads `bytes` like unserialize_keyed_array, handing each pair to `sink`
// as it is read; false for any outcome but a keyed array within `limits`
// whose every pair `sink` took.
bool unserialize_keyed_pairs(std::string_view bytes, PairSink& sink, const KeyLimits& limits = {});

// When `bytes` decodes (by the same rules as unserialize, within `limits`)
// to a keyed array, its entries with each value passed through `convert`;
// nothing for any other outcome (a failure, no value, a list, a single value,
// a value `convert` refuses, a key past `limits`, or a declared count larger
// than the bytes left could hold). The array's values are converted as they
// are read, so the whole decoded tree never exists at once: this is the fast
// way to read back a large flat file. Memory reserved in advance never
// exceeds what the bytes left can fill.
std::optional<Array> unserialize_keyed_array(std::string_view bytes, const ValueConverter& convert,
                                             const KeyLimits& limits = {});

}  // namespace serialized
