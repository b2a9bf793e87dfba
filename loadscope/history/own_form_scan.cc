#include "loadscope/history/own_form_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "common/digits.h"
#include "serialized/unserialize.h"

namespace loadscope {
namespace {

// The buffer grows from the first size to the block size as the input goes
// on: small inputs take a small buffer, large ones a block large enough that
// a refill is rare and small enough to stay in the cache.
constexpr std::size_t kFirstBuffer = 4096;
constexpr std::size_t kBlock = 64 * 1024;
// Room after the bytes read, kept initialized, so that the first eight bytes
// of a key can be loaded at once however short the key.
constexpr std::size_t kSlack = 8;
// The longest number the form allows: kMaxLength has 11 digits.
constexpr std::size_t kMostDigits = 11;
// `s:` or `a:`, the digits, then `:"` or `:{`.
constexpr std::size_t kLongestStart = 2 + kMostDigits + 2;
// An entry whose key and value are at most nine bytes long (every entry of
// a history up to 10^9 samples) spans at most this many bytes:
// 2 x (`s:` 9 `:"` 9 bytes `";`).
constexpr std::size_t kShortEntryWindow = 2 * (5 + 9 + 2);
// The longest value shown to a visitor.
constexpr std::size_t kShortValue = 9;

// A window on the input: at least the bytes asked for, as long as the input
// has them, in one piece.
class BlockReader {
 public:
  explicit BlockReader(ByteSource& source)
      : source_(source), buffer_(new char[kFirstBuffer + kSlack]), capacity_(kFirstBuffer) {
    cursor_ = end_ = buffer_.get();
    std::memset(end_, 0, kSlack);
  }

  // Makes `wanted` bytes (at most kBlock) available at data(), or as many as
  // the input still has. Returns how many are available. kSlack more bytes
  // can always be read (zeros, or bytes already consumed).
  std::size_t ensure(std::size_t wanted) {
    std::size_t available = static_cast<std::size_t>(end_ - cursor_);
    return available >= wanted ? available : refill(wanted);
  }
  const char* data() const { return cursor_; }
  void advance(std::size_t count) { cursor_ += count; }
  // Steps over `count` bytes, reading blocks as needed; false when the input
  // ends first.
  bool skip(std::uint64_t count);
  // The offset of data() in the input.
  std::uint64_t offset() const {
    return base_ + static_cast<std::uint64_t>(cursor_ - buffer_.get());
  }

 private:
  std::size_t refill(std::size_t wanted);
  // Reads once into the free end of the buffer; false at the end or on failure.
  bool read_more();

  ByteSource& source_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  const char* cursor_;
  char* end_;
  std::uint64_t base_ = 0;  // the offset of buffer_[0] in the input
};

std::size_t BlockReader::refill(std::size_t wanted) {
  std::size_t available = static_cast<std::size_t>(end_ - cursor_);
  base_ += static_cast<std::uint64_t>(cursor_ - buffer_.get());
  if (capacity_ < kBlock) {
    std::size_t capacity = std::min(kBlock, std::max(2 * capacity_, wanted));
    std::unique_ptr<char[]> larger(new char[capacity + kSlack]);
    std::memcpy(larger.get(), cursor_, available);
    buffer_ = std::move(larger);
    capacity_ = capacity;
  } else {
    std::memmove(buffer_.get(), cursor_, available);
  }
  cursor_ = buffer_.get();
  end_ = buffer_.get() + available;
  std::memset(end_, 0, kSlack);
  while (static_cast<std::size_t>(end_ - cursor_) < wanted && read_more()) {
  }
  return static_cast<std::size_t>(end_ - cursor_);
}

bool BlockReader::read_more() {
  std::size_t room = capacity_ - static_cast<std::size_t>(end_ - buffer_.get());
  if (room == 0) return false;
  long count = source_.read(end_, room);
  if (count <= 0) return false;
  end_ += count;
  std::memset(end_, 0, kSlack);
  return true;
}

bool BlockReader::skip(std::uint64_t count) {
  for (;;) {
    std::size_t available = static_cast<std::size_t>(end_ - cursor_);
    if (count <= available) {
      cursor_ += count;
      return true;
    }
    count -= available;
    base_ += static_cast<std::uint64_t>(end_ - buffer_.get());
    cursor_ = end_ = buffer_.get();
    if (!read_more()) return false;
  }
}

// A key with its first eight bytes as one big-endian number (zeros after a
// shorter key), so that comparing two keys is mostly comparing two numbers.
struct Key {
  std::uint64_t head = 0;
  std::size_t size = 0;
  const char* bytes = nullptr;  // read only when both keys compared are longer than eight bytes
};

// `bytes` must have eight readable bytes, whatever `size` is.
Key key_of(const char* bytes, std::size_t size) {
  std::uint64_t head;
  std::memcpy(&head, bytes, sizeof head);
  if constexpr (std::endian::native == std::endian::little) head = __builtin_bswap64(head);
  if (size < 8) head &= size == 0 ? 0 : ~(~std::uint64_t{0} >> (8 * size));
  return {head, size, bytes};
}

// Byte-wise order: below 0 when `a` sorts first, 0 when the keys are equal.
int compare(const Key& a, const Key& b) {
  if (a.head != b.head) return a.head < b.head ? -1 : 1;
  // Equal heads and a key of at most eight bytes: that key is the beginning
  // of the other, and the shorter sorts first.
  if (a.size <= 8 || b.size <= 8) return a.size == b.size ? 0 : a.size < b.size ? -1 : 1;
  return std::string_view(a.bytes, a.size).compare(std::string_view(b.bytes, b.size));
}

// Follows the keys of the entries: checks that they strictly ascend, and
// notes where the sought key stands.
class KeySequence {
 public:
  explicit KeySequence(std::string sought) : sought_bytes_(std::move(sought)) {
    std::size_t size = sought_bytes_.size();
    sought_bytes_.append(8, '\0');
    sought_ = key_of(sought_bytes_.data(), size);
    previous_bytes_.reserve(kLongestScannedKey);
  }
  KeySequence(const KeySequence&) = delete;  // sought_ points into sought_bytes_
  KeySequence& operator=(const KeySequence&) = delete;

  // Takes the key of the entry that starts at `entry_begin`. False when it
  // does not sort after the previous key.
  bool take(const Key& key, std::uint64_t entry_begin, TextArrayLayout* layout) {
    if (has_previous_ && compare(previous_, key) >= 0) return false;
    has_previous_ = true;
    // Field by field: copied whole, the record was stored in three parts and
    // loaded in two, which the processor cannot forward, and that stall cost
    // more than the rest of the entry.
    previous_.head = key.head;
    previous_.size = key.size;
    if (key.size > 8) {
      previous_bytes_.assign(key.bytes, key.size);
      previous_.bytes = previous_bytes_.data();
    }
    sought_here_ = false;
    if (!placed_) {
      int order = compare(sought_, key);
      if (order <= 0) {
        placed_ = true;
        sought_here_ = layout->key_found = order == 0;
        layout->insert_at = entry_begin;
      }
    }
    return true;
  }
  // Whether the last key taken was the sought one.
  bool sought_here() const { return sought_here_; }
  bool placed() const { return placed_; }

 private:
  std::string sought_bytes_;
  Key sought_;
  bool placed_ = false;
  bool sought_here_ = false;
  bool has_previous_ = false;
  Key previous_;
  std::string previous_bytes_;  // the previous key, when longer than eight bytes
};

// A number as serialize writes a length or count at the start of `bytes`:
// 1 to kMaxLength, no sign, no leading zero. Sets `*length` to the number of
// digits taken.
bool read_number(const char* bytes, std::size_t size, std::uint64_t* value, std::size_t* length) {
  const std::string_view text(bytes, std::min(size, kMostDigits + 1));
  const std::size_t digits = common::digits_at_start(text);
  std::optional<std::uint64_t> number = common::parse_digits<std::uint64_t>(
      text.substr(0, digits),
      {.most_digits = kMostDigits, .leading_zero = common::LeadingZero::kNone});
  if (!number || *number > static_cast<std::uint64_t>(serialized::kMaxLength)) return false;
  *value = *number;
  *length = digits;
  return true;
}

// `<kind>:<number>:<open>`, the start of an array (a, {) or of a text (s, ").
bool read_start(BlockReader& in, char kind, char open, std::uint64_t* number) {
  std::size_t available = in.ensure(kLongestStart);
  const char* bytes = in.data();
  std::size_t digits;
  if (available < 2 || bytes[0] != kind || bytes[1] != ':') return false;
  if (!read_number(bytes + 2, available - 2, number, &digits)) return false;
  std::size_t end = 2 + digits;
  if (available < end + 2 || bytes[end] != ':' || bytes[end + 1] != open) return false;
  in.advance(end + 2);
  return true;
}

bool read_text_end(BlockReader& in) {
  if (in.ensure(2) < 2 || in.data()[0] != '"' || in.data()[1] != ';') return false;
  in.advance(2);
  return true;
}

// The start of a text of one to nine bytes: `s:` digit `:"`.
bool short_text_start(const char* bytes, std::size_t* length) {
  if (bytes[0] != 's' || bytes[1] != ':' || bytes[2] < '1' || bytes[2] > '9') return false;
  if (bytes[3] != ':' || bytes[4] != '"') return false;
  *length = static_cast<std::size_t>(bytes[2] - '0');
  return true;
}

std::size_t start_of(const char* part, const char* entry) {
  return static_cast<std::size_t>(part - entry);
}

// Where the parts of one entry lie, relative to its start.
struct ShortEntry {
  std::size_t key_at = 0;
  std::size_t key_size = 0;
  std::size_t value_at = 0;
  std::size_t size = 0;
};

// The common entry, read straight from a window of kShortEntryWindow bytes:
// key and value of one to nine bytes. False for any other entry, which is
// then read step by step and judged there.
bool read_short_entry(const char* bytes, ShortEntry* entry) {
  constexpr std::size_t kStart = 5;  // s:9:"
  std::size_t key_size, value_size;
  if (!short_text_start(bytes, &key_size)) return false;
  const char* key = bytes + kStart;
  if (key[key_size] != '"' || key[key_size + 1] != ';') return false;
  const char* value = key + key_size + 2;
  if (!short_text_start(value, &value_size)) return false;
  const char* end = value + kStart + value_size;
  if (end[0] != '"' || end[1] != ';') return false;
  *entry = {start_of(key, bytes), key_size, start_of(value, bytes), start_of(end + 2, bytes)};
  return true;
}

}  // namespace

std::optional<TextArrayLayout> scan_text_array(ByteSource& source, const KeyForCount& key_for_count,
                                               EntryVisitor* visitor) {
  BlockReader in(source);
  TextArrayLayout layout;
  if (!read_start(in, 'a', '{', &layout.count)) return std::nullopt;
  layout.entries_begin = in.offset();
  KeySequence keys(key_for_count(layout.count));
  for (std::uint64_t entry = 0; entry < layout.count; ++entry) {
    const std::uint64_t entry_begin = in.offset();
    ShortEntry short_entry;
    if (in.ensure(kShortEntryWindow) >= kShortEntryWindow &&
        read_short_entry(in.data(), &short_entry)) {
      if (!keys.take(key_of(in.data() + short_entry.key_at, short_entry.key_size), entry_begin,
                     &layout)) {
        return std::nullopt;
      }
      if (keys.sought_here()) {
        layout.value_begin = entry_begin + short_entry.value_at;
        layout.value_end = entry_begin + short_entry.size;
      }
      if (visitor != nullptr) {
        // `s:<digit>:"` before the value's text, `";` after it.
        visitor->entry(std::string_view(in.data() + short_entry.key_at, short_entry.key_size),
                       std::string_view(in.data() + short_entry.value_at + 5,
                                        short_entry.size - short_entry.value_at - 7),
                       entry_begin, entry_begin + short_entry.size);
      }
      in.advance(short_entry.size);
      continue;
    }
    // Any other entry, a step at a time; its value may span blocks.
    std::uint64_t key_size, value_size;
    if (!read_start(in, 's', '"', &key_size) || key_size > kLongestScannedKey) return std::nullopt;
    const std::size_t key_end = static_cast<std::size_t>(key_size) + 2;
    if (in.ensure(key_end) < key_end || in.data()[key_end - 2] != '"' ||
        in.data()[key_end - 1] != ';') {
      return std::nullopt;
    }
    if (!keys.take(key_of(in.data(), key_end - 2), entry_begin, &layout)) return std::nullopt;
    std::string key;
    if (visitor != nullptr) key.assign(in.data(), key_end - 2);
    in.advance(key_end);
    const std::uint64_t value_begin = in.offset();
    if (!read_start(in, 's', '"', &value_size) || value_size > kLongestScannedValue) {
      return std::nullopt;
    }
    std::string value;
    if (visitor != nullptr && value_size <= kShortValue) {
      if (in.ensure(static_cast<std::size_t>(value_size)) < value_size) return std::nullopt;
      value.assign(in.data(), static_cast<std::size_t>(value_size));
    }
    if (!in.skip(value_size) || !read_text_end(in)) return std::nullopt;
    if (keys.sought_here()) {
      layout.value_begin = value_begin;
      layout.value_end = in.offset();
    }
    if (visitor != nullptr) visitor->entry(key, value, entry_begin, in.offset());
  }
  if (in.ensure(1) < 1 || in.data()[0] != '}') return std::nullopt;
  layout.entries_end = in.offset();
  if (!keys.placed()) layout.insert_at = layout.entries_end;
  return layout;
}

}  // namespace loadscope
