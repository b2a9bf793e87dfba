/*
 * Runs shell commands and PHP code for the tests in a child process: run_php writes the code into
 * a script in a temporary directory and runs the interpreter on it through run_shell, which merges
 * standard error into the captured output and bounds the run by kEventLimit.
 */
#include "tests/support/php.h"

#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace test_support {

CommandResult run_shell(const std::string& command) {
  std::string line = command + " 2>&1";
  ChildResult child = run_in_child(
      [&] {
        ::execl("/bin/sh", "sh", "-c", line.c_str(), nullptr);
        ::_exit(127);
      },
      std::chrono::duration<double>(kEventLimit).count());
  return CommandResult{child.exit_status, child.out};
}

CommandResult run_php(const std::string& code) {
  TempDir dir;
  write_file(dir / "script.php", "<?php\n" + code + "\n");
  // display_errors=stderr with error_reporting=-1 sends every PHP diagnostic to standard error,
  // which run_shell's 2>&1 captures.
  return run_shell("php -d display_errors=stderr -d error_reporting=-1 " + dir / "script.php");
}

std::string php_export_of_file(const std::string& path) {
  CommandResult result = run_php(
      "$v = unserialize(file_get_contents('" + path + "'));\n"
      "echo var_export($v, true);");
  // The prefix keeps a failed run from passing for an export.
  return result.status == 0 ? result.output : "php failed: " + result.output;
}

}  // namespace test_support
