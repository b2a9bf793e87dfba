// A program started inside a throwaway root: its options, its result and a
// handle to wait for it or kill it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The search path given to a program whose environment has no PATH.
inline constexpr const char* kDefaultPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

struct RunOptions {
  // The program's whole environment, "NAME=value" each; PATH=kDefaultPath is
  // added when no entry sets PATH. Nothing is inherited from the test.
  std::vector<std::string> env{};
  // Standard input; /dev/null when absent.
  std::optional<std::string> stdin_data{};
  // ThrowawayRoot::run kills the program's process group after this long.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // Working directory inside the root.
  std::string cwd = "/";
  mode_t umask = 022;
};

struct RunResult {
  int exit_status = -1;    // the status the program ended with; -1 when a signal ended it
  int signal = 0;          // the signal that ended it, else 0
  bool timed_out = false;  // killed (SIGKILL) because the time limit ran out
  std::string out;         // standard output
  std::string err;         // standard error; a program that could not be started
                           // ends with status 127 and a "throwaway root: ..." line here

  // "exit 3", "signal 9" or "timed out", then the output: for assertion messages.
  std::string describe() const;
};

// A program running inside the root, in a process group of its own. Its
// output goes to memory files, so a background process keeping standard
// output open never holds up waiting. Destroy or wait for every handle
// before the root it runs in.
class RootProcess {
 public:
  RootProcess(RootProcess&& other) noexcept;
  RootProcess& operator=(RootProcess&& other) noexcept;
  RootProcess(const RootProcess&) = delete;
  RootProcess& operator=(const RootProcess&) = delete;
  // Kills the process group and reaps the program when it has not ended.
  ~RootProcess();

  // The program's process id (also its process group id); -1 when it could not be started.
  pid_t pid() const { return pid_; }
  // True until the program has ended.
  bool running();
  // Waits for the program's end; after `timeout` kills its process group
  // and reports a time-out. Later calls return the same status.
  RunResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Sends `signal` to the program's process group (to the program alone
  // when it has left that group), unless it has been reaped.
  void kill(int signal = SIGKILL);
  // What the program has written so far.
  std::string out() const;
  std::string err() const;

 private:
  friend class ThrowawayRoot;
  // Forks the program `argv` (argv[0] a path, or a name looked up in the
  // environment's PATH) into the root given by the namespace descriptor and
  // the merged directory. Failures show in the result of wait().
  static RootProcess launch(int namespace_fd, const std::string& merged,
                            const std::vector<std::string>& argv, const RunOptions& options);
  RootProcess() = default;
  void reap(int wait_status);
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<int> wait_status_;  // set once reaped
  bool timed_out_ = false;
  std::string launch_failure_;
};

}  // namespace test_support
