/*
 * Finds the release number in an os-release file's text: the last line starting with VERSION_ID=
 * wins, and the double quotes around its value are removed. The file is read whole first, and a
 * failed read gives an empty text.
 */
#include "runlift/os_release.h"

#include <fcntl.h>

#include "common/file_read.h"
#include "common/text.h"

namespace runlift {
namespace {

constexpr std::string_view kVersionKey = "VERSION_ID=";

}  // namespace

std::string parse_version_id(std::string_view os_release) {
  std::string_view found;
  for (std::string_view line : common::split_lines(os_release)) {
    // Only one carriage return is dropped, so a line ending in two keeps the second.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kVersionKey)) {
      found = line.substr(kVersionKey.size());
    }
  }
  while (found.starts_with('"')) found.remove_prefix(1);
  while (found.ends_with('"')) found.remove_suffix(1);
  return std::string(found);
}

std::string read_version_id(const std::string& path) {
  common::FileRead read = common::read_file_at(AT_FDCWD, path);
  // A read error part-way counts as unreadable, not as a shorter file.
  if (!read.ok()) return "";
  return parse_version_id(read.bytes);
}

}  // namespace runlift
