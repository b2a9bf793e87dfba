/*
 * Collects a program, its arguments and its descriptor, environment and signal choices through
 * chainable setters. On each call, start() turns these into posix_spawn file actions and
 * attributes, working on copies so the object stays unchanged. In the child, descriptors are
 * dup2'd or opened, and then every descriptor from first_closed up is closed. reap_child wraps
 * waitpid.
 */
#include "common/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

#include "common/spawn_close.h"
#include "common/unique_fd.h"

extern char** environ;

namespace common {
namespace {

// With SIGCHLD ignored the kernel discards the exit status of our children.
// The default action (nothing happens) keeps them.
void keep_child_exit_statuses() {
  struct sigaction current {};
  // Only an ignored SIGCHLD is reset; a handler the caller installed stays.
  if (::sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
    ::signal(SIGCHLD, SIG_DFL);
  }
}

// The pointers point into `texts`, which must outlive them and not change size. The final null
// pointer ends the array as exec requires.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The posix_spawn set-up, destroyed however the start ends.
class SpawnSetUp {
 public:
  SpawnSetUp() {
    error_ = posix_spawn_file_actions_init(&actions_);
    if (error_ != 0) return;
    error_ = posix_spawnattr_init(&attributes_);
    // If the attribute init fails, the file actions are destroyed here, and the destructor, seeing
    // error_, destroys nothing.
    if (error_ != 0) posix_spawn_file_actions_destroy(&actions_);
  }
  ~SpawnSetUp() {
    if (error_ != 0) return;
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetUp(const SpawnSetUp&) = delete;
  SpawnSetUp& operator=(const SpawnSetUp&) = delete;

  int init_error() const { return error_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  int error_ = 0;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

ProcessStart::ProcessStart(std::string program, std::vector<std::string> arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {}

ProcessStart& ProcessStart::environment(std::vector<std::string> entries) {
  environment_ = std::move(entries);
  own_environment_ = true;
  return *this;
}

ProcessStart& ProcessStart::search_path() {
  search_path_ = true;
  return *this;
}

ProcessStart& ProcessStart::keep(int target, int source) {
  placed_.push_back(Placed{target, source, "", 0});
  return *this;
}

ProcessStart& ProcessStart::open_file(int target, std::string path, int flags) {
  placed_.push_back(Placed{target, -1, std::move(path), flags});
  return *this;
}

ProcessStart& ProcessStart::new_session() {
  new_session_ = true;
  return *this;
}

ProcessStart& ProcessStart::default_action(int signal_number) {
  default_actions_.push_back(signal_number);
  return *this;
}

int ProcessStart::start(pid_t& pid) const {
  keep_child_exit_statuses();
  int first_closed = 0;
  // Targets 0, 1 and 2 give first_closed 3, so descriptors 3 and up are closed in the program.
  for (const Placed& placed : placed_) first_closed = std::max(first_closed, placed.target + 1);

  // A source below `first_closed` is placed from a copy above it: placing
  // the descriptors in order could otherwise overwrite one still to be
  // placed, and a dup2 of a descriptor onto itself would leave its
  // close-on-exec flag set, so that the program would not get it at all.
  std::vector<UniqueFd> copies;
  std::vector<int> sources;
  for (const Placed& placed : placed_) {
    int source = placed.source;
    if (placed.path.empty() && source < first_closed) {
      // The copy takes the lowest free number at or above first_closed, so no later dup2 target
      // can overwrite it, and add_close_from closes it in the program.
      copies.emplace_back(::fcntl(source, F_DUPFD_CLOEXEC, first_closed));
      if (!copies.back().valid()) return errno;
      source = copies.back().get();
    }
    sources.push_back(source);
  }

  SpawnSetUp set_up;
  if (int error = set_up.init_error(); error != 0) return error;
  posix_spawn_file_actions_t* actions = set_up.actions();
  posix_spawnattr_t* attributes = set_up.attributes();
  int error = 0;
  for (size_t i = 0; i < placed_.size() && error == 0; ++i) {
    const Placed& placed = placed_[i];
    error = placed.path.empty()
                ? posix_spawn_file_actions_adddup2(actions, sources[i], placed.target)
                : posix_spawn_file_actions_addopen(actions, placed.target, placed.path.c_str(),
                                                   placed.flags, 0);
  }
  // File actions run in order, so the close comes after every dup2 and open has used the copies.
  if (error == 0) error = add_close_from(actions, first_closed);

  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal_number : default_actions_) sigaddset(&defaults, signal_number);
  // SETSIGMASK with the empty set clears whatever mask the calling thread has. SETSIGDEF is added
  // only when signals were named.
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (!default_actions_.empty()) flags |= POSIX_SPAWN_SETSIGDEF;
  if (new_session_) flags |= POSIX_SPAWN_SETSID;
  if (error == 0) error = posix_spawnattr_setsigmask(attributes, &none);
  if (error == 0) error = posix_spawnattr_setsigdefault(attributes, &defaults);
  if (error == 0) error = posix_spawnattr_setflags(attributes, flags);
  if (error != 0) return error;

  // argv and envp take char*, so the strings are copied into locals whose buffers the pointers
  // use, leaving the members untouched.
  std::vector<std::string> arguments = arguments_;
  std::vector<char*> argv = pointers_to(arguments);
  std::vector<std::string> entries = environment_;
  std::vector<char*> own_envp = pointers_to(entries);
  // Without environment(), the program gets this process's environ.
  char* const* envp = own_environment_ ? own_envp.data() : environ;
  return search_path_
             ? posix_spawnp(&pid, program_.c_str(), actions, attributes, argv.data(), envp)
             : posix_spawn(&pid, program_.c_str(), actions, attributes, argv.data(), envp);
}

ChildState reap_child(pid_t pid, ReapMode mode, int& status) {
  for (;;) {
    int wait_status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs.
    pid_t waited = ::waitpid(pid, &wait_status, mode == ReapMode::kWait ? 0 : WNOHANG);
    if (waited > 0) {
      status = wait_status;
      return ChildState::kReaped;
    }
    status = -1;
    if (waited == 0) return ChildState::kRunning;
    // Any other error, ECHILD among them, reads as not a child.
    if (errno != EINTR) return ChildState::kNotAChild;
  }
}

}  // namespace common
