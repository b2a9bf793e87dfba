#include "runlift/command_line_split.h"

#include <gtest/gtest.h>

namespace runlift {
namespace {

using Words = std::vector<std::string>;

struct SplitCase {
  std::string_view line;
  Words words;
};

TEST(SplitCommandLine, Table) {
  const SplitCase cases[] = {
      // The form every command of the upgrade takes.
      {"/bin/bash -c \"cp -rf /tmp/php//usr/include/* /usr/include/\"",
       {"/bin/bash", "-c", "cp -rf /tmp/php//usr/include/* /usr/include/"}},
      {"/bin/bash -c \"apt-mark hold php8* || true\"",
       {"/bin/bash", "-c", "apt-mark hold php8* || true"}},
      {"", {}},
      {" \t\n ", {}},
      // Runs of white space, any Unicode white space, separate words.
      {"  a \t b\n\nc  ", {"a", "b", "c"}},
      {"a\u00a0b\u3000c\u2028d\u0085e", {"a", "b", "c", "d", "e"}},
      // Not white space: zero-width space, a non-breaking-looking letter.
      {"a\u200bb", {"a\u200bb"}},
      // Quotes keep white space; the outer ASCII quotes go.
      {"'a b' \"c d\"", {"a b", "c d"}},
      {"\"\"", {""}},
      {"x \"\" y", {"x", "", "y"}},
      // A quote opens in mid-word and the marks inside stay.
      {"a\"b c\"d e", {"a\"b c\"d", "e"}},
      {"--opt='x y'", {"--opt='x y'"}},
      // Only the same character closes a quote.
      {"\"it's here\" next", {"it's here", "next"}},
      {"'say \"hi\" now' x", {"say \"hi\" now", "x"}},
      // A word of two or more bytes starting with a quote loses its first and
      // last byte, even when the last byte is no quote.
      {"\"ab\"cd", {"ab\"c"}},
      {"'ab", {"a"}},
      {"\"", {"\""}},
      // An unclosed quote runs to the end of the line, white space and all.
      {"echo \"a b", {"echo", "a "}},
      {"echo 'a \"b c", {"echo", "a \"b "}},
      // Curly and other Unicode quotes group words but are not stripped.
      {"echo \u201ca b\u201c c", {"echo", "\u201ca b\u201c", "c"}},
      // “ opened, so ” does not close it: the quote runs to the next “.
      {"echo \u201ca b\u201d c d", {"echo", "\u201ca b\u201d c d"}},
      {"\u00abx y\u00ab \u300cp q\u300c \uff02r s\uff02",
       {"\u00abx y\u00ab", "\u300cp q\u300c", "\uff02r s\uff02"}},
      {"\u2e42a b\u2e42 \ufe41c d\ufe41", {"\u2e42a b\u2e42", "\ufe41c d\ufe41"}},
      // Not quotation marks: backtick, prime.
      {"`a b` \u2032c d\u2032", {"`a", "b`", "\u2032c", "d\u2032"}},
      // Invalid UTF-8 bytes are kept and split nothing; a truncated sequence
      // before a space does not swallow the space.
      {"a\xff b\xe2\x80 c", {"a\xff", "b\xe2\x80", "c"}},
      {"'\xc3' x", {"\xc3", "x"}},
      // A quote that opens with an invalid byte inside still ends at its mark.
      {"\"\xfe x\" y", {"\xfe x", "y"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(split_command_line(c.line), c.words) << "line: " << c.line;
  }
}

TEST(IsQuotationMark, PropertyListEdges) {
  for (char32_t mark : {0x22, 0x27, 0xAB, 0xBB, 0x2018, 0x201F, 0x2039, 0x203A, 0x2E42, 0x300C,
                        0x300F, 0x301D, 0x301F, 0xFE41, 0xFE44, 0xFF02, 0xFF07, 0xFF62, 0xFF63}) {
    EXPECT_TRUE(is_quotation_mark(mark)) << std::hex << static_cast<unsigned>(mark);
  }
  for (char32_t other : {0x21, 0x23, 0x60, 0xAA, 0xBC, 0x2017, 0x2020, 0x2032, 0x2E41, 0x300B,
                         0x3010, 0x301C, 0x3020, 0xFE40, 0xFE45, 0xFF03, 0xFF61, 0xFF64, 0xFFFD}) {
    EXPECT_FALSE(is_quotation_mark(other)) << std::hex << static_cast<unsigned>(other);
  }
}

}  // namespace
}  // namespace runlift
