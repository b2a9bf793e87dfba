// unserialize on any bytes: no crash, no leak, no undefined behaviour, and
// these properties:
//  - a failure comes with no value;
//  - a keyed array of texts and integers written back by serialize decodes
//    to the same array;
//  - the history update's plain way writes the keyed array unserialize
//    gives (each value in its text form), with the new key, as serialize
//    writes it (inputs this small are always within its budget);
//  - the history update's own-form shortcut agrees with the plain way:
//    wherever the blocks of the input end, it either refuses the input or
//    gives the plain way's bytes, and it takes what the plain way writes
//    wherever the keys and values are within the lengths it scans.
#include <cstddef>
#include <cstdint>

#include "fuzz/check.h"
#include "loadscope/value_text.h"
#include "serialized/serialize.h"
#include "serialized/unserialize.h"
#include "tests/support/history_in_memory.h"

namespace {

using serialized::Array;
using serialized::KeyedArray;
using serialized::SerializedValue;

// The keyed array with each value in its text form.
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
  fuzz::check(reread != nullptr && *reread == keyed,
              "serialize then unserialize changes the array");
}

// The fast way's bytes for `content` read in blocks of `block` bytes, or
// nothing when it refuses the content.
std::optional<std::string> fast_history_update(std::string_view content, std::size_t block) {
  return test_support::own_form_history(content, "25.0", block);
}

// What the plain way must write for `bytes`: the keyed array unserialize
// gives, each value in its text form, with key (entries + 1) set; a history
// of that key alone for anything else.
std::string modelled_history_update(std::string_view bytes) {
  serialized::DecodeResult decoded = serialized::unserialize(bytes);
  const auto* keyed = std::get_if<KeyedArray>(&decoded.value.data);
  Array history = keyed != nullptr ? as_texts(*keyed) : Array();
  history.insert_or_assign(std::to_string(history.size() + 1), std::string("25.0"));
  return serialized::serialize(history, false);
}

// Whether the scan of the own-form shortcut reads every entry of the history
// `written` (own_form_scan.h): keys and values within its lengths.
bool within_scan_lengths(std::string_view written) {
  serialized::DecodeResult decoded = serialized::unserialize(written);
  const auto* keyed = std::get_if<KeyedArray>(&decoded.value.data);
  if (keyed == nullptr) return false;
  for (const auto& [key, value] : *keyed) {
    const auto* text = std::get_if<std::string>(&value.data);
    if (key.size() > loadscope::kLongestScannedKey || text == nullptr ||
        text->size() > loadscope::kLongestScannedValue) {
      return false;
    }
  }
  return true;
}

void check_history_update(std::string_view bytes) {
  const std::string general = test_support::updated_history(bytes, "25.0");
  fuzz::check(general == modelled_history_update(bytes),
              "the plain history update differs from the decoded array plus the new key");
  std::optional<std::string> fast = fast_history_update(bytes, 1 << 16);
  fuzz::check(!fast || *fast == general,
              "the fast history update gives other bytes than the general one");
  fuzz::check(fast_history_update(bytes, 1 + bytes.size() % 7) == fast,
              "the fast history update depends on where the blocks end");
  std::optional<std::string> next = fast_history_update(general, 1 << 16);
  fuzz::check(next.has_value() || !within_scan_lengths(general),
              "the fast history update refuses a written history");
  fuzz::check(!next || *next == test_support::updated_history(general, "25.0"),
              "the fast history update gives other bytes than the general one on a written "
              "history");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz::as_text(data, size);
  check_history_update(bytes);
  serialized::DecodeResult result = serialized::unserialize(bytes);
  if (result.failure) {
    fuzz::check(std::holds_alternative<serialized::NoValue>(result.value.data),
                "a failure with a value");
    fuzz::check(!result.failure->empty(), "a failure without a text");
  }

  const auto* keyed = std::get_if<KeyedArray>(&result.value.data);
  if (keyed == nullptr) return 0;
  check_round_trip(*keyed);
  return 0;
}
