#include "tests/support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace test_support {
namespace {

// Prints the failing call with errno's text and aborts; used where setup cannot go on.
[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::abort();
}

// Reads up to the blank line that ends a request head; empty when the client
// sent none.
std::string read_head(int fd) {
  std::string head;
  char buffer[4096];
  // Stops once the blank line has arrived or the head has passed 64 KiB.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // A signal interrupting recv is retried; 0 (the client closed) or an error gives the empty
    // head that serve_connection skips.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return "";
    head.append(buffer, static_cast<size_t>(got));
  }
  // Drops any body bytes that came in the same recv as the end of the head.
  return head.substr(0, head.find("\r\n\r\n") + 4);
}

// Splits the request line at its first two spaces: for "GET /a HTTP/1.1" the method is "GET" and
// the target "/a". With no space both stay empty; with one space the target runs to the line's
// end.
HttpRequest parse_request(std::string head) {
  HttpRequest request;
  std::string line = head.substr(0, head.find("\r\n"));
  size_t first = line.find(' ');
  size_t second = line.find(' ', first + 1);
  if (first != std::string::npos) {
    request.method = line.substr(0, first);
    request.target = line.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  }
  request.head = std::move(head);
  return request;
}

}  // namespace

bool HttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a write to a closed
    // peer return an error instead of raising SIGPIPE, so the method returns false and the process
    // lives.
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void HttpConnection::wait_for_client_close(double seconds) {
  char buffer[4096];
  // Counts down by the 100 ms slice whatever time really passed, so 2 seconds means at most 20
  // polls. Data the client still sends is read and discarded; recv returning 0 (the client's
  // close) or an error ends the wait early.
  int remaining_ms = static_cast<int>(seconds * 1000);
  while (remaining_ms > 0) {
    pollfd entry{fd_, POLLIN, 0};
    int ready = ::poll(&entry, 1, 100);
    remaining_ms -= 100;
    if (ready <= 0) continue;
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return;
  }
}

void HttpConnection::reset() {
  // Connecting a TCP socket to AF_UNSPEC aborts the connection: the peer
  // gets a reset, and the descriptor stays valid for the closing steps.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  ::connect(fd_, &unspecified, sizeof unspecified);
}

std::string http_head(int status, const std::vector<std::string>& headers) {
  // Every response says Connection: close, since each connection carries one request.
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Test\r\nConnection: close\r\n";
  for (const std::string& header : headers) head += header + "\r\n";
  return head + "\r\n";
}

void respond(const HttpRequest& request, HttpConnection& connection, int status,
             std::string_view body, std::vector<std::string> headers) {
  // The length is the body's size even for HEAD, so a HEAD reply announces what GET would send;
  // when the head cannot be sent, the body is not tried.
  headers.push_back("Content-Length: " + std::to_string(body.size()));
  if (!connection.send(http_head(status, headers))) return;
  if (request.method != "HEAD") connection.send(body);
}

HttpTestServer::HttpTestServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) die("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for a free port, which getsockname reads back into port_.
  address.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("bind");
  if (::listen(listen_fd_, 64) != 0) die("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    die("getsockname");
  }
  port_ = ntohs(address.sin_port);
  // A memory file rather than a member container, so a server forked by start_in_child appends to
  // the same file that requests() reads in the test's process.
  request_log_ = ::memfd_create("http-test-server-requests", MFD_CLOEXEC);
  if (request_log_ < 0) die("memfd_create");
}

HttpTestServer::~HttpTestServer() {
  // In child mode the server process is killed and reaped. In thread mode, shutdown makes accept
  // fail, so accept_loop returns; it is joined before connections_ is taken, so no thread is added
  // after the swap.
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  } else if (started_) {
    // Wakes the blocked accept() on Linux.
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    // Swapped out under the lock and joined outside it, because each serving thread takes mutex_
    // to write its log line.
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mutex_);
      running.swap(connections_);
    }
    for (std::thread& connection : running) connection.join();
  }
  ::close(listen_fd_);
  ::close(request_log_);
}

void HttpTestServer::route(const std::string& target, Handler handler) {
  if (started_) {
    std::fprintf(stderr, "HttpTestServer: route %s set after the start\n", target.c_str());
    std::abort();
  }
  routes_[target] = std::move(handler);
}

void HttpTestServer::serve(const std::string& target, std::string body) {
  // The body is moved into the handler, which sends the same bytes for every request.
  route(target, [body = std::move(body)](const HttpRequest& request, HttpConnection& connection) {
    respond(request, connection, 200, body);
  });
}

void HttpTestServer::start() {
  started_ = true;
  acceptor_ = std::thread([this] { accept_loop(); });
}

void HttpTestServer::start_in_child() {
  started_ = true;
  // Read before the fork. If the parent died before prctl took effect, the child's parent has
  // changed and it exits at once. _Exit skips atexit handlers and the destructors of the state
  // copied from the parent.
  pid_t parent = ::getpid();
  child_ = ::fork();
  if (child_ < 0) die("fork");
  if (child_ == 0) {
    // Never outlive the test, even when it crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) std::_Exit(0);
    accept_loop();
    std::_Exit(0);
  }
}

std::string HttpTestServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<std::string> HttpTestServer::requests() const {
  std::string log;
  char buffer[65536];
  for (off_t offset = 0;;) {
    // pread leaves the descriptor's offset alone, so the writers' lseek to the end is not
    // disturbed.
    ssize_t got = ::pread(request_log_, buffer, sizeof buffer, offset);
    if (got <= 0) break;
    log.append(buffer, static_cast<size_t>(got));
    offset += got;
  }
  std::vector<std::string> lines;
  // Only lines ending in '\n' are returned; every logged line ends with one.
  for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(log.substr(start, end - start));
  }
  return lines;
}

void HttpTestServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // ECONNABORTED is a client that gave up before accept; any other error, such as the one the
      // destructor's shutdown causes, ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve_connection(fd); });
  }
}

void HttpTestServer::serve_connection(int fd) {
  std::string head = read_head(fd);
  if (!head.empty()) {
    HttpRequest request = parse_request(std::move(head));
    {
      // One write per line, appended at the shared end of the log.
      std::lock_guard lock(mutex_);
      std::string line = request.method + " " + request.target + "\n";
      // The lseek and pwrite happen under the lock, so two threads cannot write at the same end
      // offset.
      off_t end = ::lseek(request_log_, 0, SEEK_END);
      if (::pwrite(request_log_, line.data(), line.size(), end) < 0) die("request log");
    }
    HttpConnection connection(fd);
    auto route = routes_.find(request.target);
    if (route != routes_.end()) {
      route->second(request, connection);
    } else {
      respond(request, connection, 404, "no such target\n");
    }
    // Let the client read everything before the connection goes: closing
    // with unread input would reset it.
    ::shutdown(fd, SHUT_WR);
    // Waits up to 2 seconds for the client's close.
    connection.wait_for_client_close(2);
  }
  ::close(fd);
}

}  // namespace test_support
