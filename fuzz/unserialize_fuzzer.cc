// unserialize and unserialize_keyed_array on any bytes: no crash, no leak, no
// undefined behaviour, and these properties:
//  - a failure comes with no value;
//  - the keyed-array reader agrees with unserialize on every input;
//  - a keyed array of texts and integers written back by serialize decodes
//    to the same array.
#include <cstddef>
#include <cstdint>

#include "fuzz/check.h"
#include "loadscope/value_text.h"
#include "serialized/serialize.h"
#include "serialized/unserialize.h"

namespace {

using serialized::Array;
using serialized::KeyedArray;
using serialized::SerializedValue;

// The keyed array as the keyed-array reader gives it with `value_text` as
// its converter.
Array as_texts(const KeyedArray& keyed) {
  std::vector<Array::Entry> entries;
  for (const auto& [key, value] : keyed) entries.emplace_back(key, loadscope::value_text(value));
  return Array::from_entries(std::move(entries));
}

// The same array in the encoder's kinds, or nothing when a value is of a
// kind the encoder does not take.
std::optional<Array> as_scalars(const KeyedArray& keyed) {
  std::vector<Array::Entry> entries;
  for (const auto& [key, value] : keyed) {
    if (const auto* text = std::get_if<std::string>(&value.data)) {
      entries.emplace_back(key, *text);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value.data)) {
      entries.emplace_back(key, *integer);
    } else {
      return std::nullopt;
    }
  }
  return Array::from_entries(std::move(entries));
}

void check_round_trip(const KeyedArray& keyed) {
  // An empty array is written as a:0:{}, which reads back as a list.
  if (keyed.empty()) return;
  std::optional<Array> scalars = as_scalars(keyed);
  if (!scalars) return;
  serialized::DecodeResult again = serialized::unserialize(serialized::serialize(*scalars, false));
  fuzz::check(!again.failure, "serialize gives bytes that unserialize refuses");
  const auto* reread = std::get_if<KeyedArray>(&again.value.data);
  fuzz::check(reread != nullptr && *reread == keyed, "serialize then unserialize changes the array");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz::as_text(data, size);
  serialized::DecodeResult result = serialized::unserialize(bytes);
  if (result.failure) {
    fuzz::check(std::holds_alternative<serialized::NoValue>(result.value.data), "a failure with a value");
    fuzz::check(!result.failure->empty(), "a failure without a text");
  }

  std::optional<Array> flat = serialized::unserialize_keyed_array(
      bytes, [](SerializedValue&& value) -> serialized::Scalar { return loadscope::value_text(value); });
  const auto* keyed = std::get_if<KeyedArray>(&result.value.data);
  fuzz::check(flat.has_value() == (keyed != nullptr), "the two readers disagree on a keyed array");
  if (keyed == nullptr) return 0;
  fuzz::check(*flat == as_texts(*keyed), "the two readers disagree on the entries");
  check_round_trip(*keyed);
  return 0;
}
