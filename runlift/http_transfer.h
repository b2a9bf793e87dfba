// One HTTP request on its own libcurl handle, with the client defaults the
// download relies on: redirects followed (at most 10), each request through
// the proxy that its own scheme calls for, no overall time limit, but a
// connect time-out and a limit on how long the server may send nothing at
// all. A stop signal (stop_signals.h) ends a request within about a second.
// Uses only what libcurl 7.64 (Debian 10) offers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace runlift {

struct HttpLimits {
  std::chrono::milliseconds connect_timeout;  // TCP connect and TLS handshake
  std::chrono::milliseconds idle_timeout;     // longest time without any byte received
  // Longest time from the first request until the final response's head
  // has arrived, redirects included: a head trickled a byte at a time ends
  // there. For a HEAD request, the whole request. Zero: no limit.
  std::chrono::milliseconds answer_timeout{0};
  // The lowest rate a GET's body may arrive at: fewer than
  // `low_speed_bytes` a second on average over a `low_speed_window`
  // (windows one after the other, from the end of the final response's
  // head) fails. A zero window: no such rule.
  std::int64_t low_speed_bytes = 0;
  std::chrono::milliseconds low_speed_window{0};
};

// The most bytes of response heads a request takes, redirects included.
inline constexpr std::size_t kMaxHeadBytes = 256 * 1024;

class HttpTransfer {
 public:
  // Prepares a request for `url`, which is handed to libcurl unchanged.
  HttpTransfer(std::string url, HttpLimits limits);
  // Closes the response and its connection.
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Sends a HEAD request. Returns an empty text once a final response has
  // arrived, whatever its status; otherwise the failure, worded
  // `Head "<url>": <reason>`.
  std::string head();

  // The Content-Length header of the final response to head(), exactly as
  // received apart from the white space around it; nothing when absent.
  const std::optional<std::string>& content_length() const { return content_length_; }

  // Sends a GET request and streams the body, whatever the status, into
  // `fd` (the file at `path`, named in write failures). Returns an empty
  // text when the whole body arrived; otherwise the failure, worded
  // `Get "<url>": <reason>` or `write <path>: <reason>`.
  std::string get_into(int fd, const std::string& path);

  // The status code of the final response; 0 before one arrived.
  long status() const { return status_; }

  // Stops get_into as soon as the body exceeds `bytes`: the failure then
  // reads `Get "<url>": the body exceeds <what>`, such as "the announced
  // 547 bytes".
  void limit_body(std::int64_t bytes, std::string what) {
    body_limit_ = bytes;
    body_limit_text_ = std::move(what);
  }

  // Ends the request within about a second once `*cancelled` is true (the
  // download's monitor has failed): the failure then reads
  // `<method> "<url>": cancelled`.
  void cancel_when(const std::atomic<bool>* cancelled) { cancelled_ = cancelled; }

  // Body bytes written so far by get_into.
  std::int64_t bytes_written() const { return bytes_written_; }

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static int on_progress(void* self, std::int64_t, std::int64_t, std::int64_t, std::int64_t);

  std::string perform(const char* method);
  // Sets the options of one request of the redirect chain; returns libcurl's
  // text for the first option it refused, or "".
  std::string configure(const std::string& url, char* error_buffer);
  // The absolute URL that the response just received redirects to, when it
  // is a redirect to follow; "" otherwise.
  std::string redirect_target();
  // Whether the body's current low-speed window has ended below the rate;
  // starts the next window when it has not.
  bool too_slow();

  std::string url_;
  HttpLimits limits_;
  void* handle_;  // CURL*, kept out of this header
  std::optional<std::string> content_length_;
  bool content_length_seen_ = false;  // in the response now arriving
  long status_ = 0;                   // of the response now arriving
  bool location_seen_ = false;        // a non-blank one, in the response now arriving
  bool body_wanted_ = false;          // GET rather than HEAD
  int fd_ = -1;
  std::string path_;
  std::int64_t bytes_written_ = 0;
  std::optional<std::int64_t> body_limit_;
  std::string body_limit_text_;
  const std::atomic<bool>* cancelled_ = nullptr;
  bool low_speed_expired_ = false;
  // The current window of the low-speed rule: its start, and the body bytes
  // written by then.
  std::chrono::steady_clock::time_point window_start_;
  std::int64_t window_bytes_ = 0;
  std::string write_error_;
  bool idle_expired_ = false;
  bool answer_expired_ = false;
  bool head_too_large_ = false;
  bool answer_complete_ = false;  // the final response's head has arrived
  std::size_t head_bytes_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_byte_;
};

}  // namespace runlift
