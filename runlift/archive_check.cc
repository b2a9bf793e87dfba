/*
 * Checks the configured digest before touching the file: a missing digest, then a malformed one,
 * is reported without reading the archive. Only then is the file hashed and compared. The result
 * is "" on a match, or one line naming the archive.
 */
#include "runlift/archive_check.h"

#include "runlift/constants.h"
#include "runlift/sha256.h"

namespace runlift {

std::string check_archive(const std::string& archive_path, std::string_view expected_digest) {
  const std::string variable(kArchiveDigestVariable);
  // The empty case comes first, so an unset digest gets the message naming the variable to set
  // rather than the format error.
  if (expected_digest.empty()) {
    return "Cannot verify " + archive_path + ": no expected SHA-256 digest is configured (" +
           variable + ")";
  }
  if (!is_sha256_hex(expected_digest)) {
    return "Cannot verify " + archive_path + ": the expected SHA-256 digest in " + variable +
           " is not 64 hexadecimal digits";
  }
  FileDigest digest = sha256_of_file(archive_path);
  if (!digest.error.empty()) return "Cannot verify " + archive_path + ": " + digest.error;
  // The comparison ignores letter case, so an upper-case configured digest passes.
  if (!same_sha256(digest.hex, expected_digest)) {
    return "Archive " + archive_path + " has SHA-256 digest " + digest.hex + ", expected " +
           std::string(expected_digest);
  }
  return "";
}

}  // namespace runlift
