#include "runlift/http_transfer.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/duration.h"
#include "common/output.h"
#include "runlift/constants.h"
#include "runlift/proxy.h"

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
  // Each response of a redirect chain (and any interim 1xx) starts with its
  // status line; only the headers of the last one count.
  if (line.starts_with("HTTP/")) {
    transfer->content_length_.reset();
    transfer->content_length_seen_ = false;
    return line.size();
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && !transfer->content_length_seen_ &&
      equals_ignoring_case(line.substr(0, colon), "Content-Length")) {
    transfer->content_length_ = std::string(trim_field_value(line.substr(colon + 1)));
    transfer->content_length_seen_ = true;
  }
  return line.size();
}

size_t HttpTransfer::on_body(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<HttpTransfer*>(self);
  transfer->last_byte_ = now();
  size_t length = size * count;
  if (!common::write_all(transfer->fd_, std::string_view(data, length))) {
    transfer->write_error_ = "write " + transfer->path_ + ": " + std::strerror(errno);
    return CURL_WRITEFUNC_ERROR;
  }
  transfer->bytes_written_ += static_cast<std::int64_t>(length);
  return length;
}

// Called by libcurl at least once a second while a transfer is open, bytes or
// not: the place to notice a server that has gone silent.
int HttpTransfer::on_progress(void* self, std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
  auto* transfer = static_cast<HttpTransfer*>(self);
  if (now() - transfer->last_byte_ < transfer->limits_.idle_timeout) return 0;
  transfer->idle_expired_ = true;
  return 1;
}

std::string HttpTransfer::perform(const char* method) {
  std::string prefix = std::string(method) + " \"" + url_ + "\": ";
  if (handle_ == nullptr) return prefix + "cannot set up the HTTP client";
  CURL* curl = handle_;
  char error_buffer[CURL_ERROR_SIZE] = "";
  ProxyChoice proxy = proxy_for_url(url_, process_environment);

  curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // libcurl follows no redirect unless told to.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Set even when empty, so that libcurl's own reading of the environment
  // (which ignores HTTP_PROXY and honours ALL_PROXY) does not apply.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(limits_.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "runlift");

  last_byte_ = now();
  CURLcode result = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (result == CURLE_OK) return "";
  if (result == CURLE_WRITE_ERROR && !write_error_.empty()) return write_error_;
  if (idle_expired_) {
    return prefix + "no data received for " + common::format_duration(limits_.idle_timeout);
  }
  return prefix + (error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result));
}

std::string HttpTransfer::head() {
  if (handle_ != nullptr) curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
  return perform("Head");
}

std::string HttpTransfer::get_into(int fd, const std::string& path) {
  fd_ = fd;
  path_ = path;
  if (handle_ != nullptr) curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
  return perform("Get");
}

}  // namespace runlift
