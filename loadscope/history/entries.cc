#include "loadscope/history/entries.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>

#include "common/digits.h"
#include "common/huge_pages.h"
#include "loadscope/history/block_output.h"
#include "loadscope/history/days_bound.h"
#include "loadscope/history/simple_pair.h"
#include "loadscope/value_text.h"
#include "serialized/serialize.h"
#include "serialized/unserialize.h"

namespace loadscope {
namespace {

// The number a key stands for, written as serialize writes one (no sign, no
// leading zero, at most 18 digits); 0 for any other key.
std::uint64_t number_of(std::string_view key) {
  return common::parse_digits<std::uint64_t>(
             key, {.most_digits = 18, .leading_zero = common::LeadingZero::kNone})
      .value_or(0);
}

// How many numbers past the count of entries the largest key may be for the
// keys to be placed by number: a few gaps cost a few empty places.
constexpr std::uint64_t kNumberGaps = 64;
// Padding after the last text, so that the first eight bytes of any key can be loaded at once.
constexpr std::size_t kKeyLoad = 8;
// The fewest bytes a pair takes: `i:0;` and `N;`.
constexpr std::size_t kSmallestPair = 6;
// How often the decoding tells how far it has come.
constexpr std::size_t kPassedStep = std::size_t{64} << 10;

}  // namespace

// Takes each pair as it is read, within the budget.
class EntrySink {
 public:
  EntrySink(HistoryEntries& entries, std::size_t budget) : entries_(entries), budget_(budget) {}

  // Room for `count` entries: no more than the budget can hold, each entry
  // holding its slot and a key of one byte at least. Only what is used
  // counts.
  void reserve(std::size_t count) {
    count = std::min(count, budget_ / (sizeof(HistoryEntries::Slot) + 1));
    entries_.slots_.reserve(count);
    common::prefer_huge_pages(entries_.slots_.data(),
                              entries_.slots_.capacity() * sizeof(HistoryEntries::Slot));
  }

  // What a nested value may still hold while it is decoded.
  std::size_t left() const { return budget_ - held_; }

  bool add(std::string_view key, const serialized::SerializedValue& value) {
    if (const auto* own = std::get_if<std::string>(&value.data))
      return append(key, *own, own->size());
    if (std::holds_alternative<serialized::NoValue>(value.data))
      return append(key, {}, HistoryEntries::kNoValue);
    if (const auto* truth = std::get_if<bool>(&value.data))
      return append(key, {}, *truth ? HistoryEntries::kTrue : HistoryEntries::kFalse);
    const std::string text = value_text(value);
    return append(key, text, text.size());
  }

  bool add_simple(const SimplePair& pair) {
    const bool no_value = pair.value_kind == SimplePair::Kind::kNoValue;
    return append(pair.key, pair.value, no_value ? HistoryEntries::kNoValue : pair.value.size());
  }

 private:
  // One entry: its key, the bytes of its value's text and the value size
  // its slot records (value_size is one of the codes for no text). False
  // past the budget.
  bool append(std::string_view key, std::string_view value, std::size_t value_size) {
    const bool long_key = key.size() >= HistoryEntries::kLong;
    const bool long_value =
        value_size < HistoryEntries::kLong ? false : value.size() >= HistoryEntries::kLong;
    const std::size_t bytes = sizeof(HistoryEntries::Slot) + key.size() + value.size() +
                              (long_key ? kLengthPrefix : 0) + (long_value ? kLengthPrefix : 0);
    if (bytes > budget_ - held_) return false;
    held_ += bytes;
    const std::uint64_t offset = entries_.texts_.size();
    if (offset >> HistoryEntries::kOffsetBits != 0) return false;
    entries_.slots_.push_back(
        HistoryEntries::slot(offset, long_key ? HistoryEntries::kLong : key.size(),
                             long_value ? HistoryEntries::kLong : value_size));
    if (long_key) append_length(key.size());
    entries_.texts_ += key;
    if (long_value) append_length(value.size());
    entries_.texts_ += value;
    return true;
  }

  void append_length(std::uint64_t length) {
    char bytes[kLengthPrefix];
    std::memcpy(bytes, &length, kLengthPrefix);
    entries_.texts_.append(bytes, kLengthPrefix);
  }

  static constexpr std::size_t kLengthPrefix = sizeof(std::uint64_t);
  HistoryEntries& entries_;
  std::size_t budget_;
  std::size_t held_ = 0;
};

HistoryEntries::Slot HistoryEntries::slot(std::uint64_t offset, std::size_t key_size,
                                          std::size_t value_size) {
  return offset << (2 * kLengthBits) | std::uint64_t{key_size} << kLengthBits | value_size;
}

namespace {

std::uint64_t length_at(const char* bytes) {
  std::uint64_t length;
  std::memcpy(&length, bytes, sizeof length);
  return length;
}

}  // namespace

std::string_view HistoryEntries::key(Slot s) const {
  const char* at = texts_.data() + offset(s);
  if (key_size(s) != kLong) return {at, key_size(s)};
  return {at + sizeof(std::uint64_t), static_cast<std::size_t>(length_at(at))};
}

std::string_view HistoryEntries::value(Slot s) const {
  const std::string_view k = key(s);
  const char* at = k.data() + k.size();
  switch (value_size(s)) {
    case kNoValue:
      return "<nil>";
    case kTrue:
      return "true";
    case kFalse:
      return "false";
    case kLong:
      return {at + sizeof(std::uint64_t), static_cast<std::size_t>(length_at(at))};
    default:
      return {at, value_size(s)};
  }
}

HistoryEntries HistoryEntries::decode(std::string_view content,
                                      const std::function<void(std::size_t)>& passed) {
  HistoryEntries entries;
  const std::size_t budget = content.size() + kHistoryBudgetSlack;
  if (!entries.read_pairs(content, budget, passed)) return HistoryEntries();
  entries.texts_.append(kKeyLoad, '\0');
  entries.order_keeping_last();
  return entries;
}

bool HistoryEntries::read_pairs(std::string_view content, std::size_t budget,
                                const std::function<void(std::size_t)>& passed) {
  // The outermost array as unserialize reads it: its start, then the pairs
  // (the simple ones read here at once, the rest by the decoder), then `}`.
  const serialized::ArrayStart start = serialized::read_array_start(content);
  if (start.failure) return false;
  std::size_t at = start.end;
  // A count the bytes cannot hold fails at their end anyway: it fails now.
  if (start.count > 0 &&
      static_cast<std::uint64_t>(start.count) > (content.size() - at) / kSmallestPair)
    return false;
  // Texts never take more than the budget: no copy as they grow.
  texts_.reserve(budget + kKeyLoad);
  common::prefer_huge_pages(texts_.data(), texts_.capacity());
  EntrySink sink(*this, budget);
  sink.reserve(start.count > 0 ? static_cast<std::size_t>(start.count) : 0);
  std::int64_t keys_at_their_position = 0;
  std::size_t told = 0;
  for (std::int64_t position = 0; position < start.count; ++position) {
    SimplePair pair;
    if (read_simple_pair(content, &at, &pair)) {
      if (pair.key_kind == SimplePair::Kind::kInteger && pair.key_integer == position)
        ++keys_at_their_position;
      if (!sink.add_simple(pair)) return false;
    } else {
      // One level down, as inside the outermost array; within what is left.
      serialized::DecodeResult key = serialized::unserialize(content.substr(at), {sink.left(), 1});
      if (key.failure) return false;
      at += key.end;
      std::optional<std::string> key_text = serialized::array_key_text(key.value);
      if (!key_text || key_text->size() > sink.left()) return false;
      const auto* integer_key = std::get_if<std::int64_t>(&key.value.data);
      if (integer_key && *integer_key == position) ++keys_at_their_position;
      SimplePair simple_value;
      if (read_simple_value(content, &at, &simple_value)) {
        simple_value.key = *key_text;
        if (!sink.add_simple(simple_value)) return false;
      } else {
        serialized::DecodeResult value =
            serialized::unserialize(content.substr(at), {sink.left() - key_text->size(), 1});
        if (value.failure) return false;
        at += value.end;
        if (!sink.add(*key_text, value.value)) return false;
      }
    }
    if (passed && at - told >= kPassedStep) {
      told = at;
      passed(at);
    }
  }
  // The closing `}`, and a keyed array, not a list.
  return at < content.size() && content[at] == '}' && keys_at_their_position != start.count;
}

void HistoryEntries::order_keeping_last() {
  if (!place_by_number()) sort_keeping_last();
}

bool HistoryEntries::place_by_number() {
  if (slots_.size() >= kNewEntry) return false;
  // Room for every number a placed history can hold, and for the next key;
  // only the pages up to the largest number met are touched.
  const std::size_t most = slots_.size() + kNumberGaps;
  by_number_.reserve(most + 2);
  common::prefer_huge_pages(by_number_.data(), by_number_.capacity() * sizeof(std::uint32_t));
  placed_ = 0;
  // In file order: the last of equal keys stays.
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const std::string_view key_text = key(slots_[i]);
    const std::uint64_t number = number_of(key_text);
    if ((number == 0 && key_text != "0") || number > most) {
      by_number_ = std::vector<std::uint32_t>();
      return false;
    }
    if (number >= by_number_.size()) {
      // Grown by doubling within the room reserved: a few resizes, however
      // the numbers come; the numbers past the largest stay unplaced.
      const std::size_t wanted =
          std::max(static_cast<std::size_t>(number) + 1, 2 * by_number_.size());
      by_number_.resize(std::min(wanted, by_number_.capacity()), kNotPlaced);
    }
    std::uint32_t& place = by_number_[static_cast<std::size_t>(number)];
    placed_ += place == kNotPlaced;
    place = static_cast<std::uint32_t>(i);
  }
  return true;
}

template <typename Visit>
void HistoryEntries::for_each_placed(Visit visit) const {
  auto visit_number = [&](std::uint64_t number) {
    std::uint32_t index = by_number_[static_cast<std::size_t>(number)];
    if (index != kNotPlaced) visit(index);
  };
  visit_number(0);  // "0" before "1"
  for_each_key_in_byte_order(by_number_.size() - 1, visit_number);
}

bool HistoryEntries::contains(std::string_view wanted) const {
  if (by_number_.empty()) {
    auto place = std::lower_bound(slots_.begin(), slots_.end(), wanted,
                                  [this](Slot s, std::string_view k) { return key(s) < k; });
    return place != slots_.end() && key(*place) == wanted;
  }
  std::uint64_t number = number_of(wanted);
  if (number == 0 && wanted != "0") return false;
  return number < by_number_.size() && by_number_[static_cast<std::size_t>(number)] != kNotPlaced;
}

void HistoryEntries::sort_keeping_last() {
  // The first eight bytes of a key as a number that orders as they do, the
  // bytes past its end as zeros; two keys that agree in it differ after
  // their eighth byte, or the shorter is the start of the longer.
  auto head = [this](Slot s) {
    const std::string_view k = key(s);
    std::uint64_t bytes;
    std::memcpy(&bytes, k.data(), sizeof bytes);
    bytes = __builtin_bswap64(bytes);
    const std::size_t size = k.size();
    return size >= 8 ? bytes : size == 0 ? 0 : bytes & (~std::uint64_t{0} << (8 * (8 - size)));
  };
  // The slots of later entries have larger offsets: among equal keys, the
  // last in the file sorts last.
  auto before = [&](Slot a, Slot b) {
    std::uint64_t head_a = head(a), head_b = head(b);
    if (head_a != head_b) return head_a < head_b;
    const std::string_view key_a = key(a), key_b = key(b);
    if (key_a.size() > 8 && key_b.size() > 8) {
      int order = key_a.substr(8).compare(key_b.substr(8));
      if (order != 0) return order < 0;
    } else if (key_a.size() != key_b.size()) {
      return key_a.size() < key_b.size();
    }
    return offset(a) < offset(b);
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

bool HistoryEntries::write_with(const std::string& sample_text,
                                std::optional<std::uint64_t> most_entries,
                                const common::ContentOutput& output) {
  BlockOutput out(output);
  const std::uint64_t new_number = count() + 1;
  const std::string new_key = std::to_string(new_number);
  const bool replaces = contains(new_key);
  const std::size_t entries = count() + (replaces ? 0 : 1);
  if (most_entries && entries > *most_entries)
    return write_trimmed(sample_text, *most_entries, out);
  out.bytes(serialized::serialize_header(entries));
  auto write_new = [&] {
    out.text(new_key);
    out.text(sample_text);
  };
  auto write_old = [&](Slot s) {
    out.text(key(s));
    out.text(value(s));
  };
  if (!by_number_.empty()) {
    // The new entry takes its number's place (within the room reserved).
    if (new_number >= by_number_.size()) {
      by_number_.resize(static_cast<std::size_t>(new_number) + 1, kNotPlaced);
    }
    std::uint32_t& place = by_number_[static_cast<std::size_t>(new_number)];
    const std::uint32_t replaced = place;
    place = kNewEntry;
    for_each_placed([&](std::uint32_t index) {
      if (index == kNewEntry) {
        write_new();
      } else {
        write_old(slots_[index]);
      }
    });
    place = replaced;
  } else {
    bool new_written = false;
    for (Slot s : slots_) {
      if (!new_written) {
        const std::string_view old_key = key(s);
        if (old_key == new_key) {
          write_new();
          new_written = true;
          continue;
        }
        if (new_key < old_key) {
          write_new();
          new_written = true;
        }
      }
      write_old(s);
    }
    if (!new_written) write_new();
  }
  out.bytes("}");
  return out.finish();
}

bool HistoryEntries::write_trimmed(const std::string& sample_text, std::uint64_t most_entries,
                                   BlockOutput& out) {
  const std::string new_key = std::to_string(count() + 1);
  // The old entries, oldest first: keys that stand for no number (no
  // history of the daemon has them) before all others, in byte order, then
  // by number. The entry under the new key gives way to the new sample,
  // which is the newest of all and is always kept.
  std::vector<std::size_t> oldest_first;
  oldest_first.reserve(count());
  if (!by_number_.empty()) {
    for (std::uint32_t index : by_number_) {
      if (index != kNotPlaced && key(slots_[index]) != new_key) oldest_first.push_back(index);
    }
  } else {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (key(slots_[i]) != new_key) oldest_first.push_back(i);
    }
    std::stable_sort(oldest_first.begin(), oldest_first.end(), [&](std::size_t a, std::size_t b) {
      return number_of(key(slots_[a])) < number_of(key(slots_[b]));
    });
  }
  const std::uint64_t kept = entries_kept_when_trimmed(most_entries);
  const std::size_t first_old = oldest_first.size() - static_cast<std::size_t>(kept - 1);
  auto value_of_key = [&](std::uint64_t key_number) {
    if (key_number == kept) return std::string_view(sample_text);
    return value(slots_[oldest_first[first_old + static_cast<std::size_t>(key_number) - 1]]);
  };

  out.bytes(serialized::serialize_header(static_cast<std::size_t>(kept)));
  for_each_key_in_byte_order(kept, [&](std::uint64_t key_number) {
    out.text(std::to_string(key_number));
    out.text(value_of_key(key_number));
  });
  out.bytes("}");
  return out.finish();
}

}  // namespace loadscope
