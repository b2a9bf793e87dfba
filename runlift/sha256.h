// SHA-256 digests of files, computed by OpenSSL's libcrypto (libcrypto.h) over
// fixed-size reads so that memory use does not grow with the file, and the
// comparison of digest texts.
#pragma once

#include <string>
#include <string_view>

#include "runlift/libcrypto.h"

namespace runlift {

inline constexpr size_t kSha256HexLength = 64;

struct FileDigest {
  std::string hex;    // 64 lower-case hexadecimal digits; empty on failure
  std::string error;  // what failed (operation, path, reason); empty on success
};

// The SHA-256 digest of the file at `path`, which is read to its end, by the
// process's libcrypto (process_libcrypto()). Where no libcrypto can be used,
// the error is find_libcrypto()'s text and the file is not opened.
FileDigest sha256_of_file(const std::string& path);

// The same by the libcrypto given, which may be one that was not found.
FileDigest sha256_of_file(const std::string& path, const Libcrypto& libcrypto);

// True when `text` is exactly 64 hexadecimal digits, in either letter case.
bool is_sha256_hex(std::string_view text);

// True when both are valid digest texts (is_sha256_hex) for the same digest,
// letter case aside. Anything else, an empty text included, never matches.
bool same_sha256(std::string_view a, std::string_view b);

}  // namespace runlift
