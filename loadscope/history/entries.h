// A history of any form, decoded for the plain way of an update
// (update.cc) in little memory: the key and value texts of all entries one
// after the other in one buffer, and eight bytes per entry saying where
// they lie (no value, true and false take no text).
//
// One budget bounds what a file of F real bytes can cost: the entries, and
// any nested array while it is decoded and turned into its text, may hold
// at most F + kHistoryBudgetSlack bytes, counted before they are made. A
// file that would need more counts as undecodable (an empty history). An
// honest history needs less than F: an entry with a text value, in the
// daemon's form or with PHP's integer keys, holds its key and value texts
// and an eight-byte slot, less than its encoding. So at the peak an update holds the bytes not yet
// decoded (the file is read into a buffer that gives its pages back behind
// the decoder, read_once_buffer.h) and the entries, together at most
// 2 F + kHistoryBudgetSlack; ordering by number then adds four bytes per
// entry once the file's buffer is gone, and the new file is written out a
// block at a time as it is encoded, at most a small multiple of the entries'
// bytes. Time is linear in F but for sorting keys of other forms.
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

// What every file may hold besides its own size: small files of any form
// PHP writes decode whatever their keys and values.
inline constexpr std::size_t kHistoryBudgetSlack = std::size_t{4} << 20;

class HistoryEntries {
 public:
  // Decodes `content` (any bytes) as unserialize would. Holds no entry when
  // the content is no keyed array, or one whose decoding would pass the
  // budget of its size; each value is held in its text form.
  // `passed`, when given, is told now and then the offset before which the
  // content will not be read again.
  static HistoryEntries decode(std::string_view content,
                               const std::function<void(std::size_t)>& passed = {});

  // The new file, handed to `output` a block at a time; false when `output`
  // refused one. It holds the entries with key (number of distinct keys + 1)
  // set to `sample_text`, in byte order of their keys, the later of two equal
  // keys kept, as serialize writes them. With `most_entries`, a history that
  // would hold more keeps only its newest entries_kept_when_trimmed(
  // most_entries) entries (days_bound.h), renumbered from 1 in their
  // order, the new sample always the last: the order of the numbers the keys
  // stand for, where keys that stand for no number (no history of the daemon
  // has them) count as older than any, in byte order.
  bool write_with(const std::string& sample_text, std::optional<std::uint64_t> most_entries,
                  const common::ContentOutput& output);

 private:
  friend class EntrySink;
  // Reads the pairs of `content` into the entries, within `budget` bytes;
  // false for anything but a keyed array within it.
  bool read_pairs(std::string_view content, std::size_t budget,
                  const std::function<void(std::size_t)>& passed);
  // Where one entry's texts lie: offset in texts_, key and value lengths.
  using Slot = std::uint64_t;
  static constexpr int kLengthBits = 13;
  static constexpr int kOffsetBits = 64 - 2 * kLengthBits;
  static Slot slot(std::uint64_t offset, std::size_t key_size, std::size_t value_size);
  std::uint64_t offset(Slot s) const { return s >> (2 * kLengthBits); }
  std::size_t key_size(Slot s) const { return (s >> kLengthBits) & ((1u << kLengthBits) - 1); }
  std::size_t value_size(Slot s) const { return s & ((1u << kLengthBits) - 1); }
  // Sizes past any short text's stand for the values that take no text, and
  // for long texts, whose size stands in the eight bytes before them.
  static constexpr std::size_t kNoValue = (1u << kLengthBits) - 1;
  static constexpr std::size_t kTrue = kNoValue - 1;
  static constexpr std::size_t kFalse = kNoValue - 2;
  static constexpr std::size_t kLong = kNoValue - 3;
  std::string_view key(Slot s) const;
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
