/*
 * One table test. Each pair, followed by a `}` as inside an array, must either be refused with the
 * position left at 0, or be read up to exactly that `}`. When it is read, serialized::unserialize
 * must agree on the key's text, and read_simple_value, started where the decoder's key ended, must
 * give the same value and kind. The value must also match what the decoder makes of it, kind by
 * kind.
 */
#include "loadscope/history/simple_pair.h"

#include <gtest/gtest.h>

#include <string>

#include "serialized/unserialize.h"

namespace loadscope {
namespace {

// Pairs written as serialize writes them are read at once; every other form
// is left to the decoder. A pair read at once has the key and value the
// decoder gives it.
TEST(SimplePair, ReadsWhatSerializeWritesAsTheDecoderReadsIt) {
  // The table pairs accepted forms (18 digits, quotes inside a text found by its length) with near
  // misses: 19 digits, a leading zero, "-0", "+", an empty text, a length past the bytes, and
  // other kinds.
  const struct {
    const char* pair;
    bool simple;
  } cases[] = {
      {R"(i:5;s:1:"a";)", true},
      {R"(i:-12;N;)", true},
      {R"(s:3:"abc";i:0;)", true},
      {R"(i:0;i:-7;)", true},
      {R"(s:2:"";";s:2:";"";)", true},
      {R"(s:1:"x";s:3:"a"b";)", true},
      {R"(i:999999999999999999;N;)", true},
      {R"(i:-999999999999999999;i:3;)", true},
      {R"(s:1:"a";N;)", true},
      {R"(i:1234567890123456789;N;)", false},
      {R"(i:-1234567890123456789;i:1;)", false},
      {R"(i:007;N;)", false},
      {R"(i:-0;N;)", false},
      {R"(i:+5;N;)", false},
      {R"(s:01:"a";N;)", false},
      {R"(s:1:"a";s:0:"";)", false},
      {R"(s:1:"b";b:1;)", false},
      {R"(s:1:"c";d:1.5;)", false},
      {R"(s:1:"d";a:0:{})", false},
      {R"(d:2;s:1:"a";)", false},
      {R"(s:1:"f";i:+1;)", false},
      {R"(s:1:"g";i:01;)", false},
      {R"(i:1;s:6:"short";)", false},
      {R"(i:1;s:2:"a";)", false},
      {R"(s:1:"a)", false},
  };
  for (const auto& c : cases) {
    // The trailing `}` shows whether the reader stops exactly before it.
    const std::string bytes = std::string(c.pair) + "}";
    std::size_t at = 0;
    SimplePair pair;
    const bool simple = read_simple_pair(bytes, &at, &pair);
    EXPECT_EQ(simple, c.simple) << c.pair;
    if (!simple) {
      EXPECT_EQ(at, 0u) << c.pair;
      continue;
    }
    EXPECT_EQ(at, bytes.size() - 1) << c.pair;
    // The decoder reads the key first; key.end is where the value starts.
    serialized::DecodeResult key = serialized::unserialize(bytes);
    ASSERT_FALSE(key.failure.has_value()) << c.pair;
    EXPECT_EQ(serialized::array_key_text(key.value), std::string(pair.key)) << c.pair;
    // The value alone, after its key, is read the same way.
    std::size_t value_at = key.end;
    SimplePair value_alone;
    EXPECT_TRUE(read_simple_value(bytes, &value_at, &value_alone)) << c.pair;
    EXPECT_EQ(value_at, bytes.size() - 1) << c.pair;
    EXPECT_EQ(value_alone.value, pair.value) << c.pair;
    EXPECT_EQ(value_alone.value_kind, pair.value_kind) << c.pair;
    serialized::DecodeResult value =
        serialized::unserialize(std::string_view(bytes).substr(key.end));
    ASSERT_FALSE(value.failure.has_value()) << c.pair;
    switch (pair.value_kind) {
      case SimplePair::Kind::kNoValue:
        EXPECT_TRUE(std::holds_alternative<serialized::NoValue>(value.value.data)) << c.pair;
        break;
      case SimplePair::Kind::kInteger:
        // Comparing against to_string holds only because leading zeros, plus signs and "-0" were
        // refused.
        EXPECT_EQ(std::to_string(std::get<std::int64_t>(value.value.data)), pair.value) << c.pair;
        break;
      case SimplePair::Kind::kText:
        EXPECT_EQ(std::get<std::string>(value.value.data), pair.value) << c.pair;
        break;
    }
  }
}

}  // namespace
}  // namespace loadscope
