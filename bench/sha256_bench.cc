// The archive check on one file, as the upgrade runs it: prints nothing and
// exits 0 when the file has the expected digest, prints the failure and exits
// 1 otherwise. With -libcrypto, prints the soname of the libcrypto the check
// uses (or why there is none).
// Usage: sha256_bench FILE EXPECTED_SHA256
//        sha256_bench -libcrypto
#include <string>
#include <string_view>

#include "common/output.h"
#include "runlift/archive_check.h"
#include "runlift/libcrypto.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "-libcrypto") {
    const runlift::Libcrypto& libcrypto = runlift::process_libcrypto();
    common::print_stdout((libcrypto.error.empty() ? libcrypto.soname : libcrypto.error) + "\n");
    return libcrypto.error.empty() ? 0 : 1;
  }
  if (argc != 3) {
    common::print_stderr("usage: sha256_bench FILE EXPECTED_SHA256 | -libcrypto\n");
    return 2;
  }
  std::string error = runlift::check_archive(argv[1], argv[2]);
  if (error.empty()) return 0;
  common::print_stderr(error + "\n");
  return 1;
}
