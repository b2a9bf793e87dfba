/*
 * Keeps, for a history whose keys are exactly 1..n, each entry's value length in file order,
 * packed two per byte, so the offset where key n + 1 belongs and the file size are computed
 * without reading the file again. EntryRecorder gathers lengths during a scan; from_scan accepts
 * them once the keys are proven to be 1..count; next_edit describes the bytes for a new sample,
 * and take_insertion then updates the layout to match. Key bytes come from counting keys by digit
 * length.
 */
#include "loadscope/history/remembered_layout.h"

#include <algorithm>
#include <new>
#include <utility>

#include "common/digits.h"
#include "serialized/serialize.h"

namespace loadscope {
namespace {

// `s:<length>:"<text>";` for a text of one to nine bytes.
constexpr std::uint64_t kShortTextOverhead = 7;
// Nine digits at most keep a key's `s:<length>:` length to one digit, as kShortTextOverhead
// assumes.
constexpr std::uint64_t kMostKeyDigits = 9;

// Two lengths per byte: an even index in the low four bits, an odd one in the high four.
unsigned length_at(const std::vector<std::uint8_t>& lengths, std::uint64_t index) {
  std::uint8_t byte = lengths[static_cast<std::size_t>(index / 2)];
  return index % 2 == 0 ? byte & 0x0F : byte >> 4;
}

void set_length_at(std::vector<std::uint8_t>& lengths, std::uint64_t index, unsigned length) {
  std::uint8_t& byte = lengths[static_cast<std::size_t>(index / 2)];
  byte = index % 2 == 0 ? static_cast<std::uint8_t>((byte & 0xF0) | length)
                        : static_cast<std::uint8_t>((byte & 0x0F) | (length << 4));
}

// Appends one length; `count` lengths are held before it.
void append_length(std::vector<std::uint8_t>& lengths, std::uint64_t count, unsigned length) {
  if (count % 2 == 0) lengths.push_back(0);
  set_length_at(lengths, count, length);
}

// Inserts `length` at `index` among `count` lengths, moving those after it
// on by one: the halves from there on shift by four bits, a byte at a time.
void insert_length(std::vector<std::uint8_t>& lengths, std::uint64_t count, std::uint64_t index,
                   unsigned length) {
  // Example: lengths 3, 5, 7 are bytes 0x53, 0x07; inserting 9 at index 1 makes byte 1 0x75 and
  // byte 0 0x93, giving 3, 9, 5, 7. An even count first adds a byte for the nibble shifted out.
  if (count % 2 == 0) lengths.push_back(0);
  const std::size_t first = static_cast<std::size_t>(index / 2);
  for (std::size_t j = lengths.size() - 1; j > first; --j)
    lengths[j] = static_cast<std::uint8_t>((lengths[j] << 4) | (lengths[j - 1] >> 4));
  std::uint8_t& byte = lengths[first];
  byte = index % 2 == 0 ? static_cast<std::uint8_t>((byte << 4) | length)
                        : static_cast<std::uint8_t>((byte & 0x0F) | (length << 4));
}

// The key parts of all keys 1..n together.
std::uint64_t key_bytes_of_all(std::uint64_t n) {
  std::uint64_t bytes = 0;
  std::uint64_t low = 1;
  for (std::uint64_t digits = 1; low <= n; ++digits, low *= 10)
    bytes += (std::min(n, low * 10 - 1) - low + 1) * (kShortTextOverhead + digits);
  return bytes;
}

}  // namespace

bool only_root_can_write(const struct stat& status) {
  return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

FileIdentity FileIdentity::of(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, status.st_ctim, status.st_mtim};
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  auto same = [](const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return device == other.device && inode == other.inode && size == other.size &&
         same(change, other.change) && same(modification, other.modification);
}

NextKeyPlace place_of_next_key(std::uint64_t n) {
  const std::string next = std::to_string(n + 1);
  NextKeyPlace place;
  std::uint64_t low = 1;  // the smallest key of `digits` digits
  for (std::uint64_t digits = 1; digits <= next.size() && low <= n; ++digits, low *= 10) {
    const std::uint64_t high = std::min(n, low * 10 - 1);
    // Keys of this length sort before the next key when they are below its
    // first `digits` digits, or equal to them and so a beginning of it.
    std::uint64_t prefix = std::stoull(next.substr(0, digits));
    // Example: n 9, next "10": for one digit the prefix is 1 and end is 2, so only key 1 sorts
    // first; two-digit keys lie above n, giving rank 1 and 8 key bytes. At the full length of
    // next, equality would be n + 1 itself, hence no + 1.
    std::uint64_t end = std::min(digits < next.size() ? prefix + 1 : prefix, high + 1);
    if (end <= low) continue;
    place.rank += end - low;
    place.key_bytes += (end - low) * (kShortTextOverhead + digits);
  }
  return place;
}

bool EntryRecorder::keys_are_one_to(std::uint64_t count) const {
  // The scan saw the keys strictly ascending, so distinct: `count` distinct
  // keys within 1..count are exactly 1..count.
  return usable_ && count_ == count && largest_key_ <= count;
}

void EntryRecorder::entry(std::string_view key, std::string_view, std::uint64_t begin,
                          std::uint64_t end) {
  if (!usable_) return;
  std::optional<std::uint64_t> number = common::parse_digits<std::uint64_t>(
      key, {.most_digits = kMostKeyDigits, .leading_zero = common::LeadingZero::kNone});
  // A value part of 8 to 16 bytes is a value of one to nine bytes.
  const std::uint64_t value_part = end - begin - (kShortTextOverhead + key.size());
  // The key part counts a one-digit length, true only for keys of up to nine bytes; longer keys
  // already fail parse_digits.
  if (!number || value_part <= kShortTextOverhead ||
      value_part > kShortTextOverhead + kLongestRememberedValue) {
    usable_ = false;
    return;
  }
  // On a failed allocation the lengths are dropped and the recorder turns unusable, so from_scan
  // refuses it.
  try {
    append_length(value_lengths_, count_, static_cast<unsigned>(value_part - kShortTextOverhead));
  } catch (const std::bad_alloc&) {
    usable_ = false;
    value_lengths_ = {};
    return;
  }
  ++count_;
  largest_key_ = std::max(largest_key_, *number);
}

std::optional<RememberedLayout> RememberedLayout::from_scan(EntryRecorder&& recorder,
                                                            std::uint64_t header_size,
                                                            std::uint64_t count) {
  if (!recorder.keys_are_one_to(count) || count >= kMostRememberedEntries) {
    return std::nullopt;
  }
  RememberedLayout known;
  known.header_size_ = header_size;
  known.count_ = count;
  known.value_lengths_ = std::move(recorder.value_lengths_);
  known.value_bytes_ = known.value_bytes_before(count);
  return known;
}

std::uint64_t RememberedLayout::value_bytes_before(std::uint64_t rank) const {
  std::uint64_t sum = 0;
  const std::size_t whole = static_cast<std::size_t>(rank / 2);
  for (std::size_t i = 0; i < whole; ++i)
    sum += static_cast<unsigned>(value_lengths_[i] & 0x0F) + (value_lengths_[i] >> 4);
  if (rank % 2 != 0) sum += length_at(value_lengths_, rank - 1);
  // Example: lengths 3, 5, 7 at rank 3 sum 3 + 5 from the whole byte and 7 from the odd one, plus
  // 3 × 7 overhead: 36.
  return sum + rank * kShortTextOverhead;
}

HistoryEdit RememberedLayout::next_edit(const std::string& sample_text) const {
  const NextKeyPlace place = place_of_next_key(count_);
  HistoryEdit edit;
  edit.header = serialized::serialize_header(count_ + 1);
  edit.kept_begin = header_size_;
  // The new entry follows the header and the rank entries sorting before it; the old header bytes
  // before header_size_ give way to edit.header, and the bytes from that point to the closing
  // brace stay as they are.
  edit.kept_end = edit.rest_begin = header_size_ + place.key_bytes + value_bytes_before(place.rank);
  edit.change = serialized::serialize_text(std::to_string(count_ + 1), false) +
                serialized::serialize_text(sample_text, false);
  edit.rest_end = file_size();
  return edit;
}

bool RememberedLayout::take_insertion(const std::string& sample_text) {
  if (sample_text.empty() || sample_text.size() > kLongestRememberedValue ||
      count_ + 1 >= kMostRememberedEntries) {
    return false;
  }
  // The rank comes from the old count, as in next_edit, so the length goes where that edit put the
  // entry; a throwing push_back leaves the vector unchanged, so false leaves the layout as it was.
  const NextKeyPlace place = place_of_next_key(count_);
  try {
    insert_length(value_lengths_, count_, place.rank, static_cast<unsigned>(sample_text.size()));
  } catch (const std::bad_alloc&) {
    return false;
  }
  ++count_;
  value_bytes_ += kShortTextOverhead + sample_text.size();
  header_size_ = serialized::serialize_header(count_).size();
  return true;
}

std::uint64_t RememberedLayout::file_size() const {
  // The final 1 is the closing `}`; key bytes are recomputed because the keys are exactly
  // 1..count_.
  return header_size_ + key_bytes_of_all(count_) + value_bytes_ + 1;
}

}  // namespace loadscope
