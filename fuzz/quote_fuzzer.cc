// quote_go on any bytes: no crash, and the quoted text is valid UTF-8 between
// two double quotes, with no control character left unescaped.
#include <cstddef>
#include <cstdint>

#include "common/quote.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string quoted = common::quote_go(fuzz::as_text(data, size));
  fuzz::check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', "not between double quotes");
  fuzz::check(fuzz::is_valid_utf8(quoted), "a quoted text that is not valid UTF-8");
  for (char c : quoted) {
    auto byte = static_cast<unsigned char>(c);
    fuzz::check(byte >= 0x20 && byte != 0x7F, "a control character left in a quoted text");
  }
  // Inside the quotes, every double quote is escaped.
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] == '\\') {
      ++i;
      continue;
    }
    fuzz::check(quoted[i] != '"', "an unescaped double quote inside the quotes");
  }
  return 0;
}
