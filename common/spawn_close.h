// Closing, in a program started with posix_spawn, every descriptor it would
// inherit from a number on, on every glibc the programs run with.
//
// glibc 2.34 and later have posix_spawn_file_actions_addclosefrom_np, which
// closes them in the child itself. Older ones (Debian 10 has glibc 2.28) lack
// it, and a program built against a newer glibc must still load and work
// there, so the call is looked up when the program runs, not linked.
//
// Without it, the descriptors open in this process at the time of the call
// are read from /proc/self/fd, and each one from `first` on gets a close
// action of its own. posix_spawn runs the actions in the child, so this
// process's descriptors and their flags stay as they are, whatever other
// threads do with them meanwhile: a listed descriptor that another thread
// closes before the spawn is simply not open in the child (glibc ignores the
// failed close of a descriptor in range), and one that is reused is closed in
// the child only. What the fallback cannot see is a descriptor opened by
// another thread after the listing; every descriptor of the programs' own is
// opened close-on-exec, so only one opened by a library without that flag in
// that moment could reach the child.
#pragma once

#include <spawn.h>

namespace common {

// Adds to `actions` the closing of every descriptor from `first` on, in the
// started program. Add it after the actions that place the descriptors the
// program keeps below `first`. Returns 0 or an error number (as the other
// posix_spawn_file_actions calls do; for the fallback also a failure to read
// /proc/self/fd, which it needs mounted, as glibc's own fallback does).
int add_close_from(posix_spawn_file_actions_t* actions, int first);

// True when the C library the program runs with has
// posix_spawn_file_actions_addclosefrom_np, which add_close_from then uses.
bool has_native_close_from();

// The fallback of add_close_from alone: a close action for each descriptor
// from `first` on that is open now. For tests of the older systems' path.
int add_close_listed(posix_spawn_file_actions_t* actions, int first);

}  // namespace common
