/*
 * Adds one entry, keyed one past the entry count, to a serialized history, either by decoding and
 * re-serializing the whole array or by scanning the old bytes and splicing a new header and entry
 * around the ranges kept. A HistoryEdit holds only offsets, so apply_history_edit needs the same
 * content the plan was made from.
 */
#include "loadscope/history_edit.h"

#include "loadscope/value_text.h"
#include "serialized/serialize.h"
#include "serialized/unserialize.h"

namespace loadscope {
namespace {

// Each decoded value becomes its text form; a text longer than kLongestHistoryText yields nothing.
std::optional<serialized::Scalar> as_text(serialized::SerializedValue&& value) {
  std::string text;
  if (auto* own = std::get_if<std::string>(&value.data)) {
    text = std::move(*own);
  } else {
    text = value_text(value);
  }
  if (text.size() > kLongestHistoryText) return std::nullopt;
  return text;
}

// For 9 entries the new key is "10".
std::string next_key(std::uint64_t entries) { return std::to_string(entries + 1); }

}  // namespace

std::string updated_history(std::string_view content, const std::string& sample_text) {
  // Content that does not decode starts an empty history, which the new entry then fills.
  serialized::Array history = serialized::unserialize_keyed_array(
                                  content, as_text, {kLongestHistoryText, kHistoryKeyGrowth})
                                  .value_or(serialized::Array{});
  // With keys 1, 2 and 4, the new key "4" replaces that entry's value and the count stays 3.
  history.insert_or_assign(next_key(history.size()), sample_text);
  return serialized::serialize(history, false);
}

std::optional<HistoryEdit> plan_history_edit(serialized::ByteSource& old_content,
                                             const std::string& sample_text) {
  std::optional<serialized::TextArrayLayout> layout =
      serialized::scan_text_array(old_content, next_key);
  if (!layout) return std::nullopt;
  HistoryEdit edit;
  edit.kept_begin = layout->entries_begin;
  edit.rest_end = layout->entries_end + 1;  // with the `}`
  edit.change = serialized::serialize_text(sample_text, false);
  // When the key exists, only its value bytes are swapped and the count stays; otherwise the key
  // and value go in at insert_at and the header counts one more.
  if (layout->key_found) {
    edit.header = serialized::serialize_header(layout->count);
    edit.kept_end = layout->value_begin;
    edit.rest_begin = layout->value_end;
  } else {
    edit.header = serialized::serialize_header(layout->count + 1);
    edit.change = serialized::serialize_text(next_key(layout->count), false) + edit.change;
    edit.kept_end = edit.rest_begin = layout->insert_at;
  }
  return edit;
}

std::string apply_history_edit(const HistoryEdit& edit, std::string_view old_content) {
  auto range = [&](std::uint64_t begin, std::uint64_t end) {
    return old_content.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
  };
  // The new header takes the place of every byte before kept_begin.
  std::string bytes = edit.header;
  bytes += range(edit.kept_begin, edit.kept_end);
  bytes += edit.change;
  bytes += range(edit.rest_begin, edit.rest_end);
  return bytes;
}

}  // namespace loadscope
