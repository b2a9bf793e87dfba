/*
 * Maps the program's arguments to a Mode. No argument means upgrade. Exactly one argument naming
 * help or check, with one or two hyphens, selects that mode. Anything else is a usage error.
 */
#include "runlift/command_line.h"

namespace runlift {
namespace {

// `argument` without its one or two leading hyphens; empty when it has none.
std::string_view option_name(std::string_view argument) {
  // An argument without a hyphen gives an empty name, which matches nothing and becomes a usage
  // error.
  if (!argument.starts_with('-')) return {};
  // Only two hyphens are removed, so "---help" leaves "-help", which matches no option.
  argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
  return argument;
}

}  // namespace

Mode parse_command_line(const std::vector<std::string_view>& arguments) {
  if (arguments.empty()) return Mode::kUpgrade;
  // Two or more arguments are refused, even a repeated valid option.
  if (arguments.size() > 1) return Mode::kUsageError;
  std::string_view name = option_name(arguments.front());
  if (name == "help") return Mode::kHelp;
  if (name == "check") return Mode::kCheck;
  return Mode::kUsageError;
}

std::string usage_text() {
  return "Usage: runlift [-check | -help]\n"
         "  (no option)  upgrade the appliance's PHP runtime from 7.3 to 7.4\n"
         "  -check       check the upgrade's preconditions; changes nothing\n"
         "  -help        print this text\n"
         "Options take one or two hyphens.\n";
}

}  // namespace runlift
