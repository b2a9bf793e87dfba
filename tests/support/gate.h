// A gate between a test and code running in another process, such as a
// server handler in the test server's own process: the handler waits at the
// gate, the test opens it once it has seen the event the handler must follow
// (a line of the program's output, a file reaching a size). No clocks: the
// order of events is fixed whatever the machine's speed.
//
// Make the gate before forking the process that waits at it (the pipe is
// inherited); open() and pass() may then be called from either side.
#pragma once

namespace test_support {

class Gate {
 public:
  // Aborts the program when no pipe can be made.
  Gate();
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Lets one waiter through (now or at its next pass()).
  void open();
  // Waits until the gate has been opened for this pass: each open() lets
  // one pass() through. False when the wait itself fails.
  bool pass();

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace test_support
