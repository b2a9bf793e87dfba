// The files must read back in PHP exactly as the programs mean them, and files
// PHP writes must decode by the same rules.
#include <gtest/gtest.h>

#include "serialized/serialize.h"
#include "serialized/unserialize.h"
#include "tests/support/php.h"
#include "tests/support/temp_dir.h"

namespace serialized {
namespace {

using test_support::php_export_of_file;
using test_support::TempDir;
using test_support::write_file;

// Writes four files through serialize and compares PHP's var_export of each unserialized file with
// the exact expected text. Only the progress file escapes apostrophes.
TEST(PhpInterop, PhpReadsEveryKindOfFileTheProgramsWrite) {
  TempDir dir;
  Array progress;
  progress.insert_or_assign("POURC", std::int64_t{110});
  // The apostrophe, the double quotes, the semicolon and the two UTF-8 sequences all stay inside
  // one text. Only the apostrophe changes: it gains a backslash, and the written length counts
  // that backslash.
  progress.insert_or_assign("TEXT", std::string("Error can't \"open\"; \xC3\xA9t\xC3\xA9"));
  Array history;
  for (int i = 1; i <= 12; ++i)
    history.insert_or_assign(std::to_string(i), std::string(i % 2 ? "12.5" : "NaN"));
  Array processes;
  processes.insert_or_assign("php-fpm", std::uint64_t{5000});
  processes.insert_or_assign("squid", std::uint64_t{123456789});
  // The empty key sorts before every other key, so it is written first.
  processes.insert_or_assign("", std::uint64_t{4096});
  // This is the largest value a 64-bit signed PHP integer holds, so PHP still reads it as an
  // integer.
  processes.insert_or_assign("a'b", std::uint64_t{9223372036854775807ULL});

  write_file(dir / "progress", serialize(progress, true));
  write_file(dir / "history", serialize(history, false));
  // Without escaping, the key a'b is written as its three bytes and reaches PHP unchanged.
  write_file(dir / "processes", serialize(processes, false));
  write_file(dir / "empty", serialize(Array{}, false));

  // The escaped apostrophe reaches PHP as a backslash and an apostrophe
  // (var_export shows them as \\ and \').
  EXPECT_EQ(php_export_of_file(dir / "progress"),
            "array (\n  'POURC' => 110,\n  'TEXT' => 'Error can\\\\\\'t \"open\"; "
            "\xC3\xA9t\xC3\xA9',\n)");
  std::string expected_history = "array (\n";
  // PHP turns decimal-text keys into integer keys; the order is the file's.
  for (const char* key : {"1", "10", "11", "12", "2", "3", "4", "5", "6", "7", "8", "9"}) {
    expected_history +=
        std::string("  ") + key + " => '" + (std::stoi(key) % 2 ? "12.5" : "NaN") + "',\n";
  }
  EXPECT_EQ(php_export_of_file(dir / "history"), expected_history + ")");
  // The expected keys follow byte-wise order: the empty key, then a'b, php-fpm and squid.
  EXPECT_EQ(php_export_of_file(dir / "processes"),
            "array (\n  '' => 4096,\n  'a\\'b' => 9223372036854775807,\n  'php-fpm' => 5000,\n"
            "  'squid' => 123456789,\n)");
  EXPECT_EQ(php_export_of_file(dir / "empty"), "array (\n)");
}

TEST(PhpInterop, FilesWrittenByPhpDecodeByTheRules) {
  test_support::CommandResult written = test_support::run_php(
      "echo serialize([1 => 1.5, 'x' => true, 'n' => null, 'f' => false, 'nest' => ['a' => [10, "
      "20]],"
      " 7 => -0.1, 'big' => 1e25, 'i' => -3, 'e' => '']);");
  ASSERT_EQ(written.status, 0) << written.output;
  // PHP writes one mixed array. Its integer keys 1 and 7 come back as the texts 1 and 7, and
  // because the keys do not all sit at their positions, the whole decodes as a KeyedArray.
  DecodeResult result = unserialize(written.output);
  ASSERT_FALSE(result.failure.has_value()) << *result.failure;
  const auto* array = std::get_if<KeyedArray>(&result.value.data);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->size(), 9u);
  EXPECT_EQ(*array->find("1"), SerializedValue{1.5});
  EXPECT_EQ(*array->find("7"), SerializedValue{-0.1});
  EXPECT_EQ(*array->find("big"), SerializedValue{1e25});
  EXPECT_EQ(*array->find("x"), SerializedValue{true});
  EXPECT_EQ(*array->find("f"), SerializedValue{false});
  EXPECT_EQ(*array->find("n"), SerializedValue{NoValue{}});
  // An empty text decodes as NoValue, the same as null.
  EXPECT_EQ(*array->find("e"), SerializedValue{NoValue{}});
  EXPECT_EQ(*array->find("i"), SerializedValue{std::int64_t{-3}});
  // The innermost keys 0 and 1 sit at their positions, so that array becomes a List.
  SerializedValue inner{List{SerializedValue{std::int64_t{10}}, SerializedValue{std::int64_t{20}}}};
  EXPECT_EQ(*array->find("nest"), SerializedValue{KeyedArray::from_entries({{"a", inner}})});

  test_support::CommandResult list = test_support::run_php("echo serialize(['a', 'b']);");
  EXPECT_EQ(unserialize(list.output).value,
            (SerializedValue{
                List{SerializedValue{std::string("a")}, SerializedValue{std::string("b")}}}));
}

// The deepest nesting read is PHP's own default limit: PHP reads what we
// read and refuses what we refuse, one level further.
TEST(PhpInterop, NestingLimitIsPhps) {
  TempDir dir;
  for (int depth : {kMaxNestingDepth, kMaxNestingDepth + 1}) {
    std::string bytes;
    // Depth 2, for example, gives a:1:{i:0;a:1:{i:0;i:7;}}. Each level holds its inner array under
    // key 0, with 7 at the bottom.
    for (int i = 0; i < depth; ++i) bytes += "a:1:{i:0;";
    bytes += "i:7;" + std::string(static_cast<size_t>(depth), '}');
    std::string path = dir / ("nested" + std::to_string(depth));
    write_file(path, bytes);
    // The PHP side follows key 0 down while the value is an array and prints how many levels it
    // counted, or refused when unserialize gave false. The @ keeps warnings out of the output.
    test_support::CommandResult php = test_support::run_php(
        "$v = @unserialize(file_get_contents('" + path +
        "')); for ($d = 0; is_array($v); $d++) $v = $v[0]; echo $v === false ? 'refused' : $d;");
    bool read = !unserialize(bytes).failure.has_value();
    EXPECT_EQ(php.output, read ? std::to_string(depth) : "refused") << depth;
    EXPECT_EQ(read, depth <= 4096) << depth;
  }
}

}  // namespace
}  // namespace serialized
