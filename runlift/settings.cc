/*
 * Resolves the server and archive digest for a run, the environment taking precedence over the
 * settings file, which is only read when a variable is unset or empty. `check_server` then vets
 * the server by decoding it one UTF-8 character at a time before `archive_url` places it into the
 * address.
 */
#include "runlift/settings.h"

#include <cstdlib>

#include "common/path_parts.h"
#include "common/text.h"
#include "common/utf8.h"
#include "runlift/constants.h"

namespace runlift {
namespace {

std::string value_or(const char* value, const std::string& fallback) {
  // A set but empty variable counts as unset: RUNLIFT_SERVER="" takes the file's server.
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// Bytes that are not UTF-8 count too: no host name holds them.
bool changes_the_address(const common::DecodedChar& c) {
  // A byte sequence that does not decode as UTF-8 is refused at once.
  if (!c.valid) return true;
  char32_t code = c.code_point;
  if (code < 0x20 || code == 0x7F || common::is_unicode_space(code)) return true;
  return code == '/' || code == '\\' || code == '?' || code == '#' || code == '@';
}

// `server` for a one-line message: control characters, a line feed above
// all, shown as "?".
std::string printable(std::string_view server) {
  std::string shown(server);
  for (char& c : shown) {
    // Only single bytes below 0x20 and 0x7F change, so multi-byte UTF-8 characters pass through
    // whole.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

}  // namespace

Settings resolve_settings(const char* server_value, const char* digest_value,
                          const SettingsFile& file) {
  // The file's problem is kept whenever either setting falls back to the file, even if the other
  // came from the environment.
  bool both_from_environment =
      !value_or(server_value, "").empty() && !value_or(digest_value, "").empty();
  return Settings{value_or(server_value, file.server), value_or(digest_value, file.archive_digest),
                  both_from_environment ? "" : file.problem};
}

Settings read_settings() {
  // `getenv` takes a NUL-terminated name, hence the `std::string` copy.
  const char* server = std::getenv(std::string(kServerVariable).c_str());
  const char* digest = std::getenv(std::string(kArchiveDigestVariable).c_str());
  SettingsFile file;
  // The file is not even read when the environment gives both.
  if (value_or(server, "").empty() || value_or(digest, "").empty()) {
    file = read_settings_file(std::string(kSettingsDirectory), std::string(kSettingsFileName));
  }
  return resolve_settings(server, digest, file);
}

std::string archive_url(std::string_view server) {
  return "http://" + std::string(server) + std::string(kArchiveUrlPath);
}

std::string check_server(const Settings& settings) {
  // A settings-file problem is reported before the server is looked at, because the server may
  // have been left empty by that failure.
  if (!settings.problem.empty()) return settings.problem;
  return check_server(settings.server);
}

std::string check_server(std::string_view server) {
  const std::string variable(kServerVariable);
  if (server.empty()) {
    return "No download server is configured (" + variable + " or " +
           common::join_path(kSettingsDirectory, kSettingsFileName) + ", host or host:port)";
  }
  // Walks the value by decoded character, each step removing `c.length` bytes; "host:8080" passes,
  // "host/x" or "user@host" is refused.
  for (std::string_view rest = server; !rest.empty();) {
    common::DecodedChar c = common::decode_utf8(rest);
    if (changes_the_address(c)) {
      return "The download server in " + variable +
             " is not a host or host:port: " + printable(server);
    }
    rest.remove_prefix(c.length);
  }
  return "";
}

}  // namespace runlift
