// Opening a directory by a path whose directories other users may own, with
// systemd-tmpfiles' rule for links: each element is opened relative to the
// one before it, and a step onto a symbolic link, or along what its target
// names, is refused when it is an unsafe transition. A step from an entry
// owned by a user other than root to an entry owned by somebody else is
// unsafe: a user may place links in a directory of theirs, but they lead
// nowhere that user does not own (an absolute link jumps to "/", root's:
// refused unless root owns the link; a relative one climbing by ".." into a
// directory of root's: refused). Steps from an entry root owns are always
// safe. The directories named in the path itself are entered whoever owns
// them: a user cannot move another user's directory into one of theirs.
#pragma once

#include <string>

#include "common/unique_fd.h"

namespace runlift {

struct SafeDirectory {
  common::UniqueFd fd;  // open for reading (O_DIRECTORY) when no error
  std::string error;    // what was refused or failed; empty on success
};

// Opens the directory at `path` (absolute; a relative one starts from the
// working directory, as if it were root's) following at most 32 links.
SafeDirectory open_directory_safely(const std::string& path);

}  // namespace runlift
