// format_size on any byte count (the first eight input bytes): no crash and
// no undefined behaviour, and the text is a number, a space and a unit.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/check.h"
#include "loadscope/format_size.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t bytes = 0;
  std::memcpy(&bytes, data, std::min(size, sizeof bytes));
  std::string text = loadscope::format_size(bytes);
  size_t space = text.find(' ');
  fuzz::check(space != std::string::npos && space > 0, "no number before the unit");
  std::string_view unit = std::string_view(text).substr(space + 1);
  bool known = false;
  for (std::string_view name : {"B", "kB", "MB", "GB", "TB", "PB", "EB"}) known = known || unit == name;
  fuzz::check(known, "an unknown unit");
  fuzz::check(text.find_first_not_of("0123456789.") == space, "a number that is not plain digits");
  return 0;
}
