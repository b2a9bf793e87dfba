#include "loadscope/process_name.h"

#include <utf8proc.h>

#include "common/path_parts.h"
#include "common/text.h"
#include "common/utf8.h"
#include "loadscope/name_patterns.h"

namespace loadscope {
namespace {

constexpr std::string_view kSquid = "squid";

// The group that `group_of` finds in `text` when that is not empty, else `text`.
std::string_view group_or_text(std::string_view (*group_of)(std::string_view),
                               std::string_view text) {
  std::string_view group = group_of(text);
  return group.empty() ? text : group;
}

}  // namespace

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

// Every step but the last keeps a part of the text, so the name is a view of
// the command text until it is lower-cased.
std::string clean_processname(std::string_view command_text) {
  std::string_view name = common::trim_space(command_text);
  if (name.empty()) return {};
  name = group_or_text(before_bracket, name);
  if (name.front() == '/') name = common::last_path_element(name);
  name = group_or_text(before_colon, name);
  name = group_or_text(first_bracketed, name);
  if (names_squid_worker(name)) name = kSquid;
  return to_lower_utf8(name);
}

}  // namespace loadscope
