// The archive check on one file, as the upgrade runs it: prints nothing and
// exits 0 when the file has the expected digest, prints the failure and exits
// 1 otherwise.
// Usage: sha256_bench FILE EXPECTED_SHA256
#include <string>

#include "common/output.h"
#include "runlift/archive_check.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    common::print_stderr("usage: sha256_bench FILE EXPECTED_SHA256\n");
    return 2;
  }
  std::string error = runlift::check_archive(argv[1], argv[2]);
  if (error.empty()) return 0;
  common::print_stderr(error + "\n");
  return 1;
}
