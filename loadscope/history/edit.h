// The edit of the own-form shortcut: how one sample changes the bytes of a
// history file in the form the update writes, which gives the plain way's
// bytes wherever the shortcut takes a file (update.cc).
#pragma once

#include <cstdint>
#include <string>

#include "loadscope/history/own_form_scan.h"

namespace loadscope {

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

// How to build the new file from the layout of the old one that a scan
// found (loadscope/history/own_form_scan.h says which form it takes).
HistoryEdit history_edit_of(const TextArrayLayout& layout, const std::string& sample_text);

}  // namespace loadscope
