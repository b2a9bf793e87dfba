// What the starting process hands to the background process over a pipe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace loadscope {

struct DaemonSettings {
  std::string pid_file;           // made absolute before it is handed over
  mode_t pid_file_mode = 0;
  std::string log_file;
  mode_t log_file_mode = 0;
  mode_t umask = 0;               // of the background process
  std::string executable;         // what to start; empty: the running program's own
  // How long the starting process waits for the background process to
  // write its id into the pid file before it gives up and kills it.
  std::chrono::milliseconds set_up_timeout{0};
};

// The settings the program uses for real.
DaemonSettings default_daemon_settings();

// The form on the pipe: "name=value" fields, each ended by a NUL byte (a path
// can hold any other byte), then one empty field that ends the settings. The
// starting process keeps its end of the pipe open after writing them, so the
// reader cannot wait for the end of the input.
std::string encode_daemon_settings(const DaemonSettings& settings);

// True once `bytes` holds the empty field that ends the settings.
bool holds_whole_settings(std::string_view bytes);

// Reads what encode_daemon_settings wrote, up to the empty field; nothing
// when that field, the pid file path or the umask is missing or malformed.
std::optional<DaemonSettings> decode_daemon_settings(std::string_view bytes);

// `environment` (NAME=value entries) without any entry for `marker`, with
// "<marker>=<value>" appended.
std::vector<std::string> environment_with_marker(const std::vector<std::string>& environment,
                                                 std::string_view marker, std::string_view value);

}  // namespace loadscope
