#include "loadscope/history/edit.h"

#include "loadscope/history/entries.h"
#include "serialized/serialize.h"

namespace loadscope {
std::string next_history_key(std::uint64_t count) { return std::to_string(count + 1); }

std::string updated_history(std::string_view content, const std::string& sample_text,
                            std::optional<std::uint64_t> most_entries) {
  return HistoryEntries::decode(content).encode_with(sample_text, most_entries);
}

std::optional<HistoryEdit> plan_history_edit(ByteSource& old_content,
                                             const std::string& sample_text) {
  std::optional<TextArrayLayout> layout = scan_text_array(old_content, next_history_key);
  if (!layout) return std::nullopt;
  return history_edit_of(*layout, sample_text);
}

HistoryEdit history_edit_of(const TextArrayLayout& layout, const std::string& sample_text) {
  HistoryEdit edit;
  edit.kept_begin = layout.entries_begin;
  edit.rest_end = layout.entries_end + 1;  // with the `}`
  edit.change = serialized::serialize_text(sample_text, false);
  if (layout.key_found) {
    edit.header = serialized::serialize_header(layout.count);
    edit.kept_end = layout.value_begin;
    edit.rest_begin = layout.value_end;
  } else {
    edit.header = serialized::serialize_header(layout.count + 1);
    edit.change = serialized::serialize_text(next_history_key(layout.count), false) + edit.change;
    edit.kept_end = edit.rest_begin = layout.insert_at;
  }
  return edit;
}

std::string apply_history_edit(const HistoryEdit& edit, std::string_view old_content) {
  auto range = [&](std::uint64_t begin, std::uint64_t end) {
    return old_content.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
  };
  std::string bytes = edit.header;
  bytes += range(edit.kept_begin, edit.kept_end);
  bytes += edit.change;
  bytes += range(edit.rest_begin, edit.rest_end);
  return bytes;
}

}  // namespace loadscope
