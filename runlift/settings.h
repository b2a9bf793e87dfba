// runlift's two settings: the server to download the runtime archive from and
// the SHA-256 digest that archive must have. Each comes from its environment
// variable (RUNLIFT_SERVER, RUNLIFT_ARCHIVE_SHA256) when that is set and not
// empty, otherwise from the default the build was configured with (CMake
// cache variables of the same names, empty unless the builder sets them).
#pragma once

#include <string>
#include <string_view>

namespace runlift {

struct Settings {
  std::string server;          // host or host:port
  std::string archive_digest;  // 64 hexadecimal digits, checked with the archive
};

// The defaults built into the program.
Settings built_in_settings();

// Each setting from its environment value when that is given and not empty
// (a null pointer is an unset variable), otherwise from `defaults`.
Settings resolve_settings(const char* server_value, const char* digest_value,
                          const Settings& defaults);

// The settings of this run: the environment over the built-in defaults.
Settings read_settings();

// The address of the runtime archive on `server`: "http://", the server and
// "/download/Debian10-php/7.40.tar.gz".
std::string archive_url(std::string_view server);

// An empty text when `server` can stand as the host part of the archive's
// address (a host name or address, with an optional ":port"); otherwise a
// one-line text for the failure report. Refused: an empty value, and any value
// holding "/", "\\", "?", "#", "@", white space or control characters, all of
// which would change which server or which file the address names.
std::string check_server(std::string_view server);

}  // namespace runlift
