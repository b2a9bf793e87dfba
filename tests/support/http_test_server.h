// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks, with raw
// control over every byte it sends: a handler may send a partial response,
// pause, send nothing, or drop the connection. One request per connection;
// the connection is closed when the handler returns.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

struct HttpRequest {
  std::string method;
  std::string target;  // as on the request line: a path, or a whole URL when sent to a proxy
  std::string head;    // the request line and headers as received
};

// The server's side of one connection.
class HttpConnection {
 public:
  explicit HttpConnection(int fd) : fd_(fd) {}
  // Sends `bytes` whole; false once the client has gone.
  bool send(std::string_view bytes);
  // Waits until the client closes its side, at most `seconds`.
  void wait_for_client_close(double seconds);
  // Drops the connection with a reset (RST) instead of an orderly close.
  void reset();

 private:
  int fd_;
};

// The text of a response head: status line, "Connection: close", then each
// of `headers` (given without line ends), then the blank line.
std::string http_head(int status, const std::vector<std::string>& headers = {});

// Sends a complete response to `request` with a Content-Length of the body,
// and the body itself unless the request is a HEAD.
void respond(const HttpRequest& request, HttpConnection& connection, int status,
             std::string_view body, std::vector<std::string> headers = {});

// Set the routes, then start() the server in a thread of this process, or
// start_in_child() in a process of its own: a test that forks children while
// server threads run in its own process risks children that inherit a lock
// (the sanitizers' allocator lock, for one) held by a server thread.
class HttpTestServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpConnection&)>;

  // Listens on a free port of 127.0.0.1; aborts the program when it cannot.
  HttpTestServer();
  // Stops serving: joins the server threads, or kills the server process.
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Serves requests whose target is exactly `target`; unknown targets get a
  // 404. Only before the server starts.
  void route(const std::string& target, Handler handler);
  // A route that answers HEAD and GET with 200 and `body`.
  void serve(const std::string& target, std::string body);

  void start();
  void start_in_child();
  bool started() const { return started_; }

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `target`.
  std::string url(std::string_view target) const;
  // "<method> <target>" of every request received so far, in order of arrival.
  std::vector<std::string> requests() const;

 private:
  void accept_loop();
  void serve_connection(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  int request_log_ = -1;  // shared with a server process
  bool started_ = false;
  pid_t child_ = -1;
  std::map<std::string, Handler> routes_;
  std::mutex mutex_;  // guards connections_ and writes to request_log_
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace test_support
