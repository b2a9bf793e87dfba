// The operating system's release number, as the os-release file states it.
#pragma once

#include <string>
#include <string_view>

namespace runlift {

// The version identifier in the text of an os-release file: what follows
// "VERSION_ID=" on the last line that begins with it, with every double
// quote removed from both ends (VERSION_ID="10" gives 10). Lines end at a
// line feed; a carriage return just before it is not part of the line.
// Empty when no line begins with "VERSION_ID=".
std::string parse_version_id(std::string_view os_release);

// parse_version_id() of the file at `path`; empty when it cannot be read.
std::string read_version_id(const std::string& path);

}  // namespace runlift
