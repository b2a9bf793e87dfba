// runlift's two settings: the server to download the runtime archive from and
// the SHA-256 digest that archive must have. Each comes from its environment
// variable (RUNLIFT_SERVER, RUNLIFT_ARCHIVE_SHA256) when that is set and not
// empty, otherwise from the settings file /etc/orvane-tools/runlift.conf
// (settings_file.h). Nothing is built into the program, so that one package
// serves every vendor.
#pragma once

#include <string>
#include <string_view>

#include "runlift/settings_file.h"

namespace runlift {

struct Settings {
  std::string server;          // host or host:port
  std::string archive_digest;  // 64 hexadecimal digits, checked with the archive
  // Why the settings file could not be used, when a setting was to come from
  // it (the environment gives not both): the run fails with this text.
  std::string problem;
};

// Each setting from its environment value when that is given and not empty
// (a null pointer is an unset variable), otherwise from `file`.
Settings resolve_settings(const char* server_value, const char* digest_value,
                          const SettingsFile& file);

// The settings of this run: the environment over the settings file.
Settings read_settings();

// The address of the runtime archive on `server`: "http://", the server and
// "/download/Debian10-php/7.40.tar.gz".
std::string archive_url(std::string_view server);

// An empty text when the settings can be used and their server can stand as
// the host part of the archive's address (check_server); otherwise a one-line
// text for the failure report: the settings file's problem first.
std::string check_server(const Settings& settings);

// An empty text when `server` can stand as the host part of the archive's
// address (a host name or address, with an optional ":port"); otherwise a
// one-line text for the failure report. Refused: an empty value, and any value
// holding "/", "\\", "?", "#", "@", white space or control characters, all of
// which would change which server or which file the address names.
std::string check_server(std::string_view server);

}  // namespace runlift
