// SHA-256 digests of files, read in fixed-size chunks so that memory use does
// not grow with the file, and the comparison of digest texts.
#pragma once

#include <string>
#include <string_view>

namespace runlift {

inline constexpr size_t kSha256HexLength = 64;

struct FileDigest {
  std::string hex;    // 64 lower-case hexadecimal digits; empty on failure
  std::string error;  // what failed (operation, path, reason); empty on success
};

// The SHA-256 digest of the file at `path`, which is read to its end.
FileDigest sha256_of_file(const std::string& path);

// True when `text` is exactly 64 hexadecimal digits, in either letter case.
bool is_sha256_hex(std::string_view text);

// True when both are valid digest texts (is_sha256_hex) for the same digest,
// letter case aside. Anything else, an empty text included, never matches.
bool same_sha256(std::string_view a, std::string_view b);

}  // namespace runlift
