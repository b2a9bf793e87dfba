#include "loadscope/history/edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "serialized/serialize.h"
#include "tests/support/history_in_memory.h"

namespace loadscope {
namespace {

using namespace std::string_literals;
using test_support::updated_history;

constexpr const char* kSample = "25.0";

// The fast way's bytes, or nothing when it refuses the content.
std::optional<std::string> fast_way(std::string_view content, std::size_t block) {
  return test_support::own_form_history(content, kSample, block);
}

// Both ways give the same bytes, wherever the blocks of the input end; and
// what the update wrote takes the fast way next time. Returns whether the
// fast way took `content`.
bool expect_same_bytes(std::string_view content, const std::string& name) {
  const std::string general = updated_history(content, kSample);
  std::optional<std::string> fast = fast_way(content, 1 << 16);
  if (fast) {
    EXPECT_EQ(*fast, general) << name;
  }
  for (std::size_t block : {1, 3}) {
    EXPECT_EQ(fast_way(content, block), fast) << name << ", blocks of " << block;
  }
  std::optional<std::string> next = fast_way(general, 1 << 16);
  EXPECT_TRUE(next.has_value()) << name << ": the written file does not take the fast way";
  if (next) {
    EXPECT_EQ(*next, updated_history(general, kSample)) << name;
  }
  return fast.has_value();
}

std::string history_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  serialized::Array history;
  for (const auto& [key, value] : entries) history.insert_or_assign(key, value);
  return serialized::serialize(history, false);
}

std::string numbered(int entries) {
  std::vector<std::pair<std::string, std::string>> all;
  for (int key = 1; key <= entries; ++key)
    all.emplace_back(std::to_string(key), key % 2 ? "12.5" : "NaN");
  return history_of(all);
}

TEST(HistoryEdit, BothWaysGiveTheSameBytesForOddFiles) {
  struct Case {
    const char* name;
    std::string content;
    bool fast;  // the fast way takes it
  };
  const Case cases[] = {
      {"empty", "", false},
      {"garbage", "this is not serialized", false},
      {"empty array", "a:0:{}", false},
      {"list", R"(a:2:{i:0;s:3:"1.0";i:1;s:3:"2.0";})", false},
      {"single value", "i:5;", false},
      {"one entry", numbered(1), true},
      {"nine entries: key 10 after key 1", numbered(9), true},
      {"99 entries: key 100 after key 10", numbered(99), true},
      {"keys 2 and 3: the value of 3 replaced", R"(a:2:{s:1:"2";s:1:"a";s:1:"3";s:1:"b";})", true},
      {"keys 1 and 3: the value of 3 replaced", R"(a:2:{s:1:"1";s:1:"a";s:1:"3";s:1:"b";})", true},
      {"keys that are no numbers", R"(a:2:{s:3:"abc";s:1:"a";s:1:"z";s:1:"b";})", true},
      {"bytes after the array are dropped", numbered(3) + "\na:0:{}", true},
      {"bytes after a foreign array", R"(a:1:{s:1:"1";i:5;}trailing)", false},
      {"texts with quotes, zero bytes, apostrophes",
       "a:2:{s:1:\"1\";s:6:\"\";}\0'\n\";s:1:\"2\";s:3:\"it'\";}"s, true},
      {"invalid UTF-8 in keys and values",
       "a:2:{s:1:\"\x80\";s:1:\"\xC3\";s:2:\"\xFF\xFF\";s:1:\"\xE2\";}", true},
      {"integer keys", R"(a:2:{i:1;s:1:"a";i:2;s:1:"b";})", false},
      {"double key", R"(a:1:{d:1.5;s:1:"a";})", false},
      {"foreign values",
       R"(a:6:{s:1:"a";i:5;s:1:"b";b:1;s:1:"c";N;s:1:"d";d:1000000;s:1:"e";a:2:{s:1:"y";i:1;s:1:"x";b:0;}s:1:"f";a:2:{i:0;d:0.5;i:1;N;}})",
       false},
      {"empty value", R"(a:1:{s:1:"1";s:0:"";})", false},
      {"duplicate keys: the later wins",
       R"(a:3:{s:1:"1";s:1:"a";s:1:"1";s:1:"b";s:1:"2";s:1:"c";})", false},
      {"keys out of order", R"(a:2:{s:1:"2";s:1:"a";s:1:"1";s:1:"b";})", false},
      {"keys in numeric order", R"(a:2:{s:1:"9";s:1:"a";s:2:"10";s:1:"b";})", false},
      {"length with a plus sign", R"(a:1:{s:1:"1";s:+4:"12.5";})", false},
      {"length with a leading zero", R"(a:1:{s:01:"1";s:4:"12.5";})", false},
      {"count with a plus sign", R"(a:+1:{s:1:"1";s:4:"12.5";})", false},
      {"count with a leading zero", R"(a:01:{s:1:"1";s:4:"12.5";})", false},
      {"count larger than the entries", R"(a:2:{s:1:"1";s:4:"12.5";})", false},
      {"count smaller than the entries", R"(a:1:{s:1:"1";s:1:"a";s:1:"2";s:1:"b";})", false},
      {"count at the decoder's limit", R"(a:10737418240:{s:1:"1";s:4:"12.5";})", false},
      {"length past the decoder's limit", R"(a:1:{s:1:"1";s:10737418241:"12.5";})", false},
      {"a character in place of a colon", "a:1:{s:1:\"1\";s:4\xC3\xA9\"12.5\";}", false},
      {"byte order mark", "\xEF\xBB\xBF" + numbered(2), false},
      {"cut in the last text", numbered(12).substr(0, numbered(12).size() - 5), false},
      {"no closing brace", numbered(2).substr(0, numbered(2).size() - 1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expect_same_bytes(c.content, c.name), c.fast) << c.name;
  }
}

// Histories of every size around the points where the new key gets a digit
// more, with keys left out, odd values, the next key already present and
// bytes after the array.
TEST(HistoryEdit, BothWaysGiveTheSameBytesForGeneratedHistories) {
  std::mt19937 random(12);
  const std::string odd_bytes = "\"';:{}\n\0\x80\xC3\xA9\xFF"s;
  auto value = [&] {
    std::string text = std::to_string(random() % 1000) + "." + std::to_string(random() % 10);
    if (random() % 8 == 0) text += odd_bytes.substr(random() % odd_bytes.size(), 3);
    return text;
  };
  int fast = 0;
  const int histories = 600;
  for (int round = 0; round < histories; ++round) {
    int entries = round < 300 ? round + 1 : static_cast<int>(random() % 1200) + 1;
    std::vector<std::pair<std::string, std::string>> kept;
    for (int key = 1; key <= entries; ++key) {
      if (random() % 10 != 0) kept.emplace_back(std::to_string(key), value());
    }
    if (kept.empty()) continue;
    if (random() % 4 == 0)
      kept.emplace_back(std::to_string(kept.size() + 1), value());  // may be there already
    std::string content = history_of(kept);
    if (random() % 5 == 0) content += "\ntrailing";
    fast += expect_same_bytes(content, "generated history " + std::to_string(round));
  }
  // Every one of these is in the form the update writes.
  EXPECT_GE(fast, histories * 9 / 10);
}

// A history of another form: each pair's encoding and its key's text.
struct ForeignPair {
  std::string encoded_key;
  std::string key;
  std::string value;
};

// The file of `pairs` (values as texts), and what an update must make of it:
// the entries in key order as serialize writes them, the later of two
// equal keys kept, key (distinct keys + 1) set to the sample.
std::pair<std::string, std::string> foreign_and_expected(const std::vector<ForeignPair>& pairs) {
  std::string content = "a:" + std::to_string(pairs.size()) + ":{";
  serialized::Array model;
  for (const ForeignPair& pair : pairs) {
    content += pair.encoded_key + serialized::serialize_text(pair.value, false);
    model.insert_or_assign(pair.key, pair.value);
  }
  model.insert_or_assign(std::to_string(model.size() + 1), std::string(kSample));
  return {content + "}", serialized::serialize(model, false)};
}

ForeignPair integer_key(long key, const std::string& value) {
  return {"i:" + std::to_string(key) + ";", std::to_string(key), value};
}

ForeignPair text_key(const std::string& key, const std::string& value) {
  return {serialized::serialize_text(key, false), key, value};
}

// Keys of every kind in any order: integer keys as PHP writes them (1..n,
// which are placed by their numbers), with gaps, a zero, repeats and signs;
// text keys that agree in their first eight bytes or are the start of
// others, with zero and high bytes.
TEST(HistoryEdit, TheGeneralWayOrdersEveryKeyAsSerializeDoes) {
  std::mt19937 random(5);
  std::vector<std::pair<std::string, std::vector<ForeignPair>>> cases;
  for (long n : {1L, 2L, 9L, 10L, 11L, 99L, 100L, 101L, 1000L, 1234L}) {
    std::vector<ForeignPair> php;
    for (long key = 1; key <= n; ++key) php.push_back(integer_key(key, std::to_string(key % 7)));
    cases.emplace_back("integer keys 1.." + std::to_string(n) + " as PHP writes them", php);
  }
  std::vector<ForeignPair> shuffled;
  for (long key = 0; key < 300; ++key)
    shuffled.push_back(integer_key(key, "v" + std::to_string(key)));
  for (long key = 0; key < 300; key += 7) shuffled.push_back(integer_key(key, "again"));
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  cases.emplace_back("integer keys from 0 shuffled, some twice", shuffled);
  cases.emplace_back("a gap wider than the placing takes",
                     std::vector<ForeignPair>{integer_key(1, "a"), integer_key(2, "b"),
                                              integer_key(500, "c"), integer_key(20, "d")});
  cases.emplace_back(
      "signs, text and number keys mixed",
      std::vector<ForeignPair>{integer_key(-5, "a"), text_key("10", "b"), integer_key(3, "c"),
                               text_key("-", "d"), text_key("03", "e"), integer_key(10, "f")});
  const std::string bytes = "ab\0\xFF"s;
  std::vector<ForeignPair> texts;
  for (const std::string& key : {"abcdefgh"s, "abcdefghi"s, "abcdefgh\0"s, "abcdefg"s,
                                 "abcdefgh\xFF"s, "\0"s, "\0\0"s, "abcdefghij"s, "abcdefgha"s}) {
    texts.push_back(text_key(key, "fixed"));
  }
  for (int i = 0; i < 400; ++i) {
    std::string key = random() % 2 ? "abcdefg" : "";
    for (std::size_t length = random() % 6 + 1; length > 0; --length) key += bytes[random() % 4];
    texts.push_back(text_key(key, std::to_string(i)));
  }
  std::shuffle(texts.begin(), texts.end(), random);
  cases.emplace_back("text keys alike in their first eight bytes", texts);

  for (const auto& [name, pairs] : cases) {
    auto [content, expected] = foreign_and_expected(pairs);
    EXPECT_EQ(updated_history(content, kSample), expected) << name;
  }
}

// Small damage anywhere in a written history: whichever way takes it, the
// bytes are the same.
TEST(HistoryEdit, BothWaysGiveTheSameBytesForDamagedHistories) {
  std::mt19937 random(7);
  const std::string alphabet = "asiNbd:;{}\"0123456789+-. \xC3\xA9\x80"s;
  const std::string original = history_of({{"1", "12.5"},
                                           {"10", "3.1"},
                                           {"11", "NaN"},
                                           {"2", "7.0"},
                                           {"3", "0.0"},
                                           {"4", "100.0"},
                                           {"5", "9"},
                                           {"6", "59.02"},
                                           {"7", "x"},
                                           {"8", "1"},
                                           {"9", "22.25"}});
  int fast = 0;
  const int rounds = 3000;
  for (int round = 0; round < rounds; ++round) {
    std::string content = original;
    for (int change = static_cast<int>(random() % 3); change >= 0; --change) {
      std::size_t at = random() % content.size();
      char byte =
          random() % 4 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          content[at] = byte;
          break;
        case 1:
          content.insert(content.begin() + static_cast<std::ptrdiff_t>(at), byte);
          break;
        default:
          content.erase(at, 1);
          break;
      }
    }
    fast += expect_same_bytes(content, "damaged history " + std::to_string(round) + ": " + content);
  }
  // Some damage leaves a history of the same form (a changed value byte).
  EXPECT_GT(fast, 0);
  EXPECT_LT(fast, rounds);
}

}  // namespace
}  // namespace loadscope
