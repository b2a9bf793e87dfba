// OpenSSL's libcrypto, found when the program runs rather than linked: the
// copy that libcurl has already loaded into the process where there is one,
// so that the one OpenSSL serves both the download and the archive's digest.
// Only its EVP digest calls are used, those that OpenSSL 1.1 (Debian 10 and
// 11) and 3 (Debian 12 and later) both have with the same C types; no OpenSSL
// header is needed to build.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace runlift {

// libcrypto's EVP_MD_CTX and EVP_MD, known here only through pointers.
struct EvpMdContext;
struct EvpMessageDigest;

// The calls, named after libcrypto's functions without their "EVP_" and
// with the C types it declares (an ENGINE* is always null here).
struct EvpDigestCalls {
  EvpMdContext* (*MD_CTX_new)() = nullptr;
  void (*MD_CTX_free)(EvpMdContext*) = nullptr;
  const EvpMessageDigest* (*sha256)() = nullptr;
  int (*DigestInit_ex)(EvpMdContext*, const EvpMessageDigest*, void* engine) = nullptr;
  int (*DigestUpdate)(EvpMdContext*, const void*, size_t) = nullptr;
  int (*DigestFinal_ex)(EvpMdContext*, unsigned char*, unsigned int*) = nullptr;
};

struct Libcrypto {
  EvpDigestCalls calls;  // all set on success
  std::string soname;    // the name it was found by; empty on failure
  std::string error;     // why none could be used; empty on success
};

// The first of `sonames` already loaded into the process that has every
// call; else the first that can be loaded and has every call. A library found
// stays loaded for the life of the process. On failure `error` reads
// "OpenSSL's libcrypto, which computes SHA-256, cannot be loaded: " followed
// by what the dynamic loader said of each name, separated by "; ".
Libcrypto find_libcrypto(std::span<const char* const> sonames);

// find_libcrypto(kLibcryptoSonames), looked up once per process; safe to
// call from any thread.
const Libcrypto& process_libcrypto();

}  // namespace runlift
