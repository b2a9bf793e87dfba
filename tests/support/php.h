// Runs PHP's command-line interpreter, the real reader of the programs' files.
#pragma once

#include <string>

namespace test_support {

struct CommandResult {
  int status;          // exit status, or -1 when the command did not run or was killed
  std::string output;  // standard output and standard error together
};

// Runs `command` through /bin/sh in a child (ChildProcess) and captures its
// output; a command still running after kEventLimit is killed.
CommandResult run_shell(const std::string& command);

// Runs the PHP `code` (without the opening tag) with php-cli.
CommandResult run_php(const std::string& code);

// PHP's var_export() of unserialize() applied to the file at `path`, as text.
std::string php_export_of_file(const std::string& path);

}  // namespace test_support
