// A history of any form, decoded for the general way of an update
// (history_edit.h) in little memory: the key and value texts of all entries
// one after the other in one buffer, and eight bytes per entry saying where
// they lie. A history with integer keys as PHP writes it (3x10^6 entries,
// 62 MB) decodes into 57 MB; the update holds the file's bytes and the
// entries while decoding, then the entries and the new file's bytes (the
// file itself is dropped first). Measured peaks of one `loadscope -run`: a
// year's history written by PHP 191 MB (3.1 times the file), 16 MiB of
// `i:0;N;` pairs 58 MB, 18 MB of distinct `i:<k>;N;` pairs (each of six
// bytes or more becoming a 25-byte entry) 91 MB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace loadscope {

class HistoryEntries {
 public:
  // Decodes `content` (any bytes). Holds no entry when the content is no
  // keyed array, or not one that a history could be (history_edit.h: its
  // bounds on key and value texts); each value is held in its text form.
  static HistoryEntries decode(std::string_view content);

  // The file's bytes with key (number of distinct keys + 1) set to
  // `sample_text`: the entries in byte order of their keys, the later of two
  // equal keys kept, as serialize writes them.
  std::string encode_with(const std::string& sample_text);

  // encode_with's history, but when it holds more than `most_entries`
  // entries, only its newest entries_kept_when_trimmed(most_entries) ones
  // (history_bound.h), renumbered from 1 in their order. The order is that
  // of the numbers the keys stand for; keys that stand for no number (no
  // history of the daemon has them) count as older than any, in byte order.
  std::string encode_trimmed_with(const std::string& sample_text, std::uint64_t most_entries);

 private:
  friend class EntrySink;
  // Where one entry's texts lie: offset in texts_, key and value lengths.
  using Slot = std::uint64_t;
  static constexpr int kLengthBits = 13;  // up to 8191 > kLongestHistoryText
  static constexpr int kOffsetBits = 64 - 2 * kLengthBits;
  static Slot slot(std::uint64_t offset, std::size_t key_size, std::size_t value_size);
  std::uint64_t offset(Slot s) const { return s >> (2 * kLengthBits); }
  std::size_t key_size(Slot s) const { return (s >> kLengthBits) & ((1u << kLengthBits) - 1); }
  std::size_t value_size(Slot s) const { return s & ((1u << kLengthBits) - 1); }
  std::string_view key(Slot s) const { return {texts_.data() + offset(s), key_size(s)}; }
  std::string_view value(Slot s) const {
    return {texts_.data() + offset(s) + key_size(s), value_size(s)};
  }
  // Sorts the slots by key and keeps the last of each key.
  void sort_keeping_last();

  std::string texts_;
  std::vector<Slot> slots_;
};

}  // namespace loadscope
