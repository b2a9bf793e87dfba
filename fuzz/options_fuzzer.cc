// parse_options on any argument vector (the input split at NUL bytes): no
// crash, and the result is one of the three outcomes in its stated form.
#include <cstddef>
#include <cstdint>

#include "fuzz/check.h"
#include "loadscope/options.h"

namespace {

bool starts_with_any(const std::string& text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> arguments = fuzz::split_at_nul(fuzz::as_text(data, size));
  loadscope::ParseResult result = loadscope::parse_options(arguments);
  switch (result.outcome) {
    case loadscope::ParseOutcome::kParsed:
    case loadscope::ParseOutcome::kUsageAsked:
      fuzz::check(result.error.empty(), "an error text without a failure");
      break;
    case loadscope::ParseOutcome::kFailed:
      fuzz::check(starts_with_any(result.error, {"bad flag syntax: ", "flag provided but not defined: -",
                                                 "invalid boolean value \""}),
                  "an error text of an unknown form");
      break;
  }
  if (result.outcome != loadscope::ParseOutcome::kParsed) {
    fuzz::check(!result.options.help && !result.options.version && !result.options.run && !result.options.ps,
                "options set beside a failure or a usage request");
  }
  return 0;
}
