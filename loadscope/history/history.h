// The dashboard histories: serialized keyed arrays "1", "2", ... of sample
// texts, one file each. A sample updates each history with one call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "loadscope/history/remembered_layout.h"

namespace loadscope {

// An update reads no more of a history than the file's allocated blocks
// (st_blocks) times this, plus kAllocationSlack, and nothing from its first
// hole on: the file's real bytes. The factor leaves room for a file system
// that compresses what it stores and counts the compressed blocks; the
// slack, for one that keeps a small file's bytes beside its inode. A history
// whose array needs more bytes (a sparse file, one whose count or lengths
// point into a hole) counts as undecodable. Every other cost of an update
// (memory, time, bytes written) is bounded by a fixed multiple of the real
// bytes (entries.h).
inline constexpr std::uint64_t kAllocatedBytesFactor = 16;
inline constexpr std::uint64_t kAllocationSlack = std::uint64_t{64} << 10;

// What the updates keep from one sample to the next. Owned by whoever takes
// the samples: the daemon's loop keeps one for its life, a single sample
// makes its own. Nothing else holds any state of the updates.
struct HistoryState {
  HistoryState() = default;
  HistoryState(std::optional<std::uint64_t> most, bool remember)
      : most_entries(most), remember_layouts(remember) {}

  // The days bound (days_bound.h): a history that would hold more entries is
  // trimmed to its newest ones. Nothing: every entry is kept.
  std::optional<std::uint64_t> most_entries;
  // Whether each update remembers the layout of the file it wrote, so that
  // the next update of that file need not read it (remembered_layout.h):
  // worth its memory only where more samples follow.
  bool remember_layouts = false;
  // The layouts remembered, by the history's path as shown in the log.
  std::map<std::string, RememberedLayout> layouts;
  // The histories whose last update ran out of memory (logged then, not
  // again until an update of theirs succeeds).
  std::set<std::string> failed_for_memory;
};

// Adds `sample_text` to the history `name` in the directory open on
// `data_directory` under the key (number of entries + 1), replacing a value
// already under that key, and rewrites the file atomically
// (common/atomic_file.h), as decoding the file, adding the entry and
// encoding the result would (the plain way); any shortcut an update takes
// gives the same bytes. The file is opened where it stands and read only
// when it is a regular file (common/regular_file.h); a missing or unreadable
// file, anything else at the name (a symbolic link, a FIFO, a device), an
// undecodable file, one whose decoding would pass the budget of its real
// bytes (entries.h), or one that decodes to anything but a keyed array,
// counts as an empty history. Foreign values are carried over in their text
// form. The new file takes the owner and permission bits of the regular file
// it replaces. With `state.most_entries`, a history that would hold more
// entries keeps its newest ones, renumbered from 1, the new sample always
// the last (days_bound.h).
//
// The update holds an exclusive lock on the directory, so two processes
// updating the same history never lose each other's entry; when another
// process holds that lock for kUpdateLockWait, the update goes on without
// it (update_lock.h), naming the file as `directory_path` followed by
// `name`. Failures are ignored, but for one: an update that runs out of
// memory leaves the file as it was and logs history_out_of_memory_message,
// once until an update of that file succeeds again; it never ends the
// process.
void update_history(HistoryState& state, int data_directory, const std::string& directory_path,
                    const std::string& name, const std::string& sample_text);

// The log line of an update that ran out of memory.
std::string history_out_of_memory_message(const std::string& file_path);

}  // namespace loadscope
