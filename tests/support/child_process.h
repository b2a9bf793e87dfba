// Capturing output: code run in a forked child (which may end the process,
// status 1 or 2 on failure) or a command, with what it writes to standard
// output and standard error caught in memory files. The memory files are never
// full, so a child that leaves a descendant holding them open never holds up
// the test, and each can be read again from its start at any moment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace test_support {

struct ChildResult {
  int exit_status = -1;  // -1 when the child was killed by a signal
  std::string out;       // standard output
  std::string err;       // standard error
};

// A forked child running `body`; it ends with status 0 when `body` returns.
// Fork from one thread only: children forked by several threads at once may
// inherit a lock held by another fork. In a threaded test process the child
// must only touch what it owns, since the other threads do not exist in it.
class ChildProcess {
 public:
  explicit ChildProcess(const std::function<void()>& body);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the child's end, killing it after `timeout_seconds`, and
  // returns its status and output.
  ChildResult wait(double timeout_seconds = 60);
  // What the child has written to standard output so far.
  std::string out_so_far() const;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// Everything written so far to the file on `fd` (a memory file, say), read
// from its start; empty for -1.
std::string read_from_start(int fd);

// Inside a child: what the child itself has written to standard output so
// far, so that its body can wait for a line printed by another of its threads.
std::string own_output_so_far();

// Starts a child for `body` and waits for it.
ChildResult run_in_child(const std::function<void()>& body, double timeout_seconds = 60);

struct CapturedOutput {
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `body` in this process with standard output and standard error sent
// to memory files, as a child's are, and returns what it wrote to each; both
// descriptors and stdio's buffers are flushed before and put back after,
// also when `body` throws. For code whose state the test inspects afterwards;
// no other thread may write to either descriptor meanwhile.
CapturedOutput capture_output(const std::function<void()>& body);

}  // namespace test_support
