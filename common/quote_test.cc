#include "common/quote.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(QuoteGo, MatchesGoQuoteForEveryKindOfCharacter) {
  struct Case {
    std::string_view text;
    const char* quoted;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      // Plain and printable text stays as it is, the single quote too.
      {""sv, R"("")"},
      {"yes"sv, R"("yes")"},
      {"a b'c"sv, R"("a b'c")"},
      {"~!@#$%^&*()_+{}|:<>?`"sv, R"("~!@#$%^&*()_+{}|:<>?`")"},
      {"\xC3\xA9t\xC3\xA9"sv, "\"\xC3\xA9t\xC3\xA9\""},                // été
      {"\xE6\x97\xA5\xE6\x9C\xAC"sv, "\"\xE6\x97\xA5\xE6\x9C\xAC\""},  // 日本
      {"e\xCC\x81"sv, "\"e\xCC\x81\""},                                // combining acute (Mn)
      {"\xE2\x82\xAC\xC2\xA7"sv, "\"\xE2\x82\xAC\xC2\xA7\""},          // € § (Sc, Po)
      {"\xF0\x9F\x98\x80"sv, "\"\xF0\x9F\x98\x80\""},                  // U+1F600 (So)
      {"\xEF\xBF\xBD"sv, "\"\xEF\xBF\xBD\""},  // a well-formed U+FFFD is a printable symbol
      // Quote and backslash.
      {"say \"hi\""sv, R"("say \"hi\"")"},
      {"C:\\dir"sv, R"("C:\\dir")"},
      // Letter escapes.
      {"ja\n"sv, R"("ja\n")"},
      {"\a\b\f\n\r\t\v"sv, R"("\a\b\f\n\r\t\v")"},
      // Other ASCII controls and DEL as two hex digits.
      {"\0"sv, R"("\x00")"},
      {"\x01\x1B\x1F"sv, R"("\x01\x1b\x1f")"},
      {"\x7F"sv, R"("\x7f")"},
      // Bytes that are not valid UTF-8, each on its own.
      {"\xFF"sv, R"("\xff")"},
      {"ab\xC3"sv, R"("ab\xc3")"},                      // truncated sequence
      {"\xC3("sv, R"("\xc3(")"},                        // lead byte without continuation
      {"\xC0\x80"sv, R"("\xc0\x80")"},                  // overlong NUL
      {"\xED\xA0\x80"sv, R"("\xed\xa0\x80")"},          // encoded surrogate
      {"\xF4\x90\x80\x80"sv, R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\x80x"sv, R"("\x80x")"},                        // stray continuation byte
      // Non-printable characters past ASCII: \u below U+10000, \U above.
      {"\xC2\x85"sv, R"("\u0085")"},                        // NEL (Cc)
      {"\xC2\xA0"sv, R"("\u00a0")"},                        // no-break space (Zs)
      {"\xC2\xAD"sv, R"("\u00ad")"},                        // soft hyphen (Cf)
      {"\xCD\xB8"sv, R"("\u0378")"},                        // unassigned
      {"\xE2\x80\x8B"sv, R"("\u200b")"},                    // zero-width space (Cf)
      {"\xE2\x80\xA8\xE2\x80\xA9"sv, R"("\u2028\u2029")"},  // line and paragraph separators
      {"\xE3\x80\x80"sv, R"("\u3000")"},                    // ideographic space (Zs)
      {"\xEE\x80\x80"sv, R"("\ue000")"},                    // private use
      {"\xEF\xBB\xBF"sv, R"("\ufeff")"},                    // byte order mark (Cf)
      {"\xF3\xA0\x80\x81"sv, R"("\U000e0001")"},            // language tag (Cf)
      {"\xF3\xB0\x80\x80"sv, R"("\U000f0000")"},            // private use, plane 15
      {"\xF4\x8F\xBF\xBF"sv, R"("\U0010ffff")"},            // noncharacter
      // A mix, to see that positions stay aligned after multi-byte characters.
      {"\xC3\xA9\n\xFF\xE2\x80\x8Bz"sv, "\"\xC3\xA9\\n\\xff\\u200bz\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_go(c.text), c.quoted)
        << "input bytes: " << testing::PrintToString(std::string(c.text));
  }
}

}  // namespace
}  // namespace common
