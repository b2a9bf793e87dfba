#include "loadscope/paths.h"

#include <cstdlib>

namespace loadscope {

std::string proc_root_from_environment() {
  const char* root = std::getenv(kProcRootVariable);
  return root != nullptr && *root != '\0' ? root : kDefaultProcRoot;
}

Paths default_paths() { return Paths{proc_root_from_environment(), kDataDirectory}; }

}  // namespace loadscope
