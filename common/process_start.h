// Starting another program as a child process, with exactly the descriptors
// and signal state it should have, and reaping it.
//
// What the started program gets:
// - Descriptors: exactly those named with keep() and open_file(), on the
//   numbers given. Every descriptor from one above the highest of those
//   numbers on is closed in the program (common/spawn_close.h), whether or
//   not it is close-on-exec here. Name every number below the highest one:
//   one left out is passed on as it is in this process.
// - Signals: an empty signal mask, whatever this process blocks. A signal
//   this process handles is at its default action (exec does that); one this
//   process ignores stays ignored (a caller's `nohup`), except those named
//   with default_action().
// - SIGCHLD: start() sets it back to its default action in this process when
//   it is ignored here (a parent can hand that down through exec): with
//   SIGCHLD ignored the kernel discards the exit status of every child, and
//   reap_child() would find none. The program inherits the default too.
// - Everything else as posix_spawn passes it on: this process's working
//   directory, umask, limits and user, and its environment unless
//   environment() gives another.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace common {

class ProcessStart {
 public:
  // `program` is the file to execute; `arguments` the whole argument vector,
  // its first element (the name the program sees for itself) included.
  ProcessStart(std::string program, std::vector<std::string> arguments);

  // The program's environment: these "NAME=value" entries instead of this
  // process's.
  ProcessStart& environment(std::vector<std::string> entries);
  // A `program` without a slash is looked up in PATH, as execvp does.
  ProcessStart& search_path();
  // Descriptor `target` of the program is descriptor `source` of this
  // process (the same open file). `source` may be any descriptor, a standard
  // one or one that is close-on-exec included, and may serve several targets.
  ProcessStart& keep(int target, int source);
  // Descriptor `target` of the program is `path` opened with `flags`; the
  // program opens it, so a failure to open it is a failure to start.
  ProcessStart& open_file(int target, std::string path, int flags);
  // The program leads a new session and its process group: no controlling
  // terminal, and a signal to the group (kill(-pid, ...)) reaches what it
  // starts too.
  ProcessStart& new_session();
  // The program starts with `signal_number` at its default action, even
  // where this process ignores it.
  ProcessStart& default_action(int signal_number);

  // Starts the program. Returns 0 and sets `pid`, or an error number, from
  // the set-up or from the program's exec (posix_spawn reports both): nothing
  // is started then.
  int start(pid_t& pid) const;

 private:
  struct Placed {
    int target;
    int source;  // with an empty path
    std::string path;
    int flags;
  };

  std::string program_;
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  bool own_environment_ = false;
  bool search_path_ = false;
  bool new_session_ = false;
  std::vector<Placed> placed_;
  std::vector<int> default_actions_;
};

enum class ChildState {
  kRunning,    // has not ended yet (only when not waiting for it)
  kReaped,     // ended and reaped: its wait status is set
  kNotAChild,  // not a child of this process (any more): nothing to wait for
};

enum class ReapMode { kWait, kIfEnded };

// Reaps the child `pid` (or, given -group, any child in that process group),
// waiting for it to end with kWait, only looking whether it has with
// kIfEnded; an interrupted wait is taken up again. Sets `status` to its wait
// status when reaped, to -1 otherwise (which no exit or signal gives).
ChildState reap_child(pid_t pid, ReapMode mode, int& status);

}  // namespace common
