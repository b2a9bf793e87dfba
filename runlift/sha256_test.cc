#include "runlift/sha256.h"

#include <gtest/gtest.h>

#include "tests/support/php.h"
#include "tests/support/temp_dir.h"

namespace runlift {
namespace {

using test_support::TempDir;
using test_support::write_file;

TEST(Sha256OfFile, KnownVectors) {
  TempDir dir;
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
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_file(dir / "file", content);
    test_support::CommandResult reference = test_support::run_shell("sha256sum " + dir / "file");
    ASSERT_EQ(reference.status, 0) << reference.output;
    std::string expected = reference.output.substr(0, kSha256HexLength);
    EXPECT_EQ(sha256_of_file(dir / "file").hex, expected) << size << " bytes";
  }
}

TEST(Sha256OfFile, FailuresNameTheFile) {
  TempDir dir;
  FileDigest missing = sha256_of_file(dir / "missing");
  EXPECT_EQ(missing.hex, "");
  EXPECT_EQ(missing.error, "open " + dir / "missing" + ": No such file or directory");
  FileDigest directory = sha256_of_file(dir.path());
  EXPECT_EQ(directory.hex, "");
  EXPECT_EQ(directory.error, "read " + dir.path() + ": Is a directory");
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
  other[63] = 'e';
  EXPECT_FALSE(same_sha256(lower, other));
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
