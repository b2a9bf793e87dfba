// Clearing scratch paths in a directory that every user can write to, as
// root, without ever following a symbolic link: each name is examined and
// removed as itself, and a directory tree is taken apart level by level
// through directory descriptors, so that no link planted in it, nor a swap
// of a directory for a link while it runs, can lead the removal elsewhere.
//
// Each function takes the path it works on; trailing slashes are ignored, so
// "/tmp/php/" names the entry "php" in "/tmp", which is examined itself even
// when it is a link. Only the directories above that last name are resolved
// as usual. Each returns an empty text on success, otherwise what failed
// (operation, path, reason).
#pragma once

#include <string>

namespace runlift {

// Directories deeper than this below the top of a tree are moved up into the
// top directory and removed from there (each level holds a descriptor open):
// trees of any depth go.
inline constexpr int kMaxRemovalDepth = 256;

// Removes what stands at `path` as itself: a file, a symbolic link (never its
// target), a socket or a device node. A real directory there is left in place
// and counts as success, as does nothing at all.
std::string remove_unless_directory(const std::string& path);

// Removes what stands at `path`: a real directory together with everything
// in it, anything else (a symbolic link included) as itself. Nothing there
// counts as success. After a failure it goes on removing what it can, and
// returns the first failure.
std::string remove_tree(const std::string& path);

// Creates `path` as a new directory with the permission bits 0777 less the
// process's umask and no set-user, set-group or sticky bit (a set-group bit
// inherited from the parent is cleared). Fails when anything, even a dangling
// link, already stands there.
// A directory standing in the way, owned by another user, is named with
// its owner (foreign_owner_note).
std::string create_new_directory(const std::string& path);

// What stands at `path` (not followed) and who owns it: "a directory owned
// by user alice (uid 1000)", "a file owned by user root (uid 0)"; an empty
// text when nothing stands there or it cannot be examined.
std::string entry_description(const std::string& path);

// For a failure text: " (a directory owned by user alice (uid 1000))" when
// what stands at `path` (not followed) belongs to a user other than root;
// an empty text otherwise.
std::string foreign_owner_note(const std::string& path);

}  // namespace runlift
