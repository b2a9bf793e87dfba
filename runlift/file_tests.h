// The two questions the upgrade asks about a path. Both follow symbolic
// links, and both answer false when the path cannot be examined.
#pragma once

#include <string>

namespace runlift {

// True when `path` exists, after following links, and is not a directory
// (a regular file, a device, a pipe...).
bool is_file(const std::string& path);

// True when `path` exists, after following links, and is a directory.
bool is_directory(const std::string& path);

}  // namespace runlift
