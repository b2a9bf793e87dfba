// loadscope's command line: four boolean options, read the way Go's flag
// package reads them (one or two hyphens, an optional "=value", parsing ends
// at the first non-option), with the same messages and usage text.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace loadscope {

// Exit status after an option error (undeclared option, bad syntax, bad value).
inline constexpr int kOptionErrorStatus = 2;

struct Options {
  bool help = false;     // -help
  bool version = false;  // -version
  bool run = false;      // -run
  bool ps = false;       // -ps
};

enum class ParseOutcome {
  kParsed,      // `options` holds the values given
  kUsageAsked,  // -h: print the usage text, exit 0; later arguments were not read
  kFailed,      // `error` holds the message line: print it, then the usage text, exit 2
};

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::kParsed;
  Options options;
  std::string error;  // the message without its line feed, set only for kFailed
};

// Reads `arguments` (those after the program name) left to right, stopping at
// the first argument that does not begin with a hyphen, at a lone "-" and
// after "--"; the rest is ignored. An option given twice keeps its last value.
// Stops at the first error, which is then the whole result.
ParseResult parse_options(std::span<const std::string_view> arguments);

// "Usage of <program_name>:\n" and two lines per option, in alphabetical
// order: "  -name\n" and "    \t<usage text>\n".
std::string usage_text(std::string_view program_name);

}  // namespace loadscope
