// runlift's command line: no argument runs the upgrade; -help prints the
// usage text; -check checks the upgrade's preconditions and changes nothing.
// Each option takes one or two hyphens (-check, --check). Anything else is a
// usage error, answered before anything on the machine is touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace runlift {

enum class Mode { kUpgrade, kHelp, kCheck, kUsageError };

// The mode that `arguments` (without the program name) ask for.
Mode parse_command_line(const std::vector<std::string_view>& arguments);

// The usage text, ending with a line feed.
std::string usage_text();

}  // namespace runlift
