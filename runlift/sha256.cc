#include "runlift/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/failure_text.h"
#include "common/unique_fd.h"

namespace runlift {

using common::UniqueFd;
namespace {

// Large enough that the system call cost vanishes beside the hashing, small
// enough that each chunk is still in the CPU's cache when it is hashed right
// after the read copied it there: 1 MiB chunks hash more slowly.
constexpr size_t kChunkSize = 64 << 10;
constexpr unsigned kDigestSize = 32;

FileDigest failed(std::string_view operation, const std::string& path, int error) {
  return {"", common::failure_text(operation, path, error)};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A libcrypto digest context, freed when it goes.
class DigestContext {
 public:
  explicit DigestContext(const EvpDigestCalls& calls)
      : calls_(calls), context_(calls.MD_CTX_new()) {}
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  ~DigestContext() {
    if (context_ != nullptr) calls_.MD_CTX_free(context_);
  }
  // Each returns false on failure (libcrypto returns 1 for success).
  bool start_sha256() {
    return context_ != nullptr && calls_.DigestInit_ex(context_, calls_.sha256(), nullptr) == 1;
  }
  bool update(const unsigned char* data, size_t size) {
    return calls_.DigestUpdate(context_, data, size) == 1;
  }
  bool finish(unsigned char (&digest)[kDigestSize]) {
    unsigned int size = 0;
    return calls_.DigestFinal_ex(context_, digest, &size) == 1 && size == kDigestSize;
  }

 private:
  const EvpDigestCalls& calls_;
  EvpMdContext* context_;
};

std::string hex_text(const unsigned char (&digest)[kDigestSize]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(kSha256HexLength);
  for (unsigned char byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

}  // namespace

FileDigest sha256_of_file(const std::string& path) {
  return sha256_of_file(path, process_libcrypto());
}

FileDigest sha256_of_file(const std::string& path, const Libcrypto& libcrypto) {
  if (!libcrypto.error.empty()) return {"", libcrypto.error};
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return failed("open", path, errno);
  // Tells the kernel to read ahead further; only a hint, so its result is not looked at.
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // libcrypto picks the fastest compression function the CPU offers (its SHA
  // extensions where it has them) in OpenSSL 1.1 as in 3.
  const std::string failure =
      "SHA-256 of " + path + ": libcrypto (" + libcrypto.soname + ") failed";
  DigestContext context(libcrypto.calls);
  if (!context.start_sha256()) return {"", failure};
  std::vector<unsigned char> buffer(kChunkSize);
  for (;;) {
    ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed("read", path, errno);
    if (got == 0) break;
    if (!context.update(buffer.data(), static_cast<size_t>(got))) return {"", failure};
  }
  unsigned char digest[kDigestSize];
  if (!context.finish(digest)) return {"", failure};
  return {hex_text(digest), ""};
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
