#include "runlift/http_transfer.h"

// CURLOPT_PROTOCOLS is the option libcurl 7.64 (Debian 10) knows; later
// versions still honour it but mark it deprecated in favour of
// CURLOPT_PROTOCOLS_STR, which 7.64 lacks.
#define CURL_DISABLE_DEPRECATION 1
#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/digits.h"
#include "common/duration.h"
#include "common/failure_text.h"
#include "common/output.h"
#include "runlift/constants.h"
#include "runlift/proxy.h"
#include "runlift/stop_signals.h"

namespace runlift {
namespace {

static_assert(std::is_same_v<curl_off_t, std::int64_t>, "on_progress takes curl_off_t");

void initialise_libcurl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// HTTP's optional white space (and the line end) around a field value.
std::string_view trim_field_value(std::string_view value) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  return value;
}

std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

// The status code of a status line such as "HTTP/1.1 302 Found"; 0 when unreadable.
long status_code(std::string_view line) {
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view digits = line.substr(space + 1);
  std::optional<long> code =
      common::parse_digits<long>(digits.substr(0, common::digits_at_start(digits)));
  return code && *code <= 999 ? *code : 0;
}

// The redirects that a browser follows; any other status (304, 300) is the answer.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

HttpTransfer::HttpTransfer(std::string url, HttpLimits limits)
    : url_(std::move(url)), limits_(limits) {
  initialise_libcurl_once();
  handle_ = curl_easy_init();
}

HttpTransfer::~HttpTransfer() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

size_t HttpTransfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<HttpTransfer*>(self);
  transfer->last_byte_ = now();
  std::string_view line(data, size * count);
  transfer->head_bytes_ += line.size();
  if (transfer->head_bytes_ > kMaxHeadBytes) {
    transfer->head_too_large_ = true;
    return 0;  // anything but the line's size stops the transfer
  }
  // The blank line that ends a head: the final answer's, unless the response
  // is an interim one or a redirect to follow.
  if (line == "\r\n" || line == "\n") {
    long status = transfer->status_;
    bool interim = status >= 100 && status < 200;
    bool redirect = is_followed_redirect(status) && transfer->location_seen_;
    if (!interim && !redirect) {
      transfer->answer_complete_ = true;
      transfer->window_start_ = now();
      transfer->window_bytes_ = transfer->bytes_written_;
    }
    return line.size();
  }
  // Each response of a redirect chain (and any interim 1xx) starts with its
  // status line; only the headers of the last one count.
  if (line.starts_with("HTTP/")) {
    transfer->content_length_.reset();
    transfer->content_length_seen_ = false;
    transfer->status_ = status_code(line);
    transfer->location_seen_ = false;
    return line.size();
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string_view name = line.substr(0, colon);
  if (!transfer->content_length_seen_ && equals_ignoring_case(name, "Content-Length")) {
    transfer->content_length_ = std::string(trim_field_value(line.substr(colon + 1)));
    transfer->content_length_seen_ = true;
  } else if (equals_ignoring_case(name, "Location")) {
    // An empty or blank Location leads nowhere: that response is the answer,
    // and its body is the file.
    transfer->location_seen_ = !trim_field_value(line.substr(colon + 1)).empty();
  }
  return line.size();
}

size_t HttpTransfer::on_body(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<HttpTransfer*>(self);
  transfer->last_byte_ = now();
  size_t length = size * count;
  // A redirect's own body is not the file.
  if (is_followed_redirect(transfer->status_) && transfer->location_seen_) return length;
  if (transfer->body_limit_ &&
      static_cast<std::int64_t>(length) > *transfer->body_limit_ - transfer->bytes_written_) {
    transfer->write_error_ =
        "Get \"" + transfer->url_ + "\": the body exceeds " + transfer->body_limit_text_;
    return 0;
  }
  if (!common::write_all(transfer->fd_, std::string_view(data, length))) {
    transfer->write_error_ = common::failure_text("write", transfer->path_, errno);
    return 0;  // anything but `length` stops the transfer
  }
  transfer->bytes_written_ += static_cast<std::int64_t>(length);
  return length;
}

// Called by libcurl at least once a second while a transfer is open, bytes or
// not: the place to notice a server that has gone silent, or a stop signal.
int HttpTransfer::on_progress(void* self, std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
  auto* transfer = static_cast<HttpTransfer*>(self);
  if (stop_signal() != 0) return 1;
  if (transfer->cancelled_ != nullptr && transfer->cancelled_->load()) return 1;
  if (transfer->too_slow()) {
    transfer->low_speed_expired_ = true;
    return 1;
  }
  std::chrono::milliseconds answer_timeout = transfer->limits_.answer_timeout;
  if (answer_timeout.count() > 0 && !transfer->answer_complete_ &&
      now() - transfer->started_ >= answer_timeout) {
    transfer->answer_expired_ = true;
    return 1;
  }
  if (now() - transfer->last_byte_ < transfer->limits_.idle_timeout) return 0;
  transfer->idle_expired_ = true;
  return 1;
}

bool HttpTransfer::too_slow() {
  std::chrono::milliseconds window = limits_.low_speed_window;
  if (!body_wanted_ || !answer_complete_ || window.count() <= 0) return false;
  auto at = now();
  if (at - window_start_ < window) return false;
  // The bytes a whole window at the lowest rate brings.
  std::int64_t least = limits_.low_speed_bytes * window.count() / 1000;
  if (bytes_written_ - window_bytes_ < least) return true;
  window_start_ = at;
  window_bytes_ = bytes_written_;
  return false;
}

// Collects the result of every curl_easy_setopt; the first refusal counts.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* curl) : curl_(curl) {}
  template <class Value>
  void operator()(CURLoption option, Value value) {
    if (result_ == CURLE_OK) result_ = curl_easy_setopt(curl_, option, value);
  }
  CURLcode result() const { return result_; }

 private:
  CURL* curl_;
  CURLcode result_ = CURLE_OK;
};

std::string HttpTransfer::configure(const std::string& url, char* error_buffer) {
  CURL* curl = handle_;
  ProxyChoice proxy = proxy_for_url(url, process_environment);
  OptionSetter set(curl);
  set(CURLOPT_URL, url.c_str());
  if (body_wanted_) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_NOBODY, 1L);
  }
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  // Redirects are followed here, one request at a time, so that each one
  // goes through the proxy of its own scheme.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // Set even when empty, so that libcurl's own reading of the environment
  // (which ignores HTTP_PROXY and honours ALL_PROXY) does not apply.
  set(CURLOPT_PROXY, proxy.proxy.c_str());
  set(CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_timeout.count()));
  set(CURLOPT_TIMEOUT, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &HttpTransfer::on_progress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
  set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  set(CURLOPT_USERAGENT, "runlift");
  // Last: a refused option must not leave the caller's buffer with libcurl.
  set(CURLOPT_ERRORBUFFER, error_buffer);
  if (set.result() == CURLE_OK) return "";
  return std::string("cannot set up the HTTP client: ") + curl_easy_strerror(set.result());
}

std::string HttpTransfer::redirect_target() {
  if (!is_followed_redirect(status_) || !location_seen_) return "";
  char* target = nullptr;
  if (curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr)
    return "";
  return target;
}

std::string HttpTransfer::perform(const char* method) {
  std::string prefix = std::string(method) + " \"" + url_ + "\": ";
  if (handle_ == nullptr) return prefix + "cannot set up the HTTP client";
  char error_buffer[CURL_ERROR_SIZE] = "";
  std::string url = url_;
  started_ = now();
  head_bytes_ = 0;
  answer_complete_ = false;
  for (long redirects = 0;; ++redirects) {
    std::string failure = configure(url, error_buffer);
    if (!failure.empty()) return prefix + failure;
    status_ = 0;
    location_seen_ = false;
    last_byte_ = now();
    error_buffer[0] = '\0';
    CURLcode result = curl_easy_perform(handle_);
    // The buffer is this frame's: libcurl must not keep it.
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, nullptr);
    if (result == CURLE_WRITE_ERROR && !write_error_.empty()) return write_error_;
    if (head_too_large_) {
      return prefix + "the response heads exceed " + std::to_string(kMaxHeadBytes) + " bytes";
    }
    if (result != CURLE_OK) {
      if (int signal_number = stop_signal(); signal_number != 0) {
        return prefix + "stopped by " + signal_name(signal_number);
      }
      if (cancelled_ != nullptr && cancelled_->load()) return prefix + "cancelled";
      if (low_speed_expired_) {
        return prefix + "the body came at less than " + std::to_string(limits_.low_speed_bytes) +
               " bytes a second over " + common::format_duration(limits_.low_speed_window);
      }
      if (answer_expired_) {
        return prefix + "no complete answer within " +
               common::format_duration(limits_.answer_timeout);
      }
      if (idle_expired_) {
        return prefix + "no data received for " + common::format_duration(limits_.idle_timeout);
      }
      return prefix + (error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result));
    }
    std::string next = redirect_target();
    if (next.empty()) break;
    if (redirects == kMaxRedirects) {
      return prefix + "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed";
    }
    url = next;
  }
  return "";
}

std::string HttpTransfer::head() {
  body_wanted_ = false;
  return perform("Head");
}

std::string HttpTransfer::get_into(int fd, const std::string& path) {
  fd_ = fd;
  path_ = path;
  body_wanted_ = true;
  return perform("Get");
}

}  // namespace runlift
