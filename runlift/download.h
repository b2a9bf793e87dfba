// The archive download: one HEAD for the expected size, one GET streamed
// into a new file, with the monitor thread printing percentages meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runlift/constants.h"

namespace runlift {

struct DownloadSettings {
  std::chrono::milliseconds connect_timeout{kConnectTimeout};
  // A transfer that receives no byte for this long fails like a lost connection.
  std::chrono::milliseconds idle_timeout{kIdleTimeout};
  // The response heads, and all of the HEAD request, must arrive within this.
  std::chrono::milliseconds answer_timeout{kAnswerTimeout};
  // The body's lowest rate (HttpLimits): bytes a second, over a window.
  std::int64_t low_speed_bytes = kLowSpeedBytes;
  std::chrono::milliseconds low_speed_window{kLowSpeedWindow};
  // The most a body of unannounced size may hold (below the free space).
  std::int64_t unannounced_body_cap = kUnannouncedBodyCap;
};

// Why a download failed: the text for the record and the log line, and the
// status the process ends with.
struct DownloadFailure {
  std::string text;
  // 2 for a failure of the download itself, 1 for one of its monitor, 128
  // plus the signal's number for a stop.
  int exit_status = 2;
};

// The name under which `url` is stored, with the URL taken as plain text:
// "." for an empty URL; otherwise, after dropping trailing slashes, "/" when
// nothing is left, else everything after the last "/" (a query or fragment
// stays part of the name).
std::string download_file_name(std::string_view url);

// Converts a Content-Length value strictly: an optional sign and decimal
// digits within the signed 64-bit range. Returns an empty text and sets
// `*size`, or the reason the value is refused (empty, spaces, other forms,
// out of range).
std::string parse_content_length(std::string_view value, std::int64_t* size);

// Downloads `url` into `directory` + "/" + download_file_name(url), a file
// that must not exist yet (created with mode 0666 less the umask). Logs the
// start and the time taken, and prints the monitor's percentages on standard
// output meanwhile. Returns nothing on success, when the file holds the
// whole GET body whatever its status. A body longer than the HEAD's
// Content-Length fails as soon as it exceeds it; when the HEAD announces 0
// or less, the body may hold up to `unannounced_body_cap` bytes, and no more
// than the space left for users where the file is. A body slower than the
// low-speed rule fails. A stop signal (stop_signals.h) ends the transfer
// within about a second.
//
// On failure it returns the failure (the destination path is printed on
// standard output first when the file cannot be created), after the
// monitor has ended and the file it created is removed; it writes no record
// and logs no failure: its caller does both. A monitor that fails stops the
// transfer, and its failure (status 1) is the one returned.
std::optional<DownloadFailure> DownloadFile(const std::string& url, const std::string& directory,
                                            const DownloadSettings& settings);

// DownloadFile with the program's settings.
std::optional<DownloadFailure> DownloadFile(const std::string& url, const std::string& directory);

}  // namespace runlift
