// The guard of a throwaway root: a process of its own, forked by the test,
// that kills everything still running in the root's mount namespace once the
// test process is gone, however it went (a failed assertion, an abort, a
// signal, ctest's time limit). The test process holds the write end of a
// pipe to it; the guard waits for that pipe to close, which the kernel does
// for a process that dies any way at all.
//
// The guard ignores the signals a terminal or a script sends to stop a test
// run (SIGINT, SIGTERM, SIGHUP, SIGQUIT), so that it outlives the test
// process long enough to do its work; only SIGKILL ends it early. It keeps
// none of the test process's other descriptors, so ctest never waits for it.
#pragma once

#include <sys/types.h>

#include <string>

namespace test_support {

class RootGuard {
 public:
  RootGuard() = default;
  // Closes the pipe and waits for the guard, which then finds nothing left
  // to kill when the root's own clean-up has run.
  ~RootGuard();
  RootGuard(const RootGuard&) = delete;
  RootGuard& operator=(const RootGuard&) = delete;

  // Forks the guard of the namespace `namespace_fd` refers to (the guard
  // holds its own reference until it ends). False, with `*error` saying why,
  // when it cannot.
  bool start(int namespace_fd, std::string* error);
  // Tells the guard that the root has cleaned up and waits for its end
  // (the destructor does so too). Its reference to the namespace goes with it.
  void stop();
  // The guard's process id; -1 before start() and after stop().
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;  // the write end; the guard reads the other
};

}  // namespace test_support
