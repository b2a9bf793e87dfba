#include "runlift/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "common/unique_fd.h"

namespace runlift {

using common::UniqueFd;
namespace {

// Large enough that the system call cost vanishes beside the hashing, small
// enough to stay a fixed, modest amount of memory.
constexpr size_t kChunkSize = 1 << 20;

struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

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

  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return {"", "SHA-256 digest of " + path + ": cannot set up the digest"};
  }
  std::vector<unsigned char> buffer(kChunkSize);
  for (;;) {
    ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed("read", path, errno);
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got)) != 1) {
      return {"", "SHA-256 digest of " + path + ": update failed"};
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    return {"", "SHA-256 digest of " + path + ": final step failed"};
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  FileDigest result;
  for (unsigned int i = 0; i < length; ++i) {
    result.hex += kDigits[digest[i] >> 4];
    result.hex += kDigits[digest[i] & 0x0F];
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
