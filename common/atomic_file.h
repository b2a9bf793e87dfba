// Whole-file replacement that a concurrent reader can never see half done:
// the new bytes go to an unnamed file in the target's directory, which is then
// renamed over the target. An existing target keeps its permission bits and
// owner; a new one gets `create_mode` less the process's umask. On any failure
// the old file stays as it was and no temporary file is left behind.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace common {

// Returns an empty text on success, otherwise what failed (operation, path,
// reason).
std::string replace_file_atomically(const std::string& path, std::string_view bytes,
                                    mode_t create_mode);

}  // namespace common
