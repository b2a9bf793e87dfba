#include "runlift/archive_listing.h"

namespace runlift {
namespace {

// The kind a listed member's first letter stands for, when unpacking it
// would make a device node, a FIFO or a socket; nothing for every other
// letter: a file ('-', and 'C' for a contiguous one, which tar unpacks as a
// file), a directory, a link, a volume header ('V', which tar skips), and
// the letters of vendor types ('?', which tar unpacks as files). What tar
// cannot unpack (a continued member, 'M') fails the unpack itself.
std::string_view refused_kind(char type) {
  switch (type) {
    case 'b':
      return "a block device";
    case 'c':
      return "a character device";
    case 'p':
      return "a FIFO";
    case 's':
      return "a socket";
    default:
      return "";
  }
}

// A member line starts with its ten-letter mode ("brw-r--r--") and a space.
bool is_member_line(std::string_view line) {
  if (line.size() < 12 || line[10] != ' ') return false;
  for (char c : line.substr(1, 9)) {
    if (c != '-' && c != 'r' && c != 'w' && c != 'x' && c != 's' && c != 'S' && c != 't' &&
        c != 'T')
      return false;
  }
  return true;
}

// The name: what follows the mode, owner, size, date and time fields.
std::string_view member_name(std::string_view line) {
  for (int field = 0; field < 5; ++field) {
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return line;
    line.remove_prefix(space);
    size_t next = line.find_first_not_of(' ');
    if (next == std::string_view::npos) return "";
    line.remove_prefix(next);
  }
  return line;
}

}  // namespace

std::string refused_archive_member(const std::vector<std::string>& listing,
                                   std::string_view archive_path) {
  for (const std::string& line : listing) {
    if (!is_member_line(line)) continue;
    std::string_view kind = refused_kind(line[0]);
    if (kind.empty()) continue;
    return "Archive " + std::string(archive_path) + " refused: " + std::string(member_name(line)) +
           " is " + std::string(kind);
  }
  return "";
}

}  // namespace runlift
