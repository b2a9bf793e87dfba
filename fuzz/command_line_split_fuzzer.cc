// split_command_line on any line: no crash, the words never hold more bytes
// than the line, and a line without quotation marks splits exactly as
// split_fields splits it at white space.
#include <cstddef>
#include <cstdint>

#include "common/text.h"
#include "common/utf8.h"
#include "fuzz/check.h"
#include "runlift/command_line_split.h"

namespace {

bool has_quotation_mark(std::string_view line) {
  while (!line.empty()) {
    common::DecodedChar c = common::decode_utf8(line);
    if (c.valid && runlift::is_quotation_mark(c.code_point)) return true;
    line.remove_prefix(c.length);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line = fuzz::as_text(data, size);
  std::vector<std::string> words = runlift::split_command_line(line);
  size_t bytes = 0;
  for (const std::string& word : words) bytes += word.size();
  fuzz::check(bytes <= line.size(), "words longer than the line");

  if (has_quotation_mark(line)) return 0;
  std::vector<std::string_view> fields = common::split_fields(line);
  fuzz::check(std::equal(words.begin(), words.end(), fields.begin(), fields.end()),
              "a line without quotes split otherwise than at white space");
  for (const std::string& word : words) fuzz::check(!word.empty(), "an empty word without quotes");
  return 0;
}
