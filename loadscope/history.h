// The dashboard histories: serialized keyed arrays "1", "2", ... of sample texts.
#pragma once

#include <string>

namespace loadscope {

// Adds `sample_text` to the history file at `path` under the key
// (number of entries + 1), replacing a value already under that key, and
// rewrites the file atomically. A missing, unreadable or undecodable file, or
// one that decodes to anything but a keyed array, counts as an empty history.
// Foreign values are carried over in their text form. The update holds an
// exclusive lock on the file's directory, so two processes updating the same
// history never lose each other's entry; when another process holds that lock
// for kUpdateLockWait, the update goes on without it (update_lock.h).
// Failures are ignored.
void update_history(const std::string& path, const std::string& sample_text);

}  // namespace loadscope
