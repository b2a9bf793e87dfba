#include "loadscope/history/own_form_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "serialized/serialize.h"
#include "serialized/unserialize.h"
#include "tests/support/history_in_memory.h"

namespace loadscope {
namespace {

using namespace std::string_literals;
using serialized::Array;
using serialized::DecodeResult;
using serialized::KeyedArray;
using serialized::serialize;
using serialized::unserialize;
using test_support::MemorySource;

std::string next_key(std::uint64_t count) { return std::to_string(count + 1); }

// Fails on the first read.
class BrokenSource : public ByteSource {
 public:
  long read(char*, std::size_t) override { return -1; }
};

// What the scan found, in one comparable line.
std::string describe(const std::optional<TextArrayLayout>& layout) {
  if (!layout) return "refused";
  std::string text = "count " + std::to_string(layout->count) + ", entries " +
                     std::to_string(layout->entries_begin) + ".." +
                     std::to_string(layout->entries_end);
  if (layout->key_found) {
    return text + ", value " + std::to_string(layout->value_begin) + ".." +
           std::to_string(layout->value_end);
  }
  return text + ", insert at " + std::to_string(layout->insert_at);
}

// The scan must not depend on where the blocks of the input end.
std::string scan_in_blocks(std::string_view input, const KeyForCount& key_for_count) {
  MemorySource whole(input);
  std::string found = describe(scan_text_array(whole, key_for_count));
  for (std::size_t block : {1, 2, 3, 5, 7, 16}) {
    MemorySource cut(input, block);
    EXPECT_EQ(describe(scan_text_array(cut, key_for_count)), found)
        << input << " in blocks of " << block;
  }
  return found;
}

// What the scan promises for every input it takes: unserialize reads the
// same n entries, and serialize writes them back as the same bytes.
void expect_serialize_reproduces(std::string_view input, const TextArrayLayout& layout) {
  DecodeResult decoded = unserialize(input);
  const auto* keyed = std::get_if<KeyedArray>(&decoded.value.data);
  ASSERT_NE(keyed, nullptr) << input;
  ASSERT_EQ(keyed->size(), layout.count) << input;
  Array texts;
  for (const auto& [key, value] : *keyed)
    texts.insert_or_assign(key, std::get<std::string>(value.data));
  EXPECT_EQ(serialize(texts, false), input.substr(0, layout.entries_end + 1)) << input;
}

TEST(OwnFormScan, CanonicalArraysAndWhereTheNextKeyGoes) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string nine = serialize(
      [] {
        Array history;
        for (int key = 1; key <= 9; ++key)
          history.insert_or_assign(std::to_string(key), std::string("1.0"));
        return history;
      }(),
      false);
  const Case cases[] = {
      {"one entry: key 2 goes at the end", R"(a:1:{s:1:"1";s:4:"25.0";})",
       "count 1, entries 5..24, insert at 24"},
      {"worked example: key 4 at the end",
       R"(a:3:{s:1:"1";s:4:"12.5";s:2:"10";s:3:"3.1";s:1:"2";s:3:"7.0";})",
       "count 3, entries 5..61, insert at 61"},
      {"keys 1 to 9: key 10 right after key 1", nine, "count 9, entries 5..167, insert at 23"},
      {"keys 2 and 3: key 3 is there", R"(a:2:{s:1:"2";s:1:"a";s:1:"3";s:1:"b";})",
       "count 2, entries 5..37, value 29..37"},
      {"keys after the sought one", R"(a:1:{s:1:"x";s:1:"y";})",
       "count 1, entries 5..21, insert at 5"},
      {"bytes after the array", "a:1:{s:1:\"1\";s:1:\"y\";}\na:0:{}",
       "count 1, entries 5..21, insert at 21"},
      {"raw bytes inside texts", "a:1:{s:3:\"\"\xC3;\";s:5:\"\";}\n\0\";}"s,
       "count 1, entries 5..27, insert at 27"},
      {"a 0xFF key sorts last", "a:2:{s:1:\"1\";s:1:\"y\";s:1:\"\xFF\";s:1:\"y\";}",
       "count 2, entries 5..37, insert at 21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_in_blocks(c.input, next_key), c.expected);
    MemorySource source(c.input);
    std::optional<TextArrayLayout> layout = scan_text_array(source, next_key);
    if (layout) expect_serialize_reproduces(c.input, *layout);
  }
}

TEST(OwnFormScan, RefusesEveryOtherForm) {
  const std::string long_key(kLongestScannedKey + 1, 'k');
  const std::string cases[] = {
      "",
      "a:0:{}",
      "a",
      "a:1:{",
      R"(a:1:{s:1:"1";s:1:"y";)",  // no closing brace
      R"(a:1:{s:1:"1";s:1:"y";)"
      "\n}",                                        // something before it
      R"(a:2:{s:1:"1";s:1:"y";})",                  // fewer entries than counted
      R"(a:1:{s:1:"1";s:1:"y";s:1:"2";s:1:"y";})",  // more entries than counted
      R"(a:01:{s:1:"1";s:1:"y";})",                 // leading zero in the count
      R"(a:+1:{s:1:"1";s:1:"y";})",                 // sign in the count
      R"(a:1:{s:01:"1";s:1:"y";})",                 // leading zero in a length
      R"(a:1:{s:+1:"1";s:1:"y";})",                 // sign in a length
      R"(a:1:{s:1:"1";s:01:"y";})",
      R"(a:1:{s:1:"1";s:+1:"y";})",
      R"(a:1:{s:1:"1";s:-1:"";})",
      R"(a:1:{s:1:"1";s:0:"";})",   // empty value: no value when decoded
      R"(a:1:{s:0:"";s:1:"y";})",   // empty key: a decoding failure
      R"(a:1:{s:1:"1";s:2:"y";})",  // length past the text
      R"(a:1:{s:2:"1";s:1:"y";})",
      R"(a:1:{s:1:"1";s:1:"y"})",  // no `;` after a text
      R"(a:1:{s:1:"1";s:1:"y':})",
      R"(a:1:{i:1;s:1:"y";})",  // integer key
      R"(a:1:{s:1:"1";i:5;})",  // integer value
      R"(a:1:{s:1:"1";N;})",
      R"(a:1:{s:1:"1";b:1;})",
      R"(a:1:{s:1:"1";d:0.5;})",
      R"(a:1:{s:1:"1";a:1:{s:1:"x";s:1:"y";}})",     // nested array
      R"(a:2:{s:1:"1";s:1:"y";s:1:"1";s:1:"z";})",   // the same key twice
      R"(a:2:{s:1:"2";s:1:"y";s:1:"1";s:1:"z";})",   // keys out of order
      R"(a:2:{s:2:"10";s:1:"y";s:1:"1";s:1:"z";})",  // numeric order is not byte order
      R"(a:1:{s:99999999999:"1";s:1:"y";})",         // length beyond the decoder's limit
      R"(a:1:{s:100000000000:"1";s:1:"y";})",        // twelve digits
      R"(a:99999999999:{s:1:"1";s:1:"y";})",         // count beyond the limit
      R"(a:1 :{s:1:"1";s:1:"y";})",
      " a:1:{s:1:\"1\";s:1:\"y\";}",
      "\xEF\xBB\xBF"
      R"(a:1:{s:1:"1";s:1:"y";})",  // byte order mark
      R"(s:1:"1";)",
      R"(i:1;)",
      "a:1:{s:" + std::to_string(long_key.size()) + ":\"" + long_key + "\";s:1:\"y\";}",
  };
  for (const std::string& input : cases) {
    EXPECT_EQ(scan_in_blocks(input, next_key), "refused") << input;
  }
  BrokenSource broken;
  EXPECT_FALSE(scan_text_array(broken, next_key).has_value());
}

// The same faults amid many short entries, which the scan reads another way.
TEST(OwnFormScan, RefusesFaultsAmidManyEntries) {
  Array history;
  for (int key = 1; key <= 40; ++key)
    history.insert_or_assign(std::to_string(key), std::string("12.5"));
  const std::string written = serialize(history, false);
  const std::string entry = R"(s:2:"20";s:4:"12.5";)";
  ASSERT_NE(written.find(entry), std::string::npos);
  const std::string faults[] = {
      R"(s:2:"20";s:4:"12.5"")", R"(s:2:"20";s:4:"12.5;;)",  R"(s:2:"20":s:4:"12.5";)",
      R"(s:2:"20';s:4:"12.5";)", R"(s:02:"20";s:4:"12.5";)", R"(s:2:"20";s:04:"12.5";)",
      R"(s:2:"20";s:4:'12.5";)", R"(s:2:"20";i:4:"12.5";)",  R"(s:2:"20";s:4;"12.5";)",
      R"(s:2:"19";s:4:"12.5";)", R"(s:2:"1:";s:4:"12.5";)",  R"(S:2:"20";s:4:"12.5";)",
      R"(s:2:"20";s:3:"12.5";)", R"(s:1:"20";s:4:"12.5";)",  R"(s:2:"20";s:0:"12.5";)",
  };
  for (const std::string& fault : faults) {
    std::string input = written;
    input.replace(input.find(entry), entry.size(), fault);
    EXPECT_EQ(scan_in_blocks(input, next_key), "refused") << fault;
  }
}

TEST(OwnFormScan, LongValuesAndManyEntriesAcrossBlocks) {
  Array history;
  // The longest value taken, across blocks of the source and of the reader.
  history.insert_or_assign("1", std::string(kLongestScannedValue, 'v'));
  for (int key = 2; key <= 30000; ++key)
    history.insert_or_assign(std::to_string(key), std::string("12.5"));
  std::string bytes = serialize(history, false) + "trailing";
  MemorySource source(bytes, 1000);
  std::optional<TextArrayLayout> layout = scan_text_array(source, next_key);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->count, 30000u);
  EXPECT_EQ(layout->entries_end, bytes.size() - 1 - std::string("trailing").size());
  EXPECT_FALSE(layout->key_found);
  // "30001" sorts right after "30000".
  std::string before = "s:5:\"30000\";s:4:\"12.5\";";
  EXPECT_EQ(layout->insert_at, bytes.find(before) + before.size());
  expect_serialize_reproduces(bytes, *layout);

  // The visitor sees every entry in file order, short and long ones alike,
  // and the entries tile the array from its first byte to the `}`.
  class Recorder : public EntryVisitor {
   public:
    void entry(std::string_view key, std::string_view, std::uint64_t begin,
               std::uint64_t end) override {
      keys.emplace_back(key);
      spans.emplace_back(begin, end);
    }
    std::vector<std::string> keys;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  } recorder;
  MemorySource visited(bytes, 777);
  ASSERT_TRUE(scan_text_array(visited, next_key, &recorder).has_value());
  ASSERT_EQ(recorder.keys.size(), 30000u);
  EXPECT_EQ(recorder.keys[0], "1");
  EXPECT_EQ(recorder.keys[1], "10");
  EXPECT_EQ(recorder.keys.back(), "9999");
  EXPECT_EQ(recorder.spans.front().first, layout->entries_begin);
  EXPECT_EQ(recorder.spans.front().second - recorder.spans.front().first,
            std::string("s:1:\"1\";s:4096:\"\";").size() + kLongestScannedValue);
  for (std::size_t i = 1; i < recorder.spans.size(); ++i)
    ASSERT_EQ(recorder.spans[i].first, recorder.spans[i - 1].second) << i;
  EXPECT_EQ(recorder.spans.back().second, layout->entries_end);

  // A text longer than what is left ends the scan.
  std::string cut = bytes.substr(0, 2000);
  MemorySource short_source(cut);
  EXPECT_FALSE(scan_text_array(short_source, next_key).has_value());

  // A value one byte longer, or one of gigabytes (a length pointing into a
  // hole), is refused before any of it is read.
  for (std::uint64_t length : {std::uint64_t{kLongestScannedValue} + 1, std::uint64_t{3} << 30}) {
    std::string huge = "a:1:{s:1:\"1\";s:" + std::to_string(length) + ":\"" +
                       std::string(kLongestScannedValue + 1, 'v');
    MemorySource huge_source(huge);
    EXPECT_FALSE(scan_text_array(huge_source, next_key).has_value()) << length;
  }
}

}  // namespace
}  // namespace loadscope
