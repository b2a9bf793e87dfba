#include "tests/support/php.h"

#include <cstdio>
#include <sys/wait.h>

#include "tests/support/temp_dir.h"

namespace test_support {

CommandResult run_shell(const std::string& command) {
  CommandResult result{-1, ""};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, count);
  int status = ::pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

CommandResult run_php(const std::string& code) {
  TempDir dir;
  write_file(dir / "script.php", "<?php\n" + code + "\n");
  return run_shell("php -d display_errors=stderr -d error_reporting=-1 " + dir / "script.php");
}

std::string php_export_of_file(const std::string& path) {
  CommandResult result = run_php(
      "$v = unserialize(file_get_contents('" + path + "'));\n"
      "echo var_export($v, true);");
  return result.status == 0 ? result.output : "php failed: " + result.output;
}

}  // namespace test_support
