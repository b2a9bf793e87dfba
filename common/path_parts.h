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

// `directory`, "/" and `name` joined as texts, with no other normalization:
// "/tmp/" and "f" give "/tmp//f" (which names the same file as "/tmp/f"),
// and the doubled "/" shows wherever the path is printed.
std::string join_path(std::string_view directory, std::string_view name);

// `directory` and `name` with a "/" between them only where `directory` is
// not empty and does not already end in one: split_path's parts joined back
// ("/etc/" and "f" give "/etc/f", "" and "f" give "f").
std::string join_path_single_slash(std::string_view directory, std::string_view name);

// The last element of `path`, "/"s at its end left out: "c" of "/a/c/",
// "c" of "c"; "/" when `path` is "/"s alone, empty when it is empty.
std::string_view last_path_element(std::string_view path);

}  // namespace common
