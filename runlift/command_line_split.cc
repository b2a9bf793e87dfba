#include "runlift/command_line_split.h"

#include <utility>

#include "common/text.h"
#include "common/utf8.h"

namespace runlift {
namespace {

// A word that came out quoted as a whole ("..." or '...') is given without
// its outer bytes. Only the ASCII marks count here; a word such as “x” keeps
// its curly quotes.
void strip_outer_quotes(std::string& word) {
  if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'')) {
    word = word.substr(1, word.size() - 2);
  }
}

}  // namespace

bool is_quotation_mark(char32_t c) {
  // Unicode's PropList.txt, Quotation_Mark, as ranges.
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x0022, 0x0022}, {0x0027, 0x0027}, {0x00AB, 0x00AB}, {0x00BB, 0x00BB}, {0x2018, 0x201F},
      {0x2039, 0x203A}, {0x2E42, 0x2E42}, {0x300C, 0x300F}, {0x301D, 0x301F}, {0xFE41, 0xFE44},
      {0xFF02, 0xFF02}, {0xFF07, 0xFF07}, {0xFF62, 0xFF63}};
  for (const auto& [first, last] : kRanges) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

std::vector<std::string> split_command_line(std::string_view command_line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char32_t open_quote = 0;  // the mark that opened the current quote, 0 outside one

  std::string_view rest = command_line;
  while (!rest.empty()) {
    common::DecodedChar c = common::decode_utf8(rest);
    std::string_view bytes = rest.substr(0, c.length);
    rest.remove_prefix(c.length);

    if (open_quote != 0) {
      word += bytes;
      if (c.valid && c.code_point == open_quote) open_quote = 0;
      continue;
    }
    if (c.valid && common::is_unicode_space(c.code_point)) {
      if (in_word) {
        strip_outer_quotes(word);
        words.push_back(std::move(word));
        word.clear();
        in_word = false;
      }
      continue;
    }
    if (c.valid && is_quotation_mark(c.code_point)) open_quote = c.code_point;
    word += bytes;
    in_word = true;
  }
  if (in_word) {
    strip_outer_quotes(word);
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace runlift
