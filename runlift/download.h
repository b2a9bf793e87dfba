// The archive download: one HEAD for the expected size, one GET streamed
// into a new file, with the monitor thread printing percentages meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "runlift/constants.h"

namespace runlift {

struct DownloadSettings {
  // Where failure records go, with a trailing slash.
  std::string progress_directory{kProgressDirectory};
  std::chrono::milliseconds connect_timeout{kConnectTimeout};
  // A transfer that receives no byte for this long fails like a lost connection.
  std::chrono::milliseconds idle_timeout{kIdleTimeout};
  // The response heads, and all of the HEAD request, must arrive within this.
  std::chrono::milliseconds answer_timeout{kAnswerTimeout};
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
// output meanwhile. Returns only on success, when the file holds the whole
// GET body whatever its status. A body longer than the HEAD's Content-Length
// fails as soon as it exceeds it. On any failure it removes the file it
// created, writes progress 110 with the failure's text, writes the text to
// standard error and ends the process with status 2 (printing the
// destination path first when the file cannot be created); the monitor's own
// failures end it with status 1. A stop signal
// (stop_signals.h) ends the transfer within about a second; the record then
// names the signal and the status is 128 plus its number.
void DownloadFile(const std::string& url, const std::string& directory,
                  const DownloadSettings& settings);

// DownloadFile with the program's settings.
void DownloadFile(const std::string& url, const std::string& directory);

}  // namespace runlift
