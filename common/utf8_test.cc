/*
 * Table test of decode_utf8 on valid sequences of one to four bytes and on each kind of invalid
 * one.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace common {
namespace {

// Every invalid case expects length 1, the one-byte step a caller resumes from.
TEST(Utf8, DecodesValidAndRejectsInvalidSequencesOneByteAtATime) {
  struct Case {
    std::string bytes;
    char32_t code_point;
    size_t length;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC3", 0xFFFD, 1},              // cut short
      {"\xC0\x80", 0xFFFD, 1},          // overlong
      {"\xED\xA0\x80", 0xFFFD, 1},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // past U+10FFFF
      {"\x80", 0xFFFD, 1},              // lone continuation
      {"\xFF", 0xFFFD, 1},
  };
  for (const Case& c : cases) {
    DecodedChar decoded = decode_utf8(c.bytes);
    EXPECT_EQ(decoded.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(decoded.length, c.length) << c.bytes;
  }
}

}  // namespace
}  // namespace common
