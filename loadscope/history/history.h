// The dashboard histories: serialized keyed arrays "1", "2", ... of sample texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace loadscope {

// The most a history in another form than the one the update writes may
// hold: such a file is decoded whole (history_edit.h, the general way), so
// this bounds the memory an update takes, whatever file it finds. A year's
// history is about 3 million entries, some 75 MB; a larger file of another
// form counts as undecodable. Decoding takes at most about twice the file's
// size (history_entries.h). Files in the update's own form are streamed and
// have no such limit.
inline constexpr std::uint64_t kMaxForeignHistoryBytes = std::uint64_t{256} << 20;

// An update reads no more of a history than the file's allocated blocks
// (st_blocks) times this, plus kAllocationSlack, and nothing from its first
// hole on: the bytes that are really there. The factor leaves room for a
// file system that compresses what it stores and counts the compressed
// blocks (ZFS: a history compresses about 3 to 5 times with lz4, zstd or
// gzip); the slack, for one that keeps a small file's bytes beside its inode. A history whose array
// needs more bytes (a sparse file, one whose count or lengths point into a hole) counts as
// undecodable. So whatever stands at the name, an update reads, copies and writes at most a few
// times what the file takes on disk, plus the new entry.
inline constexpr std::uint64_t kAllocatedBytesFactor = 16;
inline constexpr std::uint64_t kAllocationSlack = std::uint64_t{64} << 10;

// Adds `sample_text` to the history `name` in the directory open on
// `data_directory` under the key (number of entries + 1), replacing a value
// already under that key, and rewrites the file atomically
// (common/atomic_file.h). The file is opened where it stands and read only
// when it is a regular file (common/regular_file.h); a missing or unreadable
// file, anything else at the name (a symbolic link, a FIFO, a device), an
// undecodable file, a file of another form larger than
// kMaxForeignHistoryBytes, or one that decodes to anything but a keyed array,
// counts as an empty history. The new file takes the owner and permission
// bits of the regular file it replaces. Foreign values are carried over in
// their text form. The update holds an exclusive lock on the directory, so
// two processes updating the same history never lose each other's entry;
// when another process holds that lock for kUpdateLockWait, the update goes
// on without it (update_lock.h), naming the file as `directory_path` followed
// by `name`. Failures are ignored, but for one: an update that runs out of
// memory (a file of another form decoded under an address-space limit)
// leaves the file as it was and logs history_out_of_memory_message, once
// until an update of that file succeeds again; it never ends the process.
// With `most_entries`, a history that would hold more entries is trimmed to
// its newest ones and renumbered from 1 (history_bound.h).
//
// With `remember`, the update remembers the file it wrote; when the next
// update of the same name finds that very file untouched, it builds the new
// one without reading the old one again (known_history.h).
void update_history(int data_directory, const std::string& directory_path, const std::string& name,
                    const std::string& sample_text,
                    std::optional<std::uint64_t> most_entries = std::nullopt, bool remember = true);

// The log line of an update that ran out of memory.
std::string history_out_of_memory_message(const std::string& file_path);

// The same for the history at `path`, whose directory is opened for the call.
void update_history(const std::string& path, const std::string& sample_text,
                    std::optional<std::uint64_t> most_entries = std::nullopt);

}  // namespace loadscope
