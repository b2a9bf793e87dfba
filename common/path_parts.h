// A path as a directory and the name of one entry in it.
#pragma once

#include <string>
#include <string_view>

namespace common {

struct PathParts {
  // Up to and including the last "/" ("/etc/orvanesuite/" of
  // "/etc/orvanesuite/ps_mem.array", "/" of "/f"); empty when there is none.
  std::string directory;
  // What follows the last "/": the whole path when there is none, empty when
  // the path ends in "/".
  std::string name;

  // `directory`, or "." (the working directory) when it is empty: a path to open.
  std::string directory_to_open() const { return directory.empty() ? "." : directory; }
};

PathParts split_path(std::string_view path);

}  // namespace common
