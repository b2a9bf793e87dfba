/*
 * Both answers come from one stat call, which follows links, so a path stat cannot examine is
 * neither.
 */
#include "runlift/file_tests.h"

#include <sys/stat.h>

namespace runlift {

bool is_file(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace runlift
