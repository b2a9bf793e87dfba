#include "loadscope/name_patterns.h"

#include <algorithm>

namespace loadscope {
namespace {

// "\s" of the patterns; a vertical tab is not among them.
bool is_pattern_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_closing_bracket(char c) { return c == ')' || c == ']'; }

// The first "(" or "[" at `from` or after it, or npos. (find_first_of looks
// each byte up in the set with a call of its own.)
size_t find_opening_bracket(std::string_view text, size_t from) {
  for (size_t at = from; at < text.size(); ++at) {
    if (text[at] == '(' || text[at] == '[') return at;
  }
  return std::string_view::npos;
}
constexpr std::string_view kSquidPrefix = "squid-";
constexpr std::string_view kCoordinator = "coord";

}  // namespace

std::string_view before_bracket(std::string_view text) {
  // "." stops at the first line feed, which may still begin the white space.
  const size_t last_end = std::min(text.find('\n'), text.size() - (text.empty() ? 0 : 1));
  size_t end = 1;
  while (end <= last_end && end < text.size()) {
    if (!is_pattern_space(text[end])) {
      ++end;
      continue;
    }
    size_t after = end;
    while (after < text.size() && is_pattern_space(text[after])) ++after;
    if (after < text.size() && text[after] == '[') return text.substr(0, end);
    // Any end inside this run has the same run after it.
    end = after;
  }
  return {};
}

std::string_view before_colon(std::string_view text) {
  if (text.size() < 2) return {};
  size_t colon = text.find(':', 1);
  if (colon == std::string_view::npos) return {};
  if (text.substr(0, colon).find('\n') != std::string_view::npos) return {};
  return text.substr(0, colon);
}

std::string_view first_bracketed(std::string_view text) {
  size_t open = find_opening_bracket(text, 0);
  while (open != std::string_view::npos && open + 2 < text.size()) {
    if (text[open + 1] == '\n') {
      open = find_opening_bracket(text, open + 2);
      continue;
    }
    size_t close = open + 2;
    while (close < text.size() && !is_closing_bracket(text[close]) && text[close] != '\n') ++close;
    if (close == text.size()) return {};  // no later bracket finds a closing one either
    if (text[close] != '\n') return text.substr(open + 1, close - open - 1);
    // Every opening bracket before this line feed meets it first as well.
    open = find_opening_bracket(text, close + 1);
  }
  return {};
}

bool names_squid_worker(std::string_view text) {
  for (size_t at = text.find(kSquidPrefix); at != std::string_view::npos;
       at = text.find(kSquidPrefix, at + 1)) {
    std::string_view rest = text.substr(at + kSquidPrefix.size());
    if (rest.empty()) return false;
    if ((rest[0] >= '0' && rest[0] <= '9') || rest[0] == '+' || rest.starts_with(kCoordinator))
      return true;
  }
  return false;
}

}  // namespace loadscope
