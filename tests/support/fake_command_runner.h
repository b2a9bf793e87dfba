// A CommandRunner for tests: records every command line it is handed and
// answers with results chosen beforehand, starting no process.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runlift/command_runner.h"

namespace test_support {

class FakeCommandRunner final : public runlift::CommandRunner {
 public:
  // Every line without a result of its own gets `fallback` (by default: exit
  // status 0 and no output, which is one empty line).
  explicit FakeCommandRunner(runlift::CommandResult fallback = runlift::CommandResult{0, {""}})
      : fallback_(std::move(fallback)) {}

  // The answer for exactly `command_line`, each time it is run.
  void set_result(std::string command_line, runlift::CommandResult result) {
    results_[std::move(command_line)] = std::move(result);
  }

  runlift::CommandResult run(std::string_view command_line) override {
    command_lines_.emplace_back(command_line);
    auto found = results_.find(command_lines_.back());
    return found == results_.end() ? fallback_ : found->second;
  }

  // The lines handed to run(), in order.
  const std::vector<std::string>& command_lines() const { return command_lines_; }

 private:
  runlift::CommandResult fallback_;
  std::map<std::string, runlift::CommandResult, std::less<>> results_;
  std::vector<std::string> command_lines_;
};

}  // namespace test_support
