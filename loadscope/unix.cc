/*
 * PHP-style helpers: Round adds half a unit of the last place and truncates, file_exists takes
 * only ENOENT as absence, and file_get_contents gives empty text for a missing or unreadable file.
 */
#include "loadscope/unix.h"

#include "common/file_read.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace loadscope {

double Round(double value, int places) {
  double factor = std::pow(10.0, places);
  return std::trunc((value + 0.5 / factor) * factor) / factor;
}

bool file_exists(const std::string& path) {
  struct stat st;
  // errno is read only when stat failed, since || stops at a success.
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::string file_get_contents(const std::string& path) {
  if (!file_exists(path)) return "";
  common::FileRead read = common::read_file_at(AT_FDCWD, path);
  return read.ok() ? std::move(read.bytes) : std::string();
}

}  // namespace loadscope
