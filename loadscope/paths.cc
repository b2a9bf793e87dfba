/*
 * Finds the proc root from the environment and opens the data directory for file access relative
 * to it.
 */
#include "loadscope/paths.h"

#include <fcntl.h>

#include <cstdlib>

namespace loadscope {

std::string proc_root_from_environment() {
  const char* root = std::getenv(kProcRootVariable);
  // An empty HOST_PROC counts as unset and falls back to /proc.
  return root != nullptr && *root != '\0' ? root : kDefaultProcRoot;
}

Paths default_paths() { return Paths{proc_root_from_environment(), kDataDirectory}; }

common::UniqueFd open_data_directory(const Paths& paths) {
  return common::UniqueFd(::open(paths.data_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace loadscope
