#include "runlift/sha256.h"

#include <fcntl.h>
#include <gcrypt.h>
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

// The oldest libgcrypt whose functions this file uses the way it uses them;
// Debian 10 has 1.8.4. libgcrypt.so.20 is loaded at run time, so the version
// found then may be older than the headers built against.
constexpr const char* kOldestGcrypt = "1.8.0";
constexpr size_t kDigestSize = 32;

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

// libgcrypt wants gcry_check_version called before anything else, once, and
// its initialisation declared finished. Only digests are used: no secure
// memory. Returns an error text, empty when the library can be used.
std::string initialise_gcrypt() {
  static const std::string error = [] {
    if (gcry_check_version(kOldestGcrypt) == nullptr) {
      return std::string("libgcrypt ") + gcry_check_version(nullptr) + " is older than " +
             kOldestGcrypt;
    }
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return std::string();
  }();
  return error;
}

// An open SHA-256 context, closed when it goes.
class Sha256Context {
 public:
  Sha256Context() = default;
  Sha256Context(const Sha256Context&) = delete;
  Sha256Context& operator=(const Sha256Context&) = delete;
  ~Sha256Context() {
    if (handle_ != nullptr) gcry_md_close(handle_);
  }
  // An error text, empty on success.
  std::string open() {
    gcry_error_t error = gcry_md_open(&handle_, GCRY_MD_SHA256, 0);
    if (error != 0) return std::string("SHA-256: ") + gcry_strerror(error);
    return std::string();
  }
  void update(const unsigned char* data, size_t size) { gcry_md_write(handle_, data, size); }
  const unsigned char* digest() { return gcry_md_read(handle_, GCRY_MD_SHA256); }

 private:
  gcry_md_hd_t handle_ = nullptr;
};

}  // namespace

FileDigest sha256_of_file(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return failed("open", path, errno);
  // Tells the kernel to read ahead further; only a hint, so its result is not looked at.
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  if (std::string error = initialise_gcrypt(); !error.empty()) return {"", error};
  // libgcrypt picks the fastest compression function the CPU offers when it
  // is initialised: the SHA extensions from 1.9 on, else AVX2 or SSSE3.
  Sha256Context context;
  if (std::string error = context.open(); !error.empty()) return {"", error};
  std::vector<unsigned char> buffer(kChunkSize);
  for (;;) {
    ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed("read", path, errno);
    if (got == 0) break;
    context.update(buffer.data(), static_cast<size_t>(got));
  }
  const unsigned char* digest = context.digest();
  if (digest == nullptr) return {"", "SHA-256 of " + path + ": libgcrypt gave no digest"};
  static constexpr char kDigits[] = "0123456789abcdef";
  FileDigest result;
  for (size_t i = 0; i < kDigestSize; ++i) {
    unsigned char byte = digest[i];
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
