// The two ways a sample changes the bytes of a history file, run on bytes in
// memory with the update's own pieces (loadscope/history/), for the tests and
// the fuzzer that compare them:
//   - the plain way: HistoryEntries::decode, then write_with (entries.h);
//   - the own-form shortcut: scan_text_array (own_form_scan.h), then
//     history_edit_of (edit.h), whose edit is applied here in memory where
//     the update has the kernel move the old file's bytes.
// Header only, so that the fuzzer, which links no test library, takes it too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "loadscope/history/edit.h"
#include "loadscope/history/entries.h"
#include "loadscope/history/own_form_scan.h"

namespace test_support {

// Bytes in memory, handed out at most `block` bytes per read (small blocks
// cut the entries at every place, as a file read in blocks may).
class MemorySource : public loadscope::ByteSource {
 public:
  explicit MemorySource(std::string_view bytes, std::size_t block = 1 << 16)
      : bytes_(bytes), block_(block == 0 ? 1 : block) {}
  long read(char* buffer, std::size_t size) override {
    std::size_t count = std::min({size, block_, bytes_.size()});
    std::memcpy(buffer, bytes_.data(), count);
    bytes_.remove_prefix(count);
    return static_cast<long>(count);
  }

 private:
  std::string_view bytes_;
  std::size_t block_;
};

// The plain way's new file for the old file `content` (any bytes): what the
// update writes when it decodes the file, trimmed to `most_entries` as the
// days bound trims (days_bound.h).
inline std::string updated_history(std::string_view content, const std::string& sample_text,
                                   std::optional<std::uint64_t> most_entries = std::nullopt) {
  std::string bytes;
  loadscope::HistoryEntries::decode(content).write_with(sample_text, most_entries,
                                                        [&](std::string_view block) {
                                                          bytes += block;
                                                          return true;
                                                        });
  return bytes;
}

// The new file's bytes: `edit` applied to the whole old content.
inline std::string apply_history_edit(const loadscope::HistoryEdit& edit,
                                      std::string_view old_content) {
  auto range = [&](std::uint64_t begin, std::uint64_t end) {
    return old_content.substr(static_cast<std::size_t>(begin),
                              static_cast<std::size_t>(end - begin));
  };
  std::string bytes = edit.header;
  bytes += range(edit.kept_begin, edit.kept_end);
  bytes += edit.change;
  bytes += range(edit.rest_begin, edit.rest_end);
  return bytes;
}

// The own-form shortcut's new file for the old file `content`, read in blocks
// of `block` bytes; nothing when the shortcut refuses the content and the
// update takes the plain way.
inline std::optional<std::string> own_form_history(std::string_view content,
                                                   const std::string& sample_text,
                                                   std::size_t block = 1 << 16) {
  MemorySource source(content, block);
  std::optional<loadscope::TextArrayLayout> layout =
      loadscope::scan_text_array(source, loadscope::next_history_key);
  if (!layout) return std::nullopt;
  return apply_history_edit(loadscope::history_edit_of(*layout, sample_text), content);
}

}  // namespace test_support
