#include "loadscope/history/entries.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>

#include "common/huge_pages.h"
#include "loadscope/history/days_bound.h"
#include "loadscope/history/edit.h"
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

// How many numbers past the count of entries the largest key may be for the
// keys to be placed by number: a few gaps cost a few empty places.
constexpr std::uint64_t kNumberGaps = 64;
// Padding after the last text, so that the first eight bytes of any key can be loaded at once.
constexpr std::size_t kKeyLoad = 8;
// The blocks in which a new file is handed on.
constexpr std::size_t kOutputBlock = std::size_t{256} << 10;

}  // namespace

// Collects a new file's bytes and hands them on a block at a time.
class BlockOutput {
 public:
  explicit BlockOutput(const common::ContentOutput& output)
      : output_(output), buffer_(new char[kCapacity]) {}
  void bytes(std::string_view bytes) {
    if (bytes.size() > kCapacity - used_) flush();
    if (bytes.size() > kCapacity) {
      ok_ = ok_ && output_(bytes);
      return;
    }
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  // One text as serialize writes it: s:<length>:"<text>";
  void text(std::string_view text) {
    if (text.size() + kTextFrame > kCapacity - used_) flush();
    if (text.size() + kTextFrame > kCapacity) {
      bytes("s:" + std::to_string(text.size()) + ":\"");
      bytes(text);
      bytes("\";");
      return;
    }
    char* at = buffer_.get() + used_;
    *at++ = 's';
    *at++ = ':';
    at = std::to_chars(at, at + 24, text.size()).ptr;
    *at++ = ':';
    *at++ = '"';
    std::memcpy(at, text.data(), text.size());
    at += text.size();
    *at++ = '"';
    *at++ = ';';
    used_ = static_cast<std::size_t>(at - buffer_.get());
  }
  // Hands on what is left; false when any block was refused.
  bool finish() {
    flush();
    return ok_;
  }

 private:
  static constexpr std::size_t kCapacity = kOutputBlock;
  static constexpr std::size_t kTextFrame = 32;  // s: digits :" "; around a text
  void flush() {
    if (ok_ && used_ > 0) ok_ = output_(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }
  const common::ContentOutput& output_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

// Takes each pair as the decoder reads it.
class EntrySink : public serialized::PairSink {
  static_assert(HistoryEntries::kFalse > kLongestHistoryText);

 public:
  EntrySink(HistoryEntries& entries, const std::function<void(std::size_t)>& passed)
      : entries_(entries), passed_(passed) {}

  void reserve(std::size_t count) override {
    // A slot per pair the bytes can hold at most: never more than 4/3 of the
    // file's own size (a pair takes at least six bytes, a slot eight).
    entries_.slots_.reserve(count);
    common::prefer_huge_pages(entries_.slots_.data(),
                              entries_.slots_.capacity() * sizeof(HistoryEntries::Slot));
  }

  bool add(std::string&& key, serialized::SerializedValue&& value) override {
    std::string text;
    std::size_t value_size = 0;
    if (auto* own = std::get_if<std::string>(&value.data)) {
      text = std::move(*own);
      value_size = text.size();
    } else if (std::holds_alternative<serialized::NoValue>(value.data)) {
      value_size = HistoryEntries::kNoValue;
    } else if (auto* truth = std::get_if<bool>(&value.data)) {
      value_size = *truth ? HistoryEntries::kTrue : HistoryEntries::kFalse;
    } else {
      text = value_text(value);
      value_size = text.size();
    }
    return append(key, text, value_size);
  }

  bool add_simple(const serialized::SimplePair& pair) override {
    const bool no_value = pair.value_kind == serialized::SimplePair::Kind::kNoValue;
    return append(pair.key, pair.value, no_value ? HistoryEntries::kNoValue : pair.value.size());
  }

  void passed(std::size_t offset) override {
    if (passed_) passed_(offset);
  }

 private:
  // One entry: its key, the bytes of its value's text and the value size
  // its slot records (value_size is one of the codes for no text).
  bool append(std::string_view key, std::string_view value, std::size_t value_size) {
    if (key.size() > kLongestHistoryText || value.size() > kLongestHistoryText) return false;
    const std::uint64_t offset = entries_.texts_.size();
    if (offset >> HistoryEntries::kOffsetBits != 0) return false;
    entries_.slots_.push_back(HistoryEntries::slot(offset, key.size(), value_size));
    entries_.texts_ += key;
    entries_.texts_ += value;
    return true;
  }

  HistoryEntries& entries_;
  const std::function<void(std::size_t)>& passed_;
};

HistoryEntries::Slot HistoryEntries::slot(std::uint64_t offset, std::size_t key_size,
                                          std::size_t value_size) {
  return offset << (2 * kLengthBits) | std::uint64_t{key_size} << kLengthBits | value_size;
}

std::string_view HistoryEntries::value(Slot s) const {
  switch (value_size(s)) {
    case kNoValue:
      return "<nil>";
    case kTrue:
      return "true";
    case kFalse:
      return "false";
    default:
      return {texts_.data() + offset(s) + key_size(s), value_size(s)};
  }
}

HistoryEntries HistoryEntries::decode(std::string_view content,
                                      const std::function<void(std::size_t)>& passed) {
  HistoryEntries entries;
  // The texts of a file's entries are hardly ever longer than the file.
  entries.texts_.reserve(content.size() + kKeyLoad);
  common::prefer_huge_pages(entries.texts_.data(), entries.texts_.capacity());
  EntrySink sink(entries, passed);
  if (!serialized::unserialize_keyed_pairs(content, sink,
                                           {kLongestHistoryText, kHistoryKeyGrowth})) {
    return HistoryEntries();
  }
  entries.texts_.append(kKeyLoad, '\0');
  entries.order_keeping_last();
  return entries;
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
    std::uint64_t bytes;
    std::memcpy(&bytes, texts_.data() + offset(s), sizeof bytes);
    bytes = __builtin_bswap64(bytes);
    std::size_t size = key_size(s);
    return size >= 8 ? bytes : size == 0 ? 0 : bytes & (~std::uint64_t{0} << (8 * (8 - size)));
  };
  // The slots of later entries have larger offsets: among equal keys, the
  // last in the file sorts last.
  auto before = [&](Slot a, Slot b) {
    std::uint64_t head_a = head(a), head_b = head(b);
    if (head_a != head_b) return head_a < head_b;
    if (key_size(a) > 8 && key_size(b) > 8) {
      int order = key(a).substr(8).compare(key(b).substr(8));
      if (order != 0) return order < 0;
    } else if (key_size(a) != key_size(b)) {
      return key_size(a) < key_size(b);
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

std::string HistoryEntries::encode_with(const std::string& sample_text) {
  std::string bytes;
  write_with(sample_text, std::nullopt, [&](std::string_view block) {
    bytes += block;
    return true;
  });
  return bytes;
}

}  // namespace loadscope
