#include "runlift/libcrypto.h"

#include <dlfcn.h>

#include <string_view>

#include "runlift/constants.h"

namespace runlift {
namespace {

constexpr std::string_view kCannotLoad =
    "OpenSSL's libcrypto, which computes SHA-256, cannot be loaded: ";

std::string loader_error() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "the dynamic loader gave no reason";
}

// Points `call` at the library's function `name`; the loader's text when it
// has none.
template <typename FunctionPointer>
std::string resolve(void* library, const char* name, FunctionPointer& call) {
  ::dlerror();
  void* address = ::dlsym(library, name);
  if (address == nullptr) return loader_error();
  call = reinterpret_cast<FunctionPointer>(address);
  return "";
}

// Every call from the library, or the text for the first one it lacks.
std::string resolve_calls(void* library, EvpDigestCalls& calls) {
  std::string error = resolve(library, "EVP_MD_CTX_new", calls.MD_CTX_new);
  if (error.empty()) error = resolve(library, "EVP_MD_CTX_free", calls.MD_CTX_free);
  if (error.empty()) error = resolve(library, "EVP_sha256", calls.sha256);
  if (error.empty()) error = resolve(library, "EVP_DigestInit_ex", calls.DigestInit_ex);
  if (error.empty()) error = resolve(library, "EVP_DigestUpdate", calls.DigestUpdate);
  if (error.empty()) error = resolve(library, "EVP_DigestFinal_ex", calls.DigestFinal_ex);
  return error;
}

}  // namespace

Libcrypto find_libcrypto(std::span<const char* const> sonames) {
  std::string reasons;
  // The libcrypto already in the process first (RTLD_NOLOAD finds only that):
  // a second OpenSSL beside libcurl's would be a second copy of its state.
  for (int flags : {RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD, RTLD_NOW | RTLD_LOCAL}) {
    const bool loading = (flags & RTLD_NOLOAD) == 0;
    for (const char* soname : sonames) {
      void* library = ::dlopen(soname, flags);
      if (library == nullptr) {
        // Not being loaded yet is no failure; the second round says why it cannot be.
        if (loading) reasons += (reasons.empty() ? "" : "; ") + loader_error();
        continue;
      }
      Libcrypto found;
      std::string error = resolve_calls(library, found.calls);
      if (error.empty()) {
        found.soname = soname;
        return found;
      }
      ::dlclose(library);
      if (loading) reasons += (reasons.empty() ? "" : "; ") + error;
    }
  }
  Libcrypto none;
  none.error = std::string(kCannotLoad) + reasons;
  return none;
}

const Libcrypto& process_libcrypto() {
  static const Libcrypto libcrypto = find_libcrypto(kLibcryptoSonames);
  return libcrypto;
}

}  // namespace runlift
