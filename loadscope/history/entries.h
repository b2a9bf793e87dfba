// A history of any form, decoded for the general way of an update
// (history_edit.h) in little memory: the key and value texts of all entries
// one after the other in one buffer, and eight bytes per entry saying where
// they lie (no value, true and false take no text). A history with integer
// keys as PHP writes it (3x10^6 entries, 62 MB) decodes into 59 MB.
//
// What an update holds at its peak, for a file of F bytes: the file's bytes
// are read into a buffer that gives back its pages behind the decoder
// (loadscope/history/read_once_buffer.h), so the bytes not yet decoded and the entries
// decoded so far never take much more than the larger of F and the entries;
// the entries are at most 1.75 F (a pair takes six bytes or more, and no key
// text is longer than its encoding: history_edit.h); putting them in order
// takes four more bytes per entry where the keys are numbers (place_by_number),
// none where they are sorted; the new file is written out as it is encoded,
// a block at a time, never held whole. So at most twice the file plus a few
// MiB; loadscope(8) gives measured figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"

namespace loadscope {

class HistoryEntries {
 public:
  // Decodes `content` (any bytes). Holds no entry when the content is no
  // keyed array, or not one that a history could be (history_edit.h: its
  // bounds on key and value texts); each value is held in its text form.
  // `passed`, when given, is told now and then the offset before which the
  // content will not be read again.
  static HistoryEntries decode(std::string_view content,
                               const std::function<void(std::size_t)>& passed = {});

  // The new file, handed to `output` a block at a time; false when `output`
  // refused one. It holds the entries with key (number of distinct keys + 1)
  // set to `sample_text`, in byte order of their keys, the later of two equal
  // keys kept, as serialize writes them. With `most_entries`, a history that
  // would hold more keeps only its newest entries_kept_when_trimmed(
  // most_entries) entries (history_bound.h), renumbered from 1 in their
  // order, the new sample always the last: the order of the numbers the keys
  // stand for, where keys that stand for no number (no history of the daemon
  // has them) count as older than any, in byte order.
  bool write_with(const std::string& sample_text, std::optional<std::uint64_t> most_entries,
                  const common::ContentOutput& output);

  // write_with's bytes without a bound, as one text.
  std::string encode_with(const std::string& sample_text);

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
  // Value sizes past any text's stand for the values that take no text.
  static constexpr std::size_t kNoValue = (1u << kLengthBits) - 1;
  static constexpr std::size_t kTrue = kNoValue - 1;
  static constexpr std::size_t kFalse = kNoValue - 2;
  std::string_view value(Slot s) const;
  // Puts the entries in key order, the last of each key kept: by number
  // (place_by_number), else by sorting the slots.
  void order_keeping_last();
  // Where every key is a number and the numbers leave few gaps (a history
  // written by PHP, keys 1..n): fills by_number_, leaving the slots in file
  // order. False, with nothing changed, for any other keys.
  bool place_by_number();
  // Sorts the slots by key and keeps the last of each key.
  void sort_keeping_last();
  // The distinct keys.
  std::size_t count() const { return by_number_.empty() ? slots_.size() : placed_; }
  // Hands the index in slots_ of each placed number to `visit`, in byte
  // order of the numbers' texts.
  template <typename Visit>
  void for_each_placed(Visit visit) const;
  bool contains(std::string_view key) const;
  // write_with's trimmed history, from sorted slots.
  bool write_trimmed(const std::string& sample_text, std::uint64_t most_entries,
                     class BlockOutput& out);

  std::string texts_;
  // In key order, one per key; or, while by_number_ is filled, in file order.
  std::vector<Slot> slots_;
  // When filled: at each number, the index in slots_ of the last entry whose
  // key is that number, or kNotPlaced. Four bytes per number, where sorting
  // the slots would take eight more per entry for a moment.
  static constexpr std::uint32_t kNotPlaced = ~std::uint32_t{0};
  static constexpr std::uint32_t kNewEntry = kNotPlaced - 1;  // while writing
  std::vector<std::uint32_t> by_number_;
  std::size_t placed_ = 0;  // numbers that have an entry
};

}  // namespace loadscope
