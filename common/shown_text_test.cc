#include "common/shown_text.h"

#include <gtest/gtest.h>

namespace common {
namespace {

using namespace std::string_literals;

// The text as the report writes it.
std::string shown_text(std::string_view text) {
  std::string shown;
  append_shown_text(shown, text);
  return shown;
}

TEST(ShownText, ControlCharactersAreShownAsQuestionMarks) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"/usr/sbin/sshd", "/usr/sbin/sshd"},
      {"", ""},
      {"line\nforged 2026/12/17 10:00:00 Running...", "line?forged 2026/12/17 10:00:00 Running..."},
      {"\x1b]0;owned\a\x1b[2J", "?]0;owned??[2J"},
      {"tab\tcr\rnul\0end"s, "tab?cr?nul?end"},
      {"\x01\x1f\x20\x7e\x7f", "?? ~?"},
      {"c1 \xc2\x9b"
       "31m \xc2\x80\xc2\x9f",
       "c1 ?31m ??"},  // CSI and the C1 bounds
      {"not c1: \xc2\xa0 \xc2\x7f caf\xc3\xa9", "not c1: \xc2\xa0 \xc2? caf\xc3\xa9"},
      {"invalid \xff\x9b\xc2", "invalid \xff\x9b\xc2"},  // not UTF-8: kept as it is
      {"\u3000 [ünï] ✓", "\u3000 [ünï] ✓"},
      // Reordering and line breaking: U+2028 to U+202E, U+2066 to U+2069;
      // their neighbours U+2027, U+202F, U+2065 and U+206A stay.
      {"evil\u202Egpj.exe", "evil?gpj.exe"},
      {"a\u2028b\u2029c", "a?b?c"},
      {"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069", "????????"},
      {"\u2027\u202F\u2065\u206A", "\u2027\u202F\u2065\u206A"},
      {"cut \xE2\x80", "cut \xE2\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_controls(c.text), c.shown) << c.text;
    EXPECT_EQ(shown_text(c.text), c.shown) << c.text;
  }
}

TEST(ShownText, C0OnlyLeavesOtherCharactersAlone) {
  EXPECT_EQ(without_controls("a\nb\tc\x7f\x1b[0m"s, Controls::kC0Only), "a?b?c??[0m");
  EXPECT_EQ(without_controls("c1 \xc2\x9b evil\u202Egpj a\u2028b"s, Controls::kC0Only),
            "c1 \xc2\x9b evil\u202Egpj a\u2028b");
}

TEST(ShownText, LongTextsAreCutAtTheBoundAndMarked) {
  const std::string bound(kShownTextLimit, 'a');
  const std::string e_acute = "\xc3\xa9";
  const std::string check_mark = "\xe2\x9c\x93";
  const std::string emoji = "\xf0\x9f\x98\x80";
  const struct {
    std::string text;
    std::string cut;    // cut_text
    std::string shown;  // shown_text
  } cases[] = {
      {bound, bound, bound},
      {bound + "b", bound, bound + "..."},
      {std::string(131000, 'a'), bound, bound + "..."},
      // Never inside a character: back to its first byte.
      {bound.substr(1) + e_acute, bound.substr(1), bound.substr(1) + "..."},
      {bound.substr(2) + check_mark, bound.substr(2), bound.substr(2) + "..."},
      {bound.substr(3) + emoji, bound.substr(3), bound.substr(3) + "..."},
      {bound.substr(4) + emoji + "z", bound.substr(4) + emoji, bound.substr(4) + emoji + "..."},
      // Continuation bytes that belong to no character: cut at the bound.
      {bound.substr(4) + std::string(10, '\x80'), bound.substr(4) + std::string(4, '\x80'),
       bound.substr(4) + std::string(4, '\x80') + "..."},
      // Controls past the bound are cut off; those before it are shown as "?".
      {std::string(kShownTextLimit - 1, '\n') + "x\n", std::string(kShownTextLimit - 1, '\n') + "x",
       std::string(kShownTextLimit - 1, '?') + "x..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_text(c.text), c.cut) << c.text.size();
    EXPECT_EQ(shown_text(c.text), c.shown) << c.text.size();
  }
  EXPECT_EQ(cut_text("abcdef", 3), "abc");
  EXPECT_EQ(cut_text("ab" + e_acute, 3), "ab");
  EXPECT_EQ(cut_text(e_acute, 1), "");
}

}  // namespace
}  // namespace common
