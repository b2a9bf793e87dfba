/*
 * Tests value_text on values decoded from PHP-serialized text. The first test checks each kind in
 * its default form. The second checks a value nested to the decoder's deepest level, written while
 * running on a deliberately small stack.
 */
#include "loadscope/value_text.h"

#include <gtest/gtest.h>

#include "serialized/unserialize.h"
#include "tests/support/small_stack.h"

namespace loadscope {
namespace {

// The map cases show key order: "b" is given first but written after "a", and the key 5 comes
// before "k".
TEST(ValueText, EachKindInItsDefaultForm) {
  const struct {
    const char* serialized;
    const char* text;
  } cases[] = {
      {"N;", "<nil>"},
      {"b:1;", "true"},
      {"b:0;", "false"},
      {"i:-42;", "-42"},
      {"d:0.5;", "0.5"},
      {"d:1000000;", "1e+06"},
      {"s:3:\"a b\";", "a b"},
      {"a:0:{}", "[]"},
      {"a:2:{i:0;s:1:\"x\";i:1;i:2;}", "[x 2]"},
      {"a:2:{s:1:\"b\";i:1;s:1:\"a\";N;}", "map[a:<nil> b:1]"},
      {"a:2:{s:1:\"k\";a:0:{}i:5;a:1:{i:0;a:1:{s:1:\"z\";b:1;}}}", "map[5:[map[z:true]] k:[]]"},
  };
  for (const auto& c : cases) {
    serialized::DecodeResult decoded = serialized::unserialize(c.serialized);
    // ASSERT stops the loop at a case that fails to decode, so value_text never sees a bad value.
    ASSERT_FALSE(decoded.failure.has_value()) << c.serialized;
    EXPECT_EQ(value_text(decoded.value), c.text) << c.serialized;
  }
}

// The deepest value the decoder gives (4096 levels, PHP's limit) is written
// without recursion: a small stack is plenty.
TEST(ValueText, DeepestNestingOnASmallStack) {
  // The levels alternate: even ones are single-element lists, odd ones are keyed arrays with one
  // entry under "k".
  constexpr int kDepth = 4096;
  std::string bytes;
  std::string expected;
  for (int i = 0; i < kDepth; ++i) {
    bytes += i % 2 == 0 ? "a:1:{i:0;" : "a:1:{s:1:\"k\";";
    expected += i % 2 == 0 ? "[" : "map[k:";
  }
  // The innermost value is the string "v", followed by one closing brace per level.
  bytes += "s:1:\"v\";" + std::string(kDepth, '}');
  expected += "v" + std::string(kDepth, ']');
  serialized::DecodeResult decoded = serialized::unserialize(bytes);
  ASSERT_FALSE(decoded.failure.has_value()) << *decoded.failure;

  std::string text;
  // 256 << 10 gives a 262144-byte (256 KiB) stack for all 4096 levels.
  EXPECT_TRUE(
      test_support::run_on_small_stack(256 << 10, [&] { text = value_text(decoded.value); }));
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace loadscope
