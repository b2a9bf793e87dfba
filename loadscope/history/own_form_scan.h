// Reading a large array file as a stream, for a writer that changes one entry
// and moves every other byte over unchanged.
//
// Only the byte form that `serialize` writes for a keyed array of non-empty
// text keys and non-empty text values is recognised:
//
//   a:<n>:{ s:<length>:"<key>"; s:<length>:"<value>";  (n entries) }
//
// with n at least 1, every length at least 1 (keys and values at most
// kLongestScannedKey and kLongestScannedValue bytes) and every number in plain
// decimal (no sign, no leading zero, at most kMaxLength), and the keys
// strictly ascending in byte order. Bytes after the `}` are not part of the
// array (unserialize ignores them). For such input unserialize gives a keyed
// array of exactly these n entries, and serialize writes that array back as
// the same bytes up to the `}`. Any other input is refused, also input that
// unserialize reads in the same way but that serialize would write otherwise:
// the caller then takes the plain way (decode, change, encode).
//
// The scan holds one block of the input and one key at a time, never the
// whole input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace loadscope {

// Where the scanned bytes come from, block by block.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes into `buffer`. Returns the count read, 0 at the
  // end of the input, -1 when reading failed.
  virtual long read(char* buffer, std::size_t size) = 0;
};

// Keys and values longer than this are refused: the plain way then reads
// the file, which decodes them within its budget (entries.h).
inline constexpr std::size_t kLongestScannedKey = 4096;
inline constexpr std::size_t kLongestScannedValue = 4096;

// Byte offsets into the scanned input, and where a sought key stands.
struct TextArrayLayout {
  std::uint64_t count = 0;          // n, the number of entries
  std::uint64_t entries_begin = 0;  // the first entry, right after `{`
  std::uint64_t entries_end = 0;    // the closing `}`
  // When the array holds the sought key: its value's bytes, from the `s`
  // to the `;`, in [value_begin, value_end).
  bool key_found = false;
  std::uint64_t value_begin = 0;
  std::uint64_t value_end = 0;
  // Otherwise: where an entry with that key belongs in byte order, the first
  // entry whose key sorts after it, or entries_end.
  std::uint64_t insert_at = 0;
};

// The key to look for, chosen once the header has given the count.
using KeyForCount = std::function<std::string(std::uint64_t count)>;

// Is shown every entry of the array as the scan reads it, in file order.
class EntryVisitor {
 public:
  virtual ~EntryVisitor() = default;
  // The entry with the text key `key` spans [begin, end) of the input. Its
  // value's text is `value` when it is one to nine bytes long; a longer one
  // is not held during the scan, and `value` is empty.
  virtual void entry(std::string_view key, std::string_view value, std::uint64_t begin,
                     std::uint64_t end) = 0;
};

// Reads `source` up to the closing `}` of an array of the form above and
// notes where the key `key_for_count(n)` stands; shows each entry to
// `visitor` when one is given. Nothing when the input is of any other form,
// or when reading fails.
std::optional<TextArrayLayout> scan_text_array(ByteSource& source, const KeyForCount& key_for_count,
                                               EntryVisitor* visitor = nullptr);

}  // namespace loadscope
