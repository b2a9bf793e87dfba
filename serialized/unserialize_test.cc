#include "serialized/unserialize.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>

#include "tests/support/small_stack.h"

namespace serialized {
namespace {

SerializedValue text(std::string s) { return SerializedValue{std::move(s)}; }
SerializedValue integer(std::int64_t i) { return SerializedValue{i}; }

KeyedArray keyed(std::vector<KeyedArray::Entry> entries) {
  return KeyedArray::from_entries(std::move(entries));
}

SerializedValue decode_ok(std::string_view bytes) {
  DecodeResult result = unserialize(bytes);
  EXPECT_FALSE(result.failure.has_value()) << bytes << ": " << result.failure.value_or("");
  return result.value;
}

TEST(Unserialize, WorkedHistoryExample) {
  SerializedValue value =
      decode_ok(R"(a:3:{s:1:"1";s:4:"12.5";s:2:"10";s:3:"3.1";s:1:"2";s:3:"7.0";})");
  EXPECT_EQ(value,
            SerializedValue{keyed({{"1", text("12.5")}, {"10", text("3.1")}, {"2", text("7.0")}})});
}

TEST(Unserialize, ScalarValues) {
  struct Case {
    std::string input;
    SerializedValue expected;
  };
  const Case cases[] = {
      {"", SerializedValue{NoValue{}}},
      {"N;", SerializedValue{NoValue{}}},
      {"N", SerializedValue{NoValue{}}},
      {"N\xC3\xA9;", SerializedValue{NoValue{}}},
      {"b:1;", SerializedValue{true}},
      {"b:0;", SerializedValue{false}},
      {"b:x;", SerializedValue{false}},
      {"b:\xC3\xA9;", SerializedValue{false}},  // one character, not two bytes
      {"i:-42;", integer(-42)},
      {"i:+7;", integer(7)},
      {"i:9223372036854775807;", integer(INT64_MAX)},
      {"d:0.5;", SerializedValue{0.5}},
      {"d:1.0E+25;", SerializedValue{1e25}},
      {"d:-INF;", SerializedValue{-HUGE_VAL}},
      {"s:5:\"squid\";", text("squid")},
      {"s:0:\"\";", SerializedValue{NoValue{}}},
      {"s:-1:\"\";", SerializedValue{NoValue{}}},
      {"s:x:\"\";", SerializedValue{NoValue{}}},  // an unreadable length counts as 0
      {"s:3:\"\xC3\xA9\x41\";", text("\xC3\xA9\x41")},
      {"s:1:\"\xC3\";", text("\xC3")},  // a length may end inside a character
      {"s:3:\"a\"b\";", text("a\"b")},
      {"i:5;trailing garbage", integer(5)},
      {"a:1:{s:1:\"k\";i:1;}\na:0:{}", SerializedValue{keyed({{"k", integer(1)}})}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_ok(c.input), c.expected) << c.input;
}

TEST(Unserialize, ListRule) {
  struct Case {
    std::string input;
    SerializedValue expected;
  };
  const Case cases[] = {
      {"a:0:{}", SerializedValue{List{}}},
      {"a:2:{i:0;s:1:\"a\";i:1;s:1:\"b\";}", SerializedValue{List{text("a"), text("b")}}},
      {"a:2:{i:1;s:1:\"a\";i:2;s:1:\"b\";}",
       SerializedValue{keyed({{"1", text("a")}, {"2", text("b")}})}},
      {"a:2:{i:1;s:1:\"b\";i:0;s:1:\"a\";}",
       SerializedValue{keyed({{"0", text("a")}, {"1", text("b")}})}},
      {"a:2:{s:1:\"0\";i:1;s:1:\"1\";i:2;}",
       SerializedValue{keyed({{"0", integer(1)}, {"1", integer(2)}})}},
      // The same key twice: the later value wins, the count counts both pairs.
      {"a:2:{s:1:\"k\";i:1;s:1:\"k\";i:2;}", SerializedValue{keyed({{"k", integer(2)}})}},
      {"a:2:{i:0;i:1;i:0;i:2;}", SerializedValue{keyed({{"0", integer(2)}})}},
      // Double keys take their plain shortest decimal form.
      {"a:2:{d:1.5;i:1;d:1.0E+25;i:2;}",
       SerializedValue{keyed({{"1.5", integer(1)}, {"10000000000000000905969664", integer(2)}})}},
      {"a:1:{s:1:\"n\";a:1:{i:0;N;}}",
       SerializedValue{keyed({{"n", SerializedValue{List{SerializedValue{}}}}})}},
      // A negative count reads no pairs and cannot equal the count of list keys.
      {"a:-1:{}", SerializedValue{KeyedArray{}}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_ok(c.input), c.expected) << c.input;
}

TEST(Unserialize, Failures) {
  const std::string inputs[] = {
      "x",                                 // no value starts with x
      "\xC3\xA9",                          // nor with a multi-byte character
      "b",                                 // end where ':' was expected
      "b:",                                // end where the digit was expected
      "b:1",                               // end where ';' was expected
      "i:12",                              // no closing ';'
      "i:;",                               // empty integer
      "i:1.5;",                            // not an integer
      "i: 5;",                             // white space is not a number
      "i:9223372036854775808;",            // past 64 bits
      "i:+-5;",                            // one sign at most
      "i:-+5;",                            // one sign at most
      "i:++5;",                            // one sign at most
      "a:+-1:{}",                          // one sign at most in a length too
      "d:abc;",                            // not a double
      "d:1e999;",                          // too large for a double
      "s:5:\"ab\";",                       // fewer bytes than the length
      "s:2:\"ab';",                        // wrong closing quote
      "s:2:\"ab\"",                        // no ';'
      "s:2",                               // no ':' after the length
      "a:x:{}",                            // unreadable array length
      "a:10737418241:{}",                  // length past the limit
      "a:1:{s:1:\"k\";i:1;",               // no closing brace
      "a:1:{s:0:\"\";i:1;}",               // empty text key
      "a:1:{N;i:1;}",                      // no-value key
      "a:1:{b:1;i:1;}",                    // boolean key
      "a:1:{a:0:{}i:1;}",                  // array key
      "a:1:{",                             // key missing
      "a:1:{s:1:\"k\";a:1:{s:1:\"x\";}}",  // failure inside a nested array
  };
  for (const std::string& input : inputs) {
    DecodeResult result = unserialize(input);
    EXPECT_TRUE(result.failure.has_value()) << input;
    EXPECT_FALSE(result.failure.value_or("").empty()) << input;
    EXPECT_EQ(result.value, SerializedValue{NoValue{}}) << input;
  }
}

TEST(Unserialize, HugeDeclaredCountFailsWithoutAllocating) {
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  DecodeResult result = unserialize("a:999999999:{i:0;i:1;");
  getrusage(RUSAGE_SELF, &after);
  EXPECT_TRUE(result.failure.has_value());
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 10 * 1024) << "kilobytes grown";
}

TEST(Unserialize, DeepNestingIsRefusedNotOverflowed) {
  auto nested = [](int depth) {
    std::string bytes;
    for (int i = 0; i < depth; ++i) bytes += "a:1:{i:0;";
    bytes += "N;";
    for (int i = 0; i < depth; ++i) bytes += "}";
    return bytes;
  };
  EXPECT_FALSE(unserialize(nested(kMaxNestingDepth)).failure.has_value());
  DecodeResult too_deep = unserialize(nested(kMaxNestingDepth + 1));
  ASSERT_TRUE(too_deep.failure.has_value());
  EXPECT_NE(too_deep.failure->find("nested"), std::string::npos);
  // Far deeper than any stack could take recursively.
  EXPECT_TRUE(unserialize(nested(1000000)).failure.has_value());
}

// PHP reads arrays nested 4096 levels deep (its default
// unserialize_max_depth) and refuses one more. Reading, and freeing, the
// deepest tree takes far less than the smallest usual stack.
TEST(Unserialize, PhpsDeepestNestingReadsOnASmallStack) {
  constexpr int kPhpMaxDepth = 4096;
  auto nested = [](int depth) {
    std::string bytes;
    for (int i = 0; i < depth; ++i) bytes += i % 2 == 0 ? "a:1:{i:0;" : "a:1:{s:1:\"k\";";
    bytes += "i:7;";
    for (int i = 0; i < depth; ++i) bytes += "}";
    return bytes;
  };
  bool started = test_support::run_on_small_stack(1 << 20, [&] {
    DecodeResult deepest = unserialize(nested(kPhpMaxDepth));
    ASSERT_FALSE(deepest.failure.has_value()) << *deepest.failure;
    const SerializedValue* level = &deepest.value;
    for (int i = 0; i < kPhpMaxDepth; ++i) {
      if (i % 2 == 0) {
        const auto* list = std::get_if<List>(&level->data);
        ASSERT_TRUE(list != nullptr && list->size() == 1) << "level " << i;
        level = &list->front();
      } else {
        const auto* map = std::get_if<KeyedArray>(&level->data);
        ASSERT_TRUE(map != nullptr && map->size() == 1 && map->find("k")) << "level " << i;
        level = map->find("k");
      }
    }
    EXPECT_EQ(*level, SerializedValue{std::int64_t{7}});

    DecodeResult too_deep = unserialize(nested(kPhpMaxDepth + 1));
    ASSERT_TRUE(too_deep.failure.has_value());
    EXPECT_EQ(*too_deep.failure, "arrays nested deeper than 4096 levels");
    // A failure at the end frees the whole open tree, again within the stack.
    std::string cut = nested(kPhpMaxDepth);
    EXPECT_TRUE(unserialize(cut.substr(0, cut.size() - 1)).failure.has_value());
  });
  EXPECT_TRUE(started);
}

TEST(Unserialize, UnsortedLargeArrayStaysFast) {
  // Keys in descending order must not cost a quadratic insertion.
  const int count = 200000;
  std::string bytes = "a:" + std::to_string(count) + ":{";
  for (int i = count; i > 0; --i) bytes += "i:" + std::to_string(i) + ";N;";
  bytes += "}";
  SerializedValue value = decode_ok(bytes);
  const auto* array = std::get_if<KeyedArray>(&value.data);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->size(), static_cast<size_t>(count));
  EXPECT_EQ(array->begin()->first, "1");
}

// Where a value ends, what it holds, and a bound on that, counted before
// anything is allocated; the arrays enclosing the input count toward the
// nesting depth.
TEST(Unserialize, EndHeldBytesAndBounds) {
  DecodeResult text = unserialize(R"(s:3:"abc";i:5;)");
  EXPECT_EQ(text.end, 10u);
  EXPECT_EQ(text.held, 3u);
  EXPECT_EQ(unserialize("a:1:{i:0;N;}tail").end, 12u);
  EXPECT_EQ(unserialize("").end, 0u);

  // One key repeated inside a nested array of 5,000,000 declared pairs: the
  // slots the bytes could fill pass a bound of 1 MiB before they are made.
  std::string repeated = "a:5000000:{";
  for (int i = 0; i < 5000000; ++i) repeated += "i:7;N;";
  repeated += "}";
  DecodeResult bounded = unserialize(repeated, {std::size_t{1} << 20, 0});
  ASSERT_TRUE(bounded.failure.has_value());
  EXPECT_EQ(*bounded.failure, "decoding would hold more than allowed");
  EXPECT_LE(bounded.held, std::size_t{1} << 20);
  DecodeResult unbounded = unserialize(repeated);
  ASSERT_FALSE(unbounded.failure.has_value());
  EXPECT_EQ(std::get<KeyedArray>(unbounded.value.data).size(), 1u);
  EXPECT_GT(unbounded.held, std::size_t{1} << 20);

  // A text past the bound, and one within it.
  EXPECT_TRUE(unserialize(R"(s:5:"abcde";)", {4, 0}).failure.has_value());
  EXPECT_FALSE(unserialize(R"(s:5:"abcde";)", {5, 0}).failure.has_value());

  std::string deepest;
  for (int i = 0; i < kMaxNestingDepth; ++i) deepest += "a:1:{i:0;";
  deepest += "N;";
  for (int i = 0; i < kMaxNestingDepth; ++i) deepest += "}";
  EXPECT_FALSE(unserialize(deepest, {SIZE_MAX, 0}).failure.has_value());
  EXPECT_TRUE(unserialize(deepest, {SIZE_MAX, 1}).failure.has_value());
}

TEST(Unserialize, ArrayKeyTextsAndArrayStarts) {
  EXPECT_EQ(array_key_text(text("k")), "k");
  EXPECT_EQ(array_key_text(integer(-5)), "-5");
  EXPECT_EQ(array_key_text(SerializedValue{1.5}), "1.5");
  EXPECT_EQ(array_key_text(SerializedValue{1e20}), "100000000000000000000");
  EXPECT_EQ(array_key_text(SerializedValue{true}), std::nullopt);
  EXPECT_EQ(array_key_text(SerializedValue{NoValue{}}), std::nullopt);

  const struct {
    std::string bytes;
    std::int64_t count;
    std::size_t end;  // 0: a failure
  } cases[] = {
      {"a:3:{s:1:", 3, 5},  {"a:+3:{", 3, 6},          {"a:0:{}", 0, 5}, {"a:x:{", 0, 0},
      {"s:1:\"a\";", 0, 0}, {"a:10737418241:{", 0, 0}, {"a:3:[", 0, 0},  {"", 0, 0},
  };
  for (const auto& c : cases) {
    ArrayStart start = read_array_start(c.bytes);
    EXPECT_EQ(start.failure.has_value(), c.end == 0) << c.bytes;
    if (c.end == 0) continue;
    EXPECT_EQ(start.count, c.count) << c.bytes;
    EXPECT_EQ(start.end, c.end) << c.bytes;
  }
}

}  // namespace
}  // namespace serialized
