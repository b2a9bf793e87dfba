/*
 * Tests check_archive on a temporary file holding "abc". The digest given in lower or upper case
 * passes, and a changed digest is refused with both digests shown. Missing or malformed digests,
 * and a file that does not exist, are refused with messages naming the archive and a useful hint.
 */
#include "runlift/archive_check.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace runlift {
namespace {

// The digest the test expects for a file whose content is "abc".
constexpr std::string_view kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(CheckArchive, PassesOnlyForTheExpectedDigest) {
  test_support::TempDir dir;
  const std::string archive = dir / "7.40.tar.gz";
  test_support::write_file(archive, "abc");

  EXPECT_EQ(check_archive(archive, kAbcDigest), "");
  std::string upper(kAbcDigest);
  // The cast to unsigned char keeps std::toupper away from negative char values, for which it is
  // undefined.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(check_archive(archive, upper), "");

  std::string other(kAbcDigest);
  // Changing only the first digit keeps a well-formed 64-digit digest that no longer matches.
  other[0] = 'c';
  EXPECT_EQ(check_archive(archive, other), "Archive " + archive + " has SHA-256 digest " +
                                               std::string(kAbcDigest) + ", expected " + other);

  // Every refusal names the archive, and what to set where it helps.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {"", "RUNLIFT_ARCHIVE_SHA256"},
      {"abc", "RUNLIFT_ARCHIVE_SHA256"},
      {" ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a",
       "not 64 hexadecimal digits"},
  };
  // The third refusal is 64 characters long but begins with a space, so its length passes while
  // its digits do not.
  for (const auto& [expected, hint] : refusals) {
    std::string error = check_archive(archive, expected);
    EXPECT_NE(error.find(archive), std::string::npos) << error;
    EXPECT_NE(error.find(hint), std::string::npos) << error;
  }
  std::string unreadable = check_archive(dir / "missing.tar.gz", kAbcDigest);
  EXPECT_NE(unreadable.find(dir / "missing.tar.gz"), std::string::npos) << unreadable;
  // The missing file's error carries the system's text for ENOENT.
  EXPECT_NE(unreadable.find("No such file"), std::string::npos) << unreadable;
}

}  // namespace
}  // namespace runlift
