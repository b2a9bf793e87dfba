// Verification of the downloaded runtime archive against its expected digest.
#pragma once

#include <string>
#include <string_view>

namespace runlift {

// An empty text when the file at `archive_path` has the SHA-256 digest
// `expected_digest` (64 hexadecimal digits, letter case aside). Otherwise a
// one-line text for the failure report that names the archive: no expected
// digest given, an expected digest that is not 64 hexadecimal digits (the
// file is then not read), a file that cannot be read, or a different digest
// (both are shown).
std::string check_archive(const std::string& archive_path, std::string_view expected_digest);

}  // namespace runlift
