/*
 * Checks the version parse against a table of os-release texts, and the file read against a
 * present file, a missing one and a directory.
 */
#include "runlift/os_release.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace runlift {
namespace {

TEST(ParseVersionId, Table) {
  // Each pair is a text and the version expected. Quotes go only at the ends, and single quotes
  // and spaces stay. A leading space, lower case, a prefix or a space before "=" keeps a line from
  // matching. An empty value on the last matching line still wins over an earlier one.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 10 (buster)\"\nNAME=\"Debian "
       "GNU/Linux\"\nVERSION_ID=\"10\"\n"
       "VERSION=\"10 (buster)\"\nID=debian\n",
       "10"},
      {"VERSION_ID=9", "9"},
      {"VERSION_ID=\"9\"\r\n", "9"},
      {"VERSION_ID=\"9\"\r\r\n", "9\"\r"},  // only one carriage return ends a line
      {"VERSION_ID=\"\"\"9.1\"\"", "9.1"},
      {"VERSION_ID='10'", "'10'"},
      {"VERSION_ID=\" 11 \"", " 11 "},
      {"VERSION_ID=\"8\"\nVERSION_ID=\"12\"\nID=debian", "12"},  // the last one counts
      {"VERSION_ID=\"12\"\nVERSION_ID=", ""},
      {"VERSION_ID=\"\"", ""},
      {"VERSION_ID=\"", ""},
      {" VERSION_ID=9\nversion_id=9\nXVERSION_ID=9\nVERSION_ID =9", ""},
      {"VERSION_ID=a=b", "a=b"},
      {"ID=debian\n", ""},
      {"", ""},
  };
  for (const auto& [text, version] : cases) {
    EXPECT_EQ(parse_version_id(text), version) << "text: " << text;
  }
}

TEST(ReadVersionId, FromAFileAndEmptyWhenUnreadable) {
  test_support::TempDir dir;
  test_support::write_file(dir / "os-release", "NAME=Debian\nVERSION_ID=\"9\"\n");
  EXPECT_EQ(read_version_id(dir / "os-release"), "9");
  EXPECT_EQ(read_version_id(dir / "missing"), "");
  // A directory is not a readable file either, so it too gives an empty text.
  EXPECT_EQ(read_version_id(dir.path()), "");
}

}  // namespace
}  // namespace runlift
