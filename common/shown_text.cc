#include "common/shown_text.h"

namespace common {
namespace {

constexpr char kShownControl = '?';
constexpr size_t kLongestUtf8Tail = 3;

bool is_continuation_byte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool is_c0_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// U+0080 to U+009F are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
bool starts_c1_control(std::string_view text, size_t at) {
  return static_cast<unsigned char>(text[at]) == 0xC2 && at + 1 < text.size() &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

// The characters that reorder or break the text around them: U+2028 and
// U+2029 (line and paragraph separators, E2 80 A8 and A9), the bidirectional
// embeddings and overrides U+202A to U+202E (E2 80 AA to AE) and isolates
// U+2066 to U+2069 (E2 81 A6 to A9).
bool starts_layout_control(std::string_view text, size_t at) {
  if (static_cast<unsigned char>(text[at]) != 0xE2 || at + 2 >= text.size()) return false;
  auto second = static_cast<unsigned char>(text[at + 1]);
  auto third = static_cast<unsigned char>(text[at + 2]);
  return (second == 0x80 && third >= 0xA8 && third <= 0xAE) ||
         (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

}  // namespace

std::string_view cut_text(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  for (size_t back = 0; back < kLongestUtf8Tail && end > 0; ++back) {
    if (!is_continuation_byte(static_cast<unsigned char>(text[end]))) break;
    --end;
  }
  // Past three continuation bytes there is no character to keep whole.
  if (is_continuation_byte(static_cast<unsigned char>(text[end]))) end = limit;
  return text.substr(0, end);
}

std::string without_controls(std::string_view text, Controls controls) {
  std::string shown;
  append_without_controls(shown, text, controls);
  return shown;
}

void append_without_controls(std::string& shown, std::string_view text, Controls controls) {
  const bool all = controls == Controls::kAll;
  shown.reserve(shown.size() + text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    if (is_c0_control(static_cast<unsigned char>(text[at]))) {
      shown += kShownControl;
    } else if (all && starts_c1_control(text, at)) {
      shown += kShownControl;
      ++at;
    } else if (all && starts_layout_control(text, at)) {
      shown += kShownControl;
      at += 2;
    } else {
      shown += text[at];
    }
  }
}

void append_shown_text(std::string& shown, std::string_view text) {
  std::string_view kept = cut_text(text);
  append_without_controls(shown, kept);
  if (kept.size() < text.size()) shown += kCutMarker;
}

}  // namespace common
