#include "runlift/os_release.h"

#include <fstream>
#include <sstream>

namespace runlift {
namespace {

constexpr std::string_view kVersionKey = "VERSION_ID=";

}  // namespace

std::string parse_version_id(std::string_view os_release) {
  std::string_view found;
  while (!os_release.empty()) {
    size_t end = os_release.find('\n');
    std::string_view line = os_release.substr(0, end);
    os_release.remove_prefix(end == std::string_view::npos ? os_release.size() : end + 1);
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
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream content;
  content << in.rdbuf();
  // A read error part-way counts as unreadable, not as a shorter file.
  if (in.bad()) return "";
  return parse_version_id(content.str());
}

}  // namespace runlift
