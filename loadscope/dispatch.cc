/*
 * Parses the command line and runs the one-shot modes, returning the exit status the program
 * should end with. When no option asks for anything, it returns nothing and the daemon start
 * follows. choose_mode ranks the options as help, version, ps, then run.
 */
#include "loadscope/dispatch.h"

#include <string_view>
#include <vector>

#include "common/output.h"
#include "loadscope/out_of_memory.h"
#include "loadscope/version.h"

namespace loadscope {

Mode choose_mode(const Options& options) {
  if (options.help) return Mode::kHelp;
  if (options.version) return Mode::kVersion;
  if (options.ps) return Mode::kProcessTable;
  if (options.run) return Mode::kSample;
  return Mode::kDaemon;
}

std::string version_line() { return std::string("Version: ") + kVersion + "\n"; }

std::string metrics_version_line() { return std::string("Metrics Version: ") + kVersion + "\n"; }

std::optional<int> run_command_line(std::span<const char* const> argv, const OneShotModes& modes) {
  // An empty argv gives an empty program name in the usage text and no arguments.
  const std::string_view program_name = argv.empty() ? std::string_view() : argv[0];
  const std::vector<std::string_view> arguments(argv.begin() + (argv.empty() ? 0 : 1), argv.end());

  // A parse failure or -h ends the run here, before any mode is chosen.
  const ParseResult parsed = parse_options(arguments);
  switch (parsed.outcome) {
    case ParseOutcome::kUsageAsked:
      common::print_stderr(usage_text(program_name));
      return 0;
    case ParseOutcome::kFailed:
      // One write, so the message and the usage text cannot be torn apart.
      common::print_stderr(parsed.error + "\n" + usage_text(program_name));
      return kOptionErrorStatus;
    case ParseOutcome::kParsed:
      break;
  }

  switch (choose_mode(parsed.options)) {
    case Mode::kHelp:
      common::print_stderr(usage_text(program_name));
      return 0;
    case Mode::kVersion:
      common::print_stdout(version_line());
      return 0;
    case Mode::kProcessTable:
      run_within_memory("The process memory table", modes.print_process_table);
      return 0;
    case Mode::kSample:
      // The version line is written before the sample runs.
      common::print_stdout(metrics_version_line());
      run_within_memory("The sample", modes.take_sample);
      return 0;
    case Mode::kDaemon:
      break;
  }
  // Only kDaemon reaches this point.
  return std::nullopt;
}

}  // namespace loadscope
