/*
 * Tests of the remembered layout: place_of_next_key must agree with keeping decimal keys sorted,
 * and a layout taken from a scan and carried forward by next_edit and take_insertion must build,
 * byte for byte, what the plain update writes. The tests also check that only keys 1..n with
 * values of one to nine bytes are remembered, and that FileIdentity tells each attribute apart.
 * The helper remembered follows the same order of calls as the own-form update: scan_text_array
 * with an EntryRecorder, then from_scan with the scan's entries_begin and count.
 */
#include "loadscope/history/remembered_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loadscope/history/edit.h"
#include "serialized/serialize.h"
#include "tests/support/history_in_memory.h"

namespace loadscope {
namespace {

using test_support::apply_history_edit;
using test_support::MemorySource;
using test_support::updated_history;

// The value texts a history is given, of every length a remembered one takes.
std::string value_for(std::uint64_t sample) {
  const std::string digits = "123456789";
  // sample % 9 runs 0..8, so the lengths run 1..9 and wrap: sample 0 gives "1", sample 8 gives
  // "123456789", and sample 9 gives "1" again.
  return digits.substr(0, 1 + sample % 9);
}

std::optional<RememberedLayout> remembered(const std::string& file) {
  MemorySource source(file);
  EntryRecorder recorder;
  std::optional<TextArrayLayout> layout = scan_text_array(source, next_history_key, &recorder);
  // A file the scan does not take in its own form has no layout, so nothing is remembered.
  if (!layout) return std::nullopt;
  return RememberedLayout::from_scan(std::move(recorder), layout->entries_begin, layout->count);
}

TEST(RememberedLayout, PlaceOfTheNextKeyAgreesWithSortingTheKeys) {
  std::vector<std::string> keys;
  std::uint64_t key_bytes = 0;
  // n up to 12000 puts keys of one to five digits side by side, where byte order and number order
  // part.
  for (std::uint64_t n = 0; n <= 12000; ++n) {
    const std::string next = std::to_string(n + 1);
    // lower_bound over the byte-ordered strings gives the rank: how many keys sort before n + 1.
    auto at = std::lower_bound(keys.begin(), keys.end(), next);
    std::uint64_t bytes_before = 0;
    // A key part `s:<length>:"<key>";` takes 7 bytes besides the key while the length is one
    // digit, which holds here: "12" gives `s:2:"12";`, which is 9 bytes.
    for (auto key = keys.begin(); key != at; ++key) bytes_before += 7 + key->size();
    NextKeyPlace place = place_of_next_key(n);
    ASSERT_EQ(place.rank, static_cast<std::uint64_t>(at - keys.begin())) << n;
    ASSERT_EQ(place.key_bytes, bytes_before) << n;
    keys.insert(at, next);
    key_bytes += 7 + next.size();
  }
  // A year of samples: 3000001 right after 3000000, and after all of 1... and 2....
  EXPECT_EQ(place_of_next_key(3000000).rank, 2u * 1111111u + 7u);
}

TEST(RememberedLayout, NextEditGivesTheGeneralWaysBytesSampleAfterSample) {
  // From one entry across 9, 99 and 999 entries, where the header and the
  // keys grow by a digit.
  std::string file = updated_history("", value_for(0));
  std::optional<RememberedLayout> known = remembered(file);
  ASSERT_TRUE(known.has_value());
  // 1100 samples pass counts 9, 99 and 999, where the header's count and the new key each gain a
  // digit.
  for (std::uint64_t sample = 1; sample < 1100; ++sample) {
    // The remembered size is checked against the real text before each edit, since
    // update_remembered compares it with the bytes there.
    ASSERT_EQ(known->file_size(), file.size()) << sample;
    const std::string value = value_for(sample);
    const std::string expected = updated_history(file, value);
    HistoryEdit edit = known->next_edit(value);
    ASSERT_EQ(edit.rest_end, file.size()) << sample;  // nothing past the file is read
    ASSERT_EQ(apply_history_edit(edit, file), expected) << sample;
    // take_insertion must follow each edit so that the layout describes the file just built; the
    // next edit is planned from it alone.
    ASSERT_TRUE(known->take_insertion(value));
    file = expected;
  }
  EXPECT_EQ(known->count(), 1100u);
}

TEST(RememberedLayout, OnlyKeysOneToNWithShortValuesAreRemembered) {
  struct Case {
    const char* name;
    std::string file;
    bool remembered;
  };
  const Case cases[] = {
      {"keys 1 to 3", R"(a:3:{s:1:"1";s:1:"a";s:1:"2";s:9:"123456789";s:1:"3";s:1:"c";})", true},
      {"keys 2 and 3", R"(a:2:{s:1:"2";s:1:"a";s:1:"3";s:1:"b";})", false},
      {"keys 1 and 3", R"(a:2:{s:1:"1";s:1:"a";s:1:"3";s:1:"b";})", false},
      {"a key with a leading zero", R"(a:2:{s:2:"01";s:1:"a";s:1:"2";s:1:"b";})", false},
      {"a key that is no number", R"(a:2:{s:1:"1";s:1:"a";s:1:"x";s:1:"b";})", false},
      {"a value of ten bytes", R"(a:1:{s:1:"1";s:10:"1234567890";})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remembered(c.file).has_value(), c.remembered) << c.name;
  }
  // A ten-byte value and an empty one fall outside one to nine bytes, so take_insertion refuses
  // both.
  std::optional<RememberedLayout> known = remembered(cases[0].file);
  ASSERT_TRUE(known.has_value());
  EXPECT_FALSE(known->take_insertion("1234567890"));
  EXPECT_FALSE(known->take_insertion(""));
}

TEST(RememberedLayout, IdentityTellsEveryAttributeApart) {
  struct stat status = {};
  status.st_dev = 1;
  status.st_ino = 2;
  status.st_size = 3;
  // Seconds and nanoseconds are set apart so that a change in either one alone can be seen.
  status.st_ctim = {4, 5};
  status.st_mtim = {6, 7};
  const FileIdentity base = FileIdentity::of(status);
  EXPECT_TRUE(base == FileIdentity::of(status));
  auto changed = [&](auto change) {
    struct stat other = status;
    change(other);
    return FileIdentity::of(other) == base;
  };
  EXPECT_FALSE(changed([](struct stat& s) { s.st_dev = 9; }));
  EXPECT_FALSE(changed([](struct stat& s) { s.st_ino = 9; }));
  EXPECT_FALSE(changed([](struct stat& s) { s.st_size = 9; }));
  EXPECT_FALSE(changed([](struct stat& s) { s.st_ctim.tv_nsec = 9; }));
  EXPECT_FALSE(changed([](struct stat& s) { s.st_ctim.tv_sec = 9; }));
  EXPECT_FALSE(changed([](struct stat& s) { s.st_mtim.tv_nsec = 9; }));
  EXPECT_FALSE(changed([](struct stat& s) { s.st_mtim.tv_sec = 9; }));
}

}  // namespace
}  // namespace loadscope
