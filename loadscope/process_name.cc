#include "loadscope/process_name.h"

#include <utf8proc.h>

#include <utility>

#include "common/text.h"
#include "common/utf8.h"
#include "loadscope/unix.h"

namespace loadscope {
namespace {

constexpr std::string_view kBeforeBracketPattern = R"(^(.+?)\s+\[)";
constexpr std::string_view kBeforeColonPattern = R"(^(.+?):)";
constexpr std::string_view kBracketedPattern = R"([\(\[](.+?)[\)\]])";
// The one group is never empty when it matches, so a non-empty group means a match.
constexpr std::string_view kSquidWorkerPattern = R"(squid-([0-9+]|coord))";

constexpr std::string_view kSquid = "squid";

// Replaces `text` by the pattern's group when that is not empty.
void keep_group(std::string_view pattern, std::string& text) {
  std::string group = regex_group1(pattern, text);
  if (!group.empty()) text = std::move(group);
}

}  // namespace

std::string last_path_element(std::string_view path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return path.empty() ? "" : "/";
  path = path.substr(0, end + 1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string to_lower_utf8(std::string_view text) {
  std::string lower;
  lower.reserve(text.size());
  while (!text.empty()) {
    unsigned char byte = static_cast<unsigned char>(text.front());
    if (byte < 0x80) {  // the common case, without a table look-up
      lower += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
      text.remove_prefix(1);
      continue;
    }
    common::DecodedChar c = common::decode_utf8(text);
    common::append_utf8(lower, static_cast<char32_t>(
                                   utf8proc_tolower(static_cast<utf8proc_int32_t>(c.code_point))));
    text.remove_prefix(c.length);
  }
  return lower;
}

std::string clean_processname(std::string_view command_text) {
  std::string name(common::trim_space(command_text));
  if (name.empty()) return name;
  keep_group(kBeforeBracketPattern, name);
  if (name.front() == '/') name = last_path_element(name);
  keep_group(kBeforeColonPattern, name);
  keep_group(kBracketedPattern, name);
  if (!regex_group1(kSquidWorkerPattern, name).empty()) name = kSquid;
  return to_lower_utf8(name);
}

}  // namespace loadscope
