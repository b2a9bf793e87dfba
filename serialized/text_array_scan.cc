#include "serialized/text_array_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "serialized/unserialize.h"

namespace serialized {
namespace {

// Large enough that a refill is rare, small enough to stay in the cache.
constexpr std::size_t kBlock = 256 * 1024;
// The longest number the form allows: kMaxLength has 11 digits.
constexpr std::size_t kMostDigits = 11;
// `s:` or `a:`, the digits, then `:"` or `:{`.
constexpr std::size_t kLongestStart = 2 + kMostDigits + 2;

// A window on the input: at least the bytes asked for, as long as the input
// has them, in one piece.
class BlockReader {
 public:
  explicit BlockReader(ByteSource& source) : source_(source), buffer_(new char[kBlock]) {
    cursor_ = end_ = buffer_.get();
  }

  // Makes `wanted` bytes (at most kBlock) available at data(), or as many as
  // the input still has. Returns how many are available.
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
  std::uint64_t offset() const { return base_ + static_cast<std::uint64_t>(cursor_ - buffer_.get()); }

 private:
  std::size_t refill(std::size_t wanted);
  // Reads once into the free end of the buffer; false at the end or on failure.
  bool read_more();

  ByteSource& source_;
  std::unique_ptr<char[]> buffer_;
  const char* cursor_;
  char* end_;
  std::uint64_t base_ = 0;  // the offset of buffer_[0] in the input
};

std::size_t BlockReader::refill(std::size_t wanted) {
  std::size_t available = static_cast<std::size_t>(end_ - cursor_);
  std::memmove(buffer_.get(), cursor_, available);
  base_ += static_cast<std::uint64_t>(cursor_ - buffer_.get());
  cursor_ = buffer_.get();
  end_ = buffer_.get() + available;
  while (static_cast<std::size_t>(end_ - cursor_) < wanted && read_more()) {
  }
  return static_cast<std::size_t>(end_ - cursor_);
}

bool BlockReader::read_more() {
  std::size_t room = kBlock - static_cast<std::size_t>(end_ - buffer_.get());
  if (room == 0) return false;
  long count = source_.read(end_, room);
  if (count <= 0) return false;
  end_ += count;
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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number as serialize writes a length or count at the start of `bytes`:
// 1 to kMaxLength, no sign, no leading zero. Sets `*length` to the number of
// digits taken.
bool read_number(const char* bytes, std::size_t size, std::uint64_t* value, std::size_t* length) {
  if (size == 0 || bytes[0] < '1' || bytes[0] > '9') return false;
  std::uint64_t number = 0;
  std::size_t i = 0;
  for (; i < size && is_digit(bytes[i]); ++i) {
    if (i == kMostDigits) return false;
    number = number * 10 + static_cast<std::uint64_t>(bytes[i] - '0');
  }
  if (number > static_cast<std::uint64_t>(kMaxLength)) return false;
  *value = number;
  *length = i;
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

bool read_text_start(BlockReader& in, std::uint64_t* length) { return read_start(in, 's', '"', length); }

bool read_text_end(BlockReader& in) {
  if (in.ensure(2) < 2 || in.data()[0] != '"' || in.data()[1] != ';') return false;
  in.advance(2);
  return true;
}

// A key text; `*key` shows its bytes until the reader moves on.
bool read_key(BlockReader& in, std::string_view* key) {
  std::uint64_t length;
  if (!read_text_start(in, &length) || length > kLongestScannedKey) return false;
  std::size_t size = static_cast<std::size_t>(length);
  if (in.ensure(size + 2) < size + 2) return false;
  const char* bytes = in.data();
  if (bytes[size] != '"' || bytes[size + 1] != ';') return false;
  *key = std::string_view(bytes, size);
  return true;
}

bool read_value(BlockReader& in) {
  std::uint64_t length;
  return read_text_start(in, &length) && in.skip(length) && read_text_end(in);
}

}  // namespace

long MemorySource::read(char* buffer, std::size_t size) {
  std::size_t count = std::min({size, block_, bytes_.size()});
  std::memcpy(buffer, bytes_.data(), count);
  bytes_.remove_prefix(count);
  return static_cast<long>(count);
}

std::optional<TextArrayLayout> scan_text_array(ByteSource& source, const KeyForCount& key_for_count) {
  BlockReader in(source);
  TextArrayLayout layout;
  if (!read_start(in, 'a', '{', &layout.count)) return std::nullopt;
  layout.entries_begin = in.offset();
  const std::string sought = key_for_count(layout.count);
  bool placed = false;  // the sought key's place is known
  std::string previous;
  previous.reserve(kLongestScannedKey);
  for (std::uint64_t entry = 0; entry < layout.count; ++entry) {
    std::uint64_t entry_begin = in.offset();
    std::string_view key;
    if (!read_key(in, &key)) return std::nullopt;
    if (entry > 0 && !(std::string_view(previous) < key)) return std::nullopt;
    bool sought_here = false;
    if (!placed && std::string_view(sought) <= key) {
      placed = true;
      sought_here = layout.key_found = key == sought;
      layout.insert_at = entry_begin;
    }
    previous.assign(key);
    in.advance(key.size() + 2);
    if (sought_here) layout.value_begin = in.offset();
    if (!read_value(in)) return std::nullopt;
    if (sought_here) layout.value_end = in.offset();
  }
  if (in.ensure(1) < 1 || in.data()[0] != '}') return std::nullopt;
  layout.entries_end = in.offset();
  if (!placed) layout.insert_at = layout.entries_end;
  return layout;
}

}  // namespace serialized
