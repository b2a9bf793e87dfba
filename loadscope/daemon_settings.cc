/*
 * Turns the settings that the starting process hands to the background copy into NUL-ended
 * "name=value" fields, closed by one empty field, and reads them back. Only the pid file path and
 * the umask are written. Decoding starts from a default-constructed DaemonSettings, so the other
 * fields come back with their defaults. holds_whole_settings lets the reader stop at the closing
 * field, because the writer keeps the pipe open.
 */
#include "loadscope/daemon_settings.h"

#include <charconv>

#include "loadscope/paths.h"

namespace loadscope {
namespace {

constexpr std::string_view kPidFileField = "pid_file";
constexpr std::string_view kUmaskField = "umask";

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append("=").append(value).push_back('\0');
}

// Accepts only a whole run of octal digits no greater than 0777. For example, "27" gives 027,
// while "9", "" and "1000" are refused.
bool parse_octal(std::string_view text, mode_t* value) {
  unsigned parsed = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), parsed, 8);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || parsed > 0777) return false;
  *value = static_cast<mode_t>(parsed);
  return true;
}

}  // namespace

DaemonSettings default_daemon_settings() {
  return DaemonSettings{kPidFile, kPidFileMode, kLogFile, kLogFileMode, kDaemonUmask, "", kSetUpTimeout};
}

std::string encode_daemon_settings(const DaemonSettings& settings) {
  char umask_digits[8];
  // Base-8 digits without a leading zero: a umask of 027 is written as "27", which parse_octal
  // reads back.
  auto end = std::to_chars(umask_digits, umask_digits + sizeof umask_digits, settings.umask, 8).ptr;
  std::string out;
  append_field(out, kPidFileField, settings.pid_file);
  append_field(out, kUmaskField, std::string_view(umask_digits, end - umask_digits));
  // The last field already ends in a NUL, so this byte makes the "\0\0" that holds_whole_settings
  // looks for.
  out.push_back('\0');
  return out;
}

bool holds_whole_settings(std::string_view bytes) {
  // No field is empty but the last: the end is a NUL at the start or right
  // after another field's NUL.
  return bytes.starts_with('\0') || bytes.find(std::string_view("\0\0", 2)) != std::string_view::npos;
}

std::optional<DaemonSettings> decode_daemon_settings(std::string_view bytes) {
  DaemonSettings settings;
  bool has_pid_file = false, has_umask = false;
  for (;;) {
    size_t end = bytes.find('\0');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    std::string_view field = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    // Any bytes after the empty field are ignored, so a reader that took more than the settings
    // still decodes them.
    if (field.empty()) break;
    size_t equals = field.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view name = field.substr(0, equals), value = field.substr(equals + 1);
    if (name == kPidFileField) {
      settings.pid_file = std::string(value);
      // A relative path is stored but counts as missing. When a field repeats, the last value
      // decides.
      has_pid_file = value.starts_with('/');
    } else if (name == kUmaskField) {
      has_umask = parse_octal(value, &settings.umask);
    }
  }
  if (!has_pid_file || !has_umask) return std::nullopt;
  return settings;
}

// Drops only entries that begin with exactly "marker=", so a longer name sharing the prefix is
// kept. The marker entry always goes last.
std::vector<std::string> environment_with_marker(const std::vector<std::string>& environment,
                                                 std::string_view marker, std::string_view value) {
  std::vector<std::string> result;
  std::string prefix = std::string(marker) + "=";
  for (const std::string& entry : environment) {
    if (!entry.starts_with(prefix)) result.push_back(entry);
  }
  result.push_back(prefix + std::string(value));
  return result;
}

}  // namespace loadscope
