/*
 * Checks serialize byte for byte on worked examples, on a table of kinds and limits, and on key
 * ordering. It then checks how Array replaces repeated keys and keeps its order.
 */
#include "serialized/serialize.h"

#include <gtest/gtest.h>

namespace serialized {
namespace {

// Entries go in through insert_or_assign in list order, so the written order comes from the keys,
// not from the list, and a repeated key keeps its later value.
Array array_of(std::initializer_list<std::pair<std::string, Scalar>> entries) {
  Array array;
  for (const auto& [key, value] : entries) array.insert_or_assign(key, value);
  return array;
}

TEST(Serialize, WorkedExamplesByteForByte) {
  EXPECT_EQ(serialize(array_of({{"POURC", std::int64_t{20}}, {"TEXT", std::string("{downloading}...")}}), true),
            R"(a:2:{s:5:"POURC";i:20;s:4:"TEXT";s:16:"{downloading}...";})");
  // Byte-wise order puts 10 before 2, as in the expected text.
  EXPECT_EQ(serialize(array_of({{"1", std::string("12.5")}, {"2", std::string("7.0")},
                                {"10", std::string("3.1")}}),
                      false),
            R"(a:3:{s:1:"1";s:4:"12.5";s:2:"10";s:3:"3.1";s:1:"2";s:3:"7.0";})");
  // squid is inserted first, yet php-fpm is written first because it sorts lower.
  EXPECT_EQ(serialize(array_of({{"squid", std::uint64_t{123456789}}, {"php-fpm", std::uint64_t{5000}}}), false),
            R"(a:2:{s:7:"php-fpm";i:5000;s:5:"squid";i:123456789;})");
}

TEST(Serialize, KindsAndLimits) {
  struct Case {
    const char* name;
    Array array;
    bool escape;
    std::string expected;
  };
  const Case cases[] = {
      {"empty array", Array{}, false, "a:0:{}"},
      {"empty text", array_of({{"k", std::string()}}), false, R"(a:1:{s:1:"k";s:0:"";})"},
      {"negative", array_of({{"k", std::int64_t{-3}}}), false, R"(a:1:{s:1:"k";i:-3;})"},
      {"int64 min", array_of({{"k", INT64_MIN}}), false, R"(a:1:{s:1:"k";i:-9223372036854775808;})"},
      {"uint64 max", array_of({{"k", UINT64_MAX}}), false, R"(a:1:{s:1:"k";i:18446744073709551615;})"},
      {"multi-byte length", array_of({{"k", std::string("\xC3\xA9")}}), false, "a:1:{s:1:\"k\";s:2:\"\xC3\xA9\";}"},
      {"bytes unchanged", array_of({{"k", std::string("a\"b\\c;\n\0d", 9)}}), false,
       std::string("a:1:{s:1:\"k\";s:9:\"a\"b\\c;\n") + '\0' + "d\";}"},
      {"apostrophe kept", array_of({{"k", std::string("it's")}}), false, R"(a:1:{s:1:"k";s:4:"it's";})"},
      {"apostrophe escaped", array_of({{"k", std::string("it's")}}), true, R"(a:1:{s:1:"k";s:5:"it\'s";})"},
      {"lone apostrophe", array_of({{"k", std::string("'")}}), true, R"(a:1:{s:1:"k";s:2:"\'";})"},
      {"escaped key", array_of({{"o'k", std::int64_t{1}}}), true, R"(a:1:{s:4:"o\'k";i:1;})"},
  };
  for (const Case& c : cases) EXPECT_EQ(serialize(c.array, c.escape), c.expected) << c.name;
}

// é begins with byte 0xC3, above Z at 0x5A, so it sorts last only when bytes compare as unsigned.
// 1 before 10 shows that a prefix comes first.
TEST(Serialize, KeysAreOrderedAsUnsignedBytes) {
  Array array = array_of({{"2", std::string("b")},
                          {"11", std::string("d")},
                          {"1", std::string("a")},
                          {"10", std::string("c")},
                          {"\xC3\xA9", std::string("high")},
                          {"Z", std::string("upper")}});
  EXPECT_EQ(serialize(array, false),
            "a:6:{s:1:\"1\";s:1:\"a\";s:2:\"10\";s:1:\"c\";s:2:\"11\";s:1:\"d\";s:1:\"2\";s:1:\"b\";"
            "s:1:\"Z\";s:5:\"upper\";s:2:\"\xC3\xA9\";s:4:\"high\";}");
}

// Reassigning b keeps two entries and takes the new value; a key never inserted finds nullptr.
TEST(SortedMap, LaterAssignmentReplacesAndOrderHolds) {
  Array array;
  array.insert_or_assign("b", std::int64_t{1});
  array.insert_or_assign("a", std::int64_t{2});
  array.insert_or_assign("b", std::int64_t{3});
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(array.begin()->first, "a");
  EXPECT_EQ(*array.find("b"), Scalar(std::int64_t{3}));
  EXPECT_EQ(array.find("c"), nullptr);

  // from_entries gets y twice and out of order. It sorts, keeps the later value 3 for y, and puts
  // x first.
  auto from = Array::from_entries({{"y", std::int64_t{1}}, {"x", std::int64_t{2}}, {"y", std::int64_t{3}}});
  ASSERT_EQ(from.size(), 2u);
  EXPECT_EQ(from.begin()->first, "x");
  EXPECT_EQ(*from.find("y"), Scalar(std::int64_t{3}));
}

}  // namespace
}  // namespace serialized
