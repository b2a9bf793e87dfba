#include "loadscope/options.h"

#include <optional>

#include "common/quote.h"

namespace loadscope {
namespace {

struct DeclaredOption {
  std::string_view name;
  std::string_view usage;
  bool Options::*value;
};

// In alphabetical order of the names, the order of the usage text.
constexpr DeclaredOption kDeclaredOptions[] = {
    {"help", "Show help", &Options::help},
    {"ps", "run Processes list memory", &Options::ps},
    {"run", "run metric", &Options::run},
    {"version", "Show Current version", &Options::version},
};

// Undeclared, yet it asks for the usage text instead of failing.
constexpr std::string_view kHelpShorthand = "h";

const DeclaredOption* find_option(std::string_view name) {
  for (const DeclaredOption& option : kDeclaredOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// The boolean spellings Go's strconv.ParseBool accepts, and nothing else.
std::optional<bool> parse_bool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

ParseResult failure(std::string message) { return {ParseOutcome::kFailed, {}, std::move(message)}; }

}  // namespace

ParseResult parse_options(std::span<const std::string_view> arguments) {
  Options options;
  for (std::string_view argument : arguments) {
    // A lone "-" and anything without a leading hyphen end the options unread.
    if (argument.size() < 2 || argument[0] != '-') break;
    size_t hyphens = 1;
    if (argument[1] == '-') {
      if (argument.size() == 2) break;  // "--" ends the options and is used up
      hyphens = 2;
    }
    std::string_view name = argument.substr(hyphens);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failure("bad flag syntax: " + std::string(argument));
    }

    // The name ends at the first "=" (never its first character, see above).
    std::optional<std::string_view> value;
    if (size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }

    // The name is looked up before the value, so -x=junk reports the name.
    const DeclaredOption* option = find_option(name);
    if (option == nullptr) {
      if (name == kHelpShorthand) return {ParseOutcome::kUsageAsked, {}, {}};
      return failure("flag provided but not defined: -" + std::string(name));
    }
    // A boolean option never takes the next argument as its value.
    if (!value) {
      options.*option->value = true;
      continue;
    }
    std::optional<bool> parsed = parse_bool(*value);
    if (!parsed) {
      return failure("invalid boolean value " + common::quote_go(*value) + " for -" +
                     std::string(name) + ": parse error");
    }
    options.*option->value = *parsed;
  }
  return {ParseOutcome::kParsed, options, {}};
}

std::string usage_text(std::string_view program_name) {
  std::string text = "Usage of " + std::string(program_name) + ":\n";
  for (const DeclaredOption& option : kDeclaredOptions) {
    text += "  -";
    text += option.name;
    text += "\n    \t";
    text += option.usage;
    text += '\n';
  }
  return text;
}

}  // namespace loadscope
