#include "runlift/sha256.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "common/unique_fd.h"

namespace runlift {

using common::UniqueFd;
namespace {

// Large enough that the system call cost vanishes beside the hashing, small
// enough that each chunk is still in the CPU's cache when it is hashed right
// after the read copied it there: 1 MiB chunks hash a third slower.
constexpr size_t kChunkSize = 64 << 10;

FileDigest failed(std::string_view operation, const std::string& path, int error) {
  return {"", std::string(operation) + " " + path + ": " +
                  std::error_code(error, std::generic_category()).message()};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

FileDigest sha256_of_file(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return failed("open", path, errno);
  // Tells the kernel to read ahead further; only a hint, so its result is not looked at.
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // Nettle picks the fastest compression function the CPU offers (the SHA
  // extensions where present) on first use.
  sha256_ctx context;
  sha256_init(&context);
  std::vector<unsigned char> buffer(kChunkSize);
  for (;;) {
    ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed("read", path, errno);
    if (got == 0) break;
    sha256_update(&context, static_cast<size_t>(got), buffer.data());
  }
  unsigned char digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  FileDigest result;
  for (unsigned char byte : digest) {
    result.hex += kDigits[byte >> 4];
    result.hex += kDigits[byte & 0x0F];
  }
  return result;
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != kSha256HexLength) return false;
  for (char c : text) {
    if (hex_value(c) < 0) return false;
  }
  return true;
}

bool same_sha256(std::string_view a, std::string_view b) {
  if (!is_sha256_hex(a) || !is_sha256_hex(b)) return false;
  for (size_t i = 0; i < kSha256HexLength; ++i) {
    if (hex_value(a[i]) != hex_value(b[i])) return false;
  }
  return true;
}

}  // namespace runlift
