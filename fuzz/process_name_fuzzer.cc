// clean_processname on any command text: no crash, and the name it gives is
// valid UTF-8, already lower case, and empty only for a text made of white
// space.
#include <cstddef>
#include <cstdint>

#include "common/path_parts.h"
#include "common/text.h"
#include "fuzz/check.h"
#include "loadscope/process_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view command_text = fuzz::as_text(data, size);
  std::string name = loadscope::clean_processname(command_text);
  fuzz::check(fuzz::is_valid_utf8(name), "a process name that is not valid UTF-8");
  fuzz::check(loadscope::to_lower_utf8(name) == name, "a process name that is not lower case");
  fuzz::check(name.empty() == common::trim_space(command_text).empty(),
              "an empty name for a text that is not only white space");

  std::string_view element = common::last_path_element(command_text);
  fuzz::check(element.find('/') == std::string_view::npos || element == "/",
              "a last path element holding a slash");
  return 0;
}
