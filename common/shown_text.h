// Command texts and process names as the memory report shows them. Both come
// from whatever a process put into its first argument, and the report prints
// them into an admin's terminal (`loadscope -ps`) and, every minute, into the
// daemon's log: there a line feed would forge log lines, an escape sequence
// would act on the terminal, and a 128 KiB argument per process would fill
// the disk, and a right-to-left override would show a name reversed. So, as
// ps does, control characters are shown as "?", and each text is cut at a
// bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// The most bytes of a command text or process name that the report shows,
// and that the process memory file keeps of a name.
inline constexpr size_t kShownTextLimit = 256;
// What follows a shown text that was cut.
inline constexpr std::string_view kCutMarker = "...";

// The first `limit` bytes of `text`, or fewer so that the cut never falls
// inside a UTF-8 character (it moves back over at most three continuation
// bytes); `text` itself when it is no longer than `limit`.
std::string_view cut_text(std::string_view text, size_t limit = kShownTextLimit);

// Which characters without_controls shows as "?".
enum class Controls {
  kAll,     // every control character, as below
  kC0Only,  // the bytes below 0x20 and 0x7f alone (runlift's messages)
};

// `text` with each control character shown as "?": the bytes below 0x20,
// 0x7f, the C1 controls U+0080 to U+009F, and the characters that reorder
// or break a line for a reader (U+2028, U+2029, the bidirectional controls
// U+202A to U+202E and U+2066 to U+2069), in their UTF-8 form; with
// Controls::kC0Only the first two alone. Every other byte, invalid UTF-8
// included, stays as it is.
std::string without_controls(std::string_view text, Controls controls = Controls::kAll);
// The same appended to `shown`.
void append_without_controls(std::string& shown, std::string_view text,
                             Controls controls = Controls::kAll);

// Appends `text` to `shown` as the report shows it: cut_text, then
// append_without_controls, then kCutMarker when something was cut off.
void append_shown_text(std::string& shown, std::string_view text);

}  // namespace common
