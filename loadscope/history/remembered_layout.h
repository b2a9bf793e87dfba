// What an update remembers of a history file it wrote itself, so that the
// next update of the same, untouched file builds the new one without reading
// the old one again.
//
// The new entry's key n + 1 sorts among keys 1..n in byte order, not at the
// end ("10" before "2"), so the place where it goes depends on the lengths of
// the entries before it. A history whose keys are exactly 1..n (the daemon's
// own) is remembered as n value lengths of half a byte each: the key lengths
// in file order follow from n alone. Any other history
// (other keys, a value longer than nine bytes, more than 999999999 entries)
// is not remembered and every update reads it.
//
// Whether the file at the name is the one written: the update compares the
// device, inode, size, change and modification time of the file it opened
// (fstat on its descriptor) with those of the file it wrote (fstat on the
// same descriptor after the rename, taken only when size and modification
// time are still those it had before it was named). A replacement by any
// other process is another inode, and a chmod, chown, rename or link sets
// the change time. A write in place sets the modification and change time
// too, but only as finely as the file system keeps them: ext4 with small
// inodes keeps seconds, vfat two, so a write in place of the same size
// within that tick goes unnoticed, and the layout remembered would cut the
// new bytes at the wrong places. Hence the layout is used only for a file
// that no one but root can write (only_root_can_write): owned by root and
// writable by neither group nor others. Any other file, however its times
// read, is read again by every update.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loadscope/history/edit.h"
#include "loadscope/history/own_form_scan.h"

namespace loadscope {

// Whether no one but root can write the file of `status` (its owner, and
// no write bit for group or others, which also covers the users and groups
// of an access control list: its mask shows in the group bits).
bool only_root_can_write(const struct stat& status);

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
class EntryRecorder : public EntryVisitor {
 public:
  void entry(std::string_view key, std::string_view value, std::uint64_t begin,
             std::uint64_t end) override;
  // Whether the entries shown were keyed exactly 1..`count` with values of
  // one to nine bytes (what a layout is remembered by).
  bool keys_are_one_to(std::uint64_t count) const;

 private:
  friend class RememberedLayout;
  bool usable_ = true;
  std::uint64_t largest_key_ = 0;
  std::uint64_t count_ = 0;
  std::vector<std::uint8_t> value_lengths_;  // two per byte, low half first
};

class RememberedLayout {
 public:
  // The history a scan recorded, whose array starts with a header of
  // `header_size` bytes and holds `count` entries; nothing when its keys are
  // not exactly 1..count or an entry cannot be remembered.
  static std::optional<RememberedLayout> from_scan(EntryRecorder&& recorder,
                                                   std::uint64_t header_size, std::uint64_t count);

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
