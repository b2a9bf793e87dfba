#include "loadscope/history_entries.h"

#include <algorithm>
#include <utility>

#include "loadscope/history_bound.h"
#include "loadscope/history_edit.h"
#include "loadscope/value_text.h"
#include "serialized/serialize.h"
#include "serialized/unserialize.h"

namespace loadscope {
namespace {

// The number a key stands for, written as serialize writes one (no sign, no
// leading zero, at most 18 digits); 0 for any other key.
std::uint64_t number_of(std::string_view key) {
  if (key.empty() || key.size() > 18 || key[0] < '1' || key[0] > '9') return 0;
  std::uint64_t number = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

// The keys 1..count in byte order ("1", "10", "100", ..., "11", ..., "2"),
// each handed to `visit`.
template <typename Visit>
void for_each_key_in_byte_order(std::uint64_t count, Visit visit) {
  std::uint64_t key = 1;
  while (count > 0) {
    visit(key);
    if (key <= count / 10) {
      key *= 10;
      continue;
    }
    while (key % 10 == 9 || key + 1 > count) {
      key /= 10;
      if (key == 0) return;
    }
    ++key;
  }
}

}  // namespace

// Takes each pair as the decoder reads it.
class EntrySink : public serialized::PairSink {
 public:
  explicit EntrySink(HistoryEntries& entries) : entries_(entries) {}

  void reserve(std::size_t count) override {
    // A slot per pair the bytes can hold at most: never more than 4/3 of the
    // file's own size (a pair takes at least six bytes, a slot eight).
    entries_.slots_.reserve(count);
  }

  bool add(std::string key, serialized::SerializedValue value) override {
    std::string text;
    if (auto* own = std::get_if<std::string>(&value.data)) {
      text = std::move(*own);
    } else {
      text = value_text(value);
    }
    if (key.size() > kLongestHistoryText || text.size() > kLongestHistoryText) return false;
    const std::uint64_t offset = entries_.texts_.size();
    if (offset >> HistoryEntries::kOffsetBits != 0) return false;
    entries_.slots_.push_back(HistoryEntries::slot(offset, key.size(), text.size()));
    entries_.texts_ += key;
    entries_.texts_ += text;
    return true;
  }

 private:
  HistoryEntries& entries_;
};

HistoryEntries::Slot HistoryEntries::slot(std::uint64_t offset, std::size_t key_size,
                                          std::size_t value_size) {
  return offset << (2 * kLengthBits) | std::uint64_t{key_size} << kLengthBits | value_size;
}

HistoryEntries HistoryEntries::decode(std::string_view content) {
  HistoryEntries entries;
  // The texts of a file's entries are hardly ever longer than the file.
  entries.texts_.reserve(content.size());
  EntrySink sink(entries);
  if (!serialized::unserialize_keyed_pairs(content, sink,
                                           {kLongestHistoryText, kHistoryKeyGrowth})) {
    return HistoryEntries();
  }
  entries.sort_keeping_last();
  return entries;
}

void HistoryEntries::sort_keeping_last() {
  // The slots of later entries have larger offsets: among equal keys, the
  // last in the file sorts last.
  auto before = [this](Slot a, Slot b) {
    int order = key(a).compare(key(b));
    return order != 0 ? order < 0 : offset(a) < offset(b);
  };
  if (std::is_sorted(slots_.begin(), slots_.end(), before)) {
    // Written in key order, as every history of loadscope's own form is.
  } else {
    std::sort(slots_.begin(), slots_.end(), before);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (i + 1 < slots_.size() && key(slots_[i + 1]) == key(slots_[i])) continue;
    slots_[kept++] = slots_[i];
  }
  slots_.resize(kept);
}

std::string HistoryEntries::encode_with(const std::string& sample_text) {
  const std::string new_key = std::to_string(slots_.size() + 1);
  auto place = std::lower_bound(slots_.begin(), slots_.end(), new_key,
                                [this](Slot s, const std::string& k) { return key(s) < k; });
  const bool replaces = place != slots_.end() && key(*place) == new_key;
  const std::size_t at = static_cast<std::size_t>(place - slots_.begin());
  const std::string new_entry =
      serialized::serialize_text(new_key, false) + serialized::serialize_text(sample_text, false);

  auto text_size = [](std::size_t size) {
    return 2 + std::to_string(size).size() + 2 + size + 2;  // s: n :" bytes ";
  };
  std::size_t total = new_entry.size() + 1;
  for (Slot s : slots_) total += text_size(key_size(s)) + text_size(value_size(s));
  std::string bytes;
  bytes.reserve(total + 32);
  bytes = serialized::serialize_header(slots_.size() + (replaces ? 0 : 1));
  auto append_text = [&bytes](std::string_view text) {
    bytes += "s:";
    bytes += std::to_string(text.size());
    bytes += ":\"";
    bytes += text;
    bytes += "\";";
  };
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (i == at) {
      bytes += new_entry;
      if (replaces) continue;
    }
    append_text(key(slots_[i]));
    append_text(value(slots_[i]));
  }
  if (at == slots_.size()) bytes += new_entry;
  bytes += '}';
  return bytes;
}

std::string HistoryEntries::encode_trimmed_with(const std::string& sample_text,
                                                std::uint64_t most_entries) {
  const std::string new_key = std::to_string(slots_.size() + 1);
  auto place = std::lower_bound(slots_.begin(), slots_.end(), new_key,
                                [this](Slot s, const std::string& k) { return key(s) < k; });
  const bool replaces = place != slots_.end() && key(*place) == new_key;
  if (slots_.size() + (replaces ? 0 : 1) <= most_entries) return encode_with(sample_text);

  // (the number of its key, its slot) for every entry, the new one as the
  // slot past the last; sorted, oldest first. Slots are in byte order of
  // their keys, which orders the keys that stand for no number.
  const std::size_t new_entry = slots_.size();
  std::vector<std::pair<std::uint64_t, std::size_t>> ages;
  ages.reserve(slots_.size() + 1);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (key(slots_[i]) != new_key) ages.emplace_back(number_of(key(slots_[i])), i);
  }
  ages.emplace_back(slots_.size() + 1, new_entry);
  std::sort(ages.begin(), ages.end());
  const std::uint64_t kept = entries_kept_when_trimmed(most_entries);
  const std::size_t first = ages.size() - static_cast<std::size_t>(kept);
  auto value_of_key = [&](std::uint64_t key_number) {
    std::size_t slot = ages[first + static_cast<std::size_t>(key_number) - 1].second;
    return slot == new_entry ? std::string_view(sample_text) : value(slots_[slot]);
  };

  std::string bytes = serialized::serialize_header(static_cast<std::size_t>(kept));
  for_each_key_in_byte_order(kept, [&](std::uint64_t key_number) {
    bytes += serialized::serialize_text(std::to_string(key_number), false);
    bytes += serialized::serialize_text(value_of_key(key_number), false);
  });
  bytes += '}';
  return bytes;
}

}  // namespace loadscope
