/*
 * Tests sha256_of_file, the digest text checks and find_libcrypto, which loads libcrypto by trying
 * a list of sonames in order. Digests are checked against known values, against sha256sum for
 * files spanning many 64 KiB reads, and through failure texts that name the operation and the
 * file. The lookup tests show three things. A name that cannot be loaded or lacks the EVP calls is
 * skipped. All names failing gives one error listing each name's reason. A libcrypto already in
 * the process is preferred to loading another.
 */
#include "runlift/sha256.h"

#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "runlift/constants.h"
#include "tests/support/php.h"
#include "tests/support/temp_dir.h"

namespace runlift {
namespace {

using test_support::TempDir;
using test_support::write_file;

TEST(Sha256OfFile, KnownVectors) {
  TempDir dir;
  // Known digests for empty, short and million-byte inputs; the empty file gets the digest of no
  // data, not an error.
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [content, hex] : cases) {
    write_file(dir / "file", content);
    FileDigest digest = sha256_of_file(dir / "file");
    EXPECT_EQ(digest.error, "");
    EXPECT_EQ(digest.hex, hex) << content.size() << " bytes";
  }
}

TEST(Sha256OfFile, AgreesWithSha256sumAcrossChunkBoundaries) {
  TempDir dir;
  // Sizes at, just past and short of a multiple of the 64 KiB read size,
  // with content that differs per chunk.
  for (size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1, (size_t{3} << 20) - 7}) {
    std::string content(size, '\0');
    // Bytes vary with position, so a chunk that was skipped or read twice would change the digest.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_file(dir / "file", content);
    test_support::CommandResult reference = test_support::run_shell("sha256sum " + dir / "file");
    ASSERT_EQ(reference.status, 0) << reference.output;
    // sha256sum prints the digest first, so its first 64 characters are the expected text.
    std::string expected = reference.output.substr(0, kSha256HexLength);
    EXPECT_EQ(sha256_of_file(dir / "file").hex, expected) << size << " bytes";
  }
}

TEST(Sha256OfFile, FailuresNameTheFile) {
  TempDir dir;
  FileDigest missing = sha256_of_file(dir / "missing");
  EXPECT_EQ(missing.hex, "");
  // A missing file fails at open, while a directory opens read-only and then fails at read, so the
  // two failures name different steps.
  EXPECT_EQ(missing.error, "open " + dir / "missing" + ": No such file or directory");
  FileDigest directory = sha256_of_file(dir.path());
  EXPECT_EQ(directory.hex, "");
  EXPECT_EQ(directory.error, "read " + dir.path() + ": Is a directory");
}

constexpr std::string_view kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// kLibcryptoSonames after `first`, for find_libcrypto.
std::vector<const char*> before_the_real_names(std::vector<const char*> first) {
  // Real names are appended, so a test can put failing names first and still end on a loadable
  // library.
  first.insert(first.end(), kLibcryptoSonames.begin(), kLibcryptoSonames.end());
  return first;
}

bool is_real_soname(const std::string& soname) {
  return std::find(kLibcryptoSonames.begin(), kLibcryptoSonames.end(), soname) !=
         kLibcryptoSonames.end();
}

TEST(FindLibcrypto, NoneToBeFoundIsAFailureThatSaysWhyForEachName) {
  TempDir dir;
  write_file(dir / "archive", "abc");
  const std::vector<const char*> absent = {"libcrypto.so.0.absent", "libcrypto-absent.so.1"};
  // With every name failing, the error joins each name's loader message with "; " after one lead
  // sentence, and soname stays empty.
  Libcrypto none = find_libcrypto(absent);
  const std::string expected =
      "OpenSSL's libcrypto, which computes SHA-256, cannot be loaded: "
      "libcrypto.so.0.absent: cannot open shared object file: No such file or directory; "
      "libcrypto-absent.so.1: cannot open shared object file: No such file or directory";
  EXPECT_EQ(none.error, expected);
  EXPECT_EQ(none.soname, "");
  // sha256_of_file gives the failed lookup's error as its own.
  FileDigest digest = sha256_of_file(dir / "archive", none);
  EXPECT_EQ(digest.hex, "");
  EXPECT_EQ(digest.error, expected);

  // A library that is there but lacks the calls is no libcrypto either.
  const std::vector<const char*> not_openssl = {"libc.so.6"};
  // libc.so.6 loads but lacks EVP_MD_CTX_new, so loading alone is not enough to accept a name.
  Libcrypto lacking = find_libcrypto(not_openssl);
  EXPECT_EQ(lacking.soname, "");
  EXPECT_NE(lacking.error.find("undefined symbol: EVP_MD_CTX_new"), std::string::npos)
      << lacking.error;
}

TEST(FindLibcrypto, NamesThatFailAreSkippedForTheNext) {
  TempDir dir;
  write_file(dir / "archive", "abc");
  // The absent name and libc are tried and skipped before a real soname is reached.
  Libcrypto found = find_libcrypto(before_the_real_names({"libcrypto-absent.so.1", "libc.so.6"}));
  ASSERT_EQ(found.error, "");
  EXPECT_TRUE(is_real_soname(found.soname)) << found.soname;
  FileDigest digest = sha256_of_file(dir / "archive", found);
  EXPECT_EQ(digest.error, "");
  EXPECT_EQ(digest.hex, kAbcDigest);
}

// The path of the libcrypto that libcurl brought into this process.
std::string loaded_libcrypto_path() {
  std::string path;
  // The callback returns 1 to stop at the first object whose path holds "/libcrypto.so.", storing
  // that path through the data pointer; 0 lets the walk go on.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        std::string name = info->dlpi_name;
        if (name.find("/libcrypto.so.") == std::string::npos) return 0;
        *static_cast<std::string*>(data) = name;
        return 1;
      },
      &path);
  return path;
}

TEST(FindLibcrypto, TheCopyAlreadyLoadedComesBeforeAnyThatCouldBeLoaded) {
  const std::string loaded = loaded_libcrypto_path();
  ASSERT_NE(loaded, "") << "libcurl loads no libcrypto into this test";
  // A copy of the same library, first in the list, which would load if the
  // one already in the process were not looked for first.
  TempDir dir;
  std::filesystem::copy_file(loaded, dir / "libcrypto-copy.so");
  const std::string copy = dir / "libcrypto-copy.so";
  Libcrypto found = find_libcrypto(before_the_real_names({copy.c_str()}));
  ASSERT_EQ(found.error, "");
  // The soname must be the loaded library's file name, not the copy's path, which shows the copy
  // was passed over.
  EXPECT_EQ(found.soname, std::filesystem::path(loaded).filename().string());
  // And the program's own lookup uses that copy.
  EXPECT_EQ(process_libcrypto().soname, found.soname);
}

TEST(Sha256Text, ExactlySixtyFourHexDigitsLetterCaseAside) {
  const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  const std::string mixed = "Ba7816bF8f01CfEa414140De5dAe2223b00361A396177a9Cb410fF61F20015aD";
  EXPECT_TRUE(is_sha256_hex(lower));
  EXPECT_TRUE(is_sha256_hex(upper));
  EXPECT_TRUE(same_sha256(lower, upper));
  EXPECT_TRUE(same_sha256(mixed, lower));

  std::string other = lower;
  // Only the last digit differs, so a comparison that stopped early would wrongly match.
  other[63] = 'e';
  EXPECT_FALSE(same_sha256(lower, other));
  // Texts of the wrong length, with a non-hex letter, a leading blank, a trailing newline, or a 0x
  // prefix at the right length are all refused, and an invalid text matches nothing, not even
  // itself.
  for (const std::string& bad :
       {std::string(), lower.substr(1), lower + "0", lower.substr(0, 63) + "g",
        " " + lower.substr(1), lower.substr(0, 63) + "\n", "0x" + lower.substr(2)}) {
    EXPECT_FALSE(is_sha256_hex(bad)) << bad;
    EXPECT_FALSE(same_sha256(bad, bad)) << bad;
    EXPECT_FALSE(same_sha256(lower, bad)) << bad;
  }
}

}  // namespace
}  // namespace runlift
