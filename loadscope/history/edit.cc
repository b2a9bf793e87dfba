#include "loadscope/history/edit.h"

#include "serialized/serialize.h"

namespace loadscope {
std::string next_history_key(std::uint64_t count) { return std::to_string(count + 1); }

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

}  // namespace loadscope
