/*
 * Makes a loopback port that is listened on but never accepted. The constructor binds to port 0,
 * reads back the port the kernel picked, listens with a backlog of 0 and then opens
 * kQueuedConnections non-blocking connects against itself to fill the queue. The first failing
 * step sets error_ and stops there, which is what ready() reports. The destructor closes the
 * queued client sockets before the listener.
 */
#include "tests/support/unaccepted_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test_support {
namespace {

constexpr int kQueuedConnections = 4;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// Starts a connection to `port` without waiting for it; -1 on failure.
int start_connection(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = loopback(port);
  // A non-blocking connect returns EINPROGRESS while the handshake is under way, and that still
  // counts as started.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

UnacceptedListener::UnacceptedListener() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets bind() pick any free port, and getsockname() then writes the chosen one back into
  // address.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listen_fd_, 0) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error_ = std::string("listener: ") + std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
  // A queue of length 0 holds one connection; the ones after it stay
  // pending, and from then on the kernel ignores new requests.
  for (int i = 0; i < kQueuedConnections; ++i) {
    int fd = start_connection(port_);
    if (fd < 0) {
      error_ = std::string("filling the queue: ") + std::strerror(errno);
      return;
    }
    queued_.push_back(fd);
  }
  // The first socket becoming writable means its handshake completed and it now occupies the
  // queue.
  pollfd first{queued_[0], POLLOUT, 0};
  if (::poll(&first, 1, 5000) != 1) error_ = "the first queued connection did not complete";
}

UnacceptedListener::~UnacceptedListener() {
  for (int fd : queued_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

}  // namespace test_support
