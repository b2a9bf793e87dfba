/*
 * Splits, joins and shortens paths as text alone, with no file system call.
 */
#include "common/path_parts.h"

namespace common {

PathParts split_path(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  // The slash stays with the directory: "/f" gives "/" and "f", and "a/b/" gives "a/b/" and an
  // empty name.
  return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

std::string join_path(std::string_view directory, std::string_view name) {
  std::string joined;
  joined.reserve(directory.size() + 1 + name.size());
  joined.append(directory).append("/").append(name);
  return joined;
}

std::string join_path_single_slash(std::string_view directory, std::string_view name) {
  if (directory.empty() || directory.back() == '/') return std::string(directory).append(name);
  return join_path(directory, name);
}

std::string_view last_path_element(std::string_view path) {
  size_t end = path.find_last_not_of('/');
  // For a path of slashes only, or an empty one, substr(0, 1) yields "/" or the empty string.
  if (end == std::string_view::npos) return path.substr(0, 1);
  path = path.substr(0, end + 1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace common
