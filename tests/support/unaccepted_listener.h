// A port on 127.0.0.1 that is listened on but never accepts: its queue of
// pending connections is kept full, so the kernel drops every further
// connection request and a client's connect() waits until its own limit.
#pragma once

#include <string>
#include <vector>

namespace test_support {

class UnacceptedListener {
 public:
  // Listens with the smallest queue and fills it. ready() is false (and
  // error() says why) when that fails.
  UnacceptedListener();
  ~UnacceptedListener();
  UnacceptedListener(const UnacceptedListener&) = delete;
  UnacceptedListener& operator=(const UnacceptedListener&) = delete;

  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  int port() const { return port_; }

 private:
  int listen_fd_ = -1;
  std::vector<int> queued_;  // the connections that fill the queue
  int port_ = 0;
  std::string error_;
};

}  // namespace test_support
