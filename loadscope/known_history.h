// What an update remembers of a history file it wrote itself, so that the
// next update of the same, untouched file builds the new one without reading
// the old one again.
//
// The new entry's key n + 1 sorts among keys 1..n in byte order, not at the
// end ("10" before "2"), so the place where it goes depends on the lengths of
// the entries before it. A history whose keys are exactly 1..n (the daemon's
// own) is remembered as n value lengths of half a byte each: the key lengths
// in file order follow from n alone. A year's history (3 million entries) is
// then 1.5 MB in memory, where its file is some 80 MB. Any other history
// (other keys, a value longer than nine bytes, more than 999999999 entries)
// is not remembered and every update reads it.
//
// Whether the file at the name is the one written: the update compares the
// device, inode, size, change and modification time of the file it opened
// (fstat on its descriptor) with those of the file it wrote (fstat on the
// same descriptor after the rename, taken only when size and modification
// time are still those it had before it was named). Anyone else's write changes one of
// them: a replacement by another process (`-run`, a copy, an editor) is
// another inode; a write in place (the web interface's PHP, an owner of the
// directory) sets the modification and change time, and a chmod, chown,
// rename or link the change time, which no one but the kernel sets. The
// times tick at the kernel's coarse clock (a few milliseconds), so an owner
// who writes the file in place within the tick of the daemon's own write and
// leaves its size as it was goes unnoticed. The check stays sound then: the
// update reads only that file, only within the size it wrote itself, and
// writes its new header and entry around those bytes. At worst the owner's
// own bytes are kept, as if the owner had written them after the update; no
// other file is read or written, and no more than the daemon's own earlier
// file. An owner who can write in place can give the file any bytes anyway.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loadscope/history_edit.h"
#include "serialized/text_array_scan.h"

namespace loadscope {

// The attributes that tell one file from another and from itself changed.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec change = {};
  struct timespec modification = {};

  static FileIdentity of(const struct stat& status);
  bool operator==(const FileIdentity& other) const;
};

// Where key n + 1 goes among the keys 1..n in byte order: how many of those
// keys sort before it, and the bytes their key parts (`s:<length>:"<key>";`)
// take together.
struct NextKeyPlace {
  std::uint64_t rank = 0;
  std::uint64_t key_bytes = 0;
};
NextKeyPlace place_of_next_key(std::uint64_t n);

// The longest key and value a remembered history holds.
inline constexpr std::uint64_t kMostRememberedEntries = 999999999;
inline constexpr std::size_t kLongestRememberedValue = 9;

// Collects, during a scan, what a history is remembered by.
class EntryRecorder : public serialized::EntryVisitor {
 public:
  void entry(std::string_view key, std::uint64_t begin, std::uint64_t end) override;

 private:
  friend class KnownHistory;
  bool usable_ = true;
  std::uint64_t largest_key_ = 0;
  std::uint64_t count_ = 0;
  std::vector<std::uint8_t> value_lengths_;  // two per byte, low half first
};

class KnownHistory {
 public:
  // The history a scan recorded, whose array starts with a header of
  // `header_size` bytes and holds `count` entries; nothing when its keys are
  // not exactly 1..count or an entry cannot be remembered.
  static std::optional<KnownHistory> from_scan(EntryRecorder&& recorder, std::uint64_t header_size,
                                               std::uint64_t count);

  // How to build the next file: key n + 1 with `sample_text` inserted.
  HistoryEdit next_edit(const std::string& sample_text) const;
  // Takes in an insertion of key n + 1 with `sample_text` (next_edit's, or
  // the scan's own plan, which is the same). False when the new history
  // cannot be remembered.
  bool take_insertion(const std::string& sample_text);
  // The size of the file up to and with its closing `}`, which is the whole
  // file an update writes.
  std::uint64_t file_size() const;
  std::uint64_t count() const { return count_; }

  FileIdentity written;  // the file as the update left it

 private:
  std::uint64_t value_bytes_before(std::uint64_t rank) const;

  std::uint64_t header_size_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t value_bytes_ = 0;            // the value parts of all entries
  std::vector<std::uint8_t> value_lengths_;  // in file order, two per byte, low half first
};

}  // namespace loadscope
