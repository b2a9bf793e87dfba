// The temporary files of atomic replacements (common/atomic_file.h): their
// names, and the removal of those that killed writers left behind.
//
// A writer holds an exclusive flock on its temporary file from before the
// file gets its name until after it is renamed over the target (or
// removed), so a named temporary file that nobody holds locked belongs to a
// writer that is gone. The lock, not a process id, tells: ids are reused,
// and a writer in another process namespace has ids of its own.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace common {

// ".<name>.tmp.<pid>.<n>": a name in the target's directory that no other
// writer uses at this moment.
std::string temporary_name(const std::string& name);

// True when `entry` has the form of temporary_name(`name`) of any writer.
bool is_temporary_of(std::string_view entry, const std::string& name);

// Removes from the directory open on `dir_fd` every temporary file of
// replacements of `name` that no writer holds locked. Only regular files of
// that name form, standing in the directory (never through a link), are
// looked at; each is opened without blocking, locked without waiting and
// removed only while the lock is held and the name still leads to it.
// Failures are ignored: what cannot be removed now is tried again by the
// next replacement.
void remove_abandoned_temporaries(int dir_fd, const std::string& name);

// How often a process looks for the temporaries of one name in one
// directory: listing a directory costs what its entries number, and the
// directory's owner can crowd it with names that are never removed (links
// of the temporary form, say); so a crowded directory slows a process's
// replacements once a minute, not each one.
inline constexpr std::chrono::seconds kTemporaryCleanupInterval{60};

// remove_abandoned_temporaries, when this process has not run it for `name`
// in that directory (same device, inode and birth time) within
// kTemporaryCleanupInterval.
void remove_abandoned_temporaries_now_and_then(int dir_fd, const std::string& name);

}  // namespace common
