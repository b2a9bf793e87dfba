// The two ways one sample changes the bytes of a history file, as pure
// functions of its bytes: the plain way, and the edit of the own-form
// shortcut, which gives the same bytes wherever it takes a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "loadscope/history/own_form_scan.h"

namespace loadscope {

// The plain way: decodes `content` (any bytes), copies the entries of a
// keyed array with each value in its text form (anything else, and a file
// past the budget of its size, entries.h, counts as an empty history), sets
// key (number of entries + 1) to `sample_text` and encodes the result,
// trimmed to `most_entries` as the days bound trims (days_bound.h).
std::string updated_history(std::string_view content, const std::string& sample_text,
                            std::optional<std::uint64_t> most_entries = std::nullopt);

// The fast way's new file: the old file's bytes with a new header and one
// entry inserted at its place in key order, or one value replaced.
struct HistoryEdit {
  std::string header;  // `a:<new number of entries>:{`
  // Old bytes kept before the change, [kept_begin, kept_end).
  std::uint64_t kept_begin = 0;
  std::uint64_t kept_end = 0;
  std::string change;  // the new entry, or the new value of key n + 1
  // Old bytes kept after the change up to the closing `}`, [rest_begin, rest_end).
  std::uint64_t rest_begin = 0;
  std::uint64_t rest_end = 0;
};

// The key an update adds to a history of `count` entries: count + 1.
std::string next_history_key(std::uint64_t count);

// How to build the new file from the layout of the old one that a scan found.
HistoryEdit history_edit_of(const TextArrayLayout& layout, const std::string& sample_text);

// Scans the old file in one pass (see loadscope/history/own_form_scan.h for the
// form it takes) and says how to build the new one; nothing when the file is
// of any other form (or cannot be read), and the plain way must be taken.
std::optional<HistoryEdit> plan_history_edit(ByteSource& old_content,
                                             const std::string& sample_text);

// The new file's bytes: `edit` applied to the whole old content in memory.
std::string apply_history_edit(const HistoryEdit& edit, std::string_view old_content);

}  // namespace loadscope
