// A throwaway root for end-to-end tests: built programs run as root inside a
// private mount namespace, chrooted into an overlay over the host's /. Every
// file they write lands in a fresh upper directory of the test, never on the
// host. /proc, /dev and /sys are the host's own (bound into the root), and so
// are the processes: no pid namespace, so a program sees the host's processes.
// The build tree's programs are at kBuiltProgramsDirectory inside, wherever
// the checkout is, so that a test may mount over any system path (/tmp too).
//
// The test process must run as root. When it cannot mount the overlay,
// ready() is false and error() says why; ThrowawayRootTest then skips.
// A ThrowawayRoot is used from one thread. Destroying it kills every process
// still running inside (daemons included, wherever their pid files are),
// reaps them, lets the mounts go and removes its directories. Should the test
// process end without destroying it (an abort, a signal, a time limit), its
// guard process kills what runs inside all the same (root_guard.h).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/root_guard.h"
#include "tests/support/root_process.h"
#include "tests/support/wait_until.h"

namespace test_support {

// Where the root shows the build tree's programs: a directory of its own, on
// no path that a test mounts over, with no space in it.
inline constexpr const char* kBuiltProgramsDirectory = "/test-programs";

// The path inside the root of `name`, a program of the build tree
// ($TEST_BIN_DIR/`name` on the host).
std::string built_program(std::string_view name);

// $TEST_BIN_DIR when it is set, else nothing.
std::string host_built_programs();

struct RootOptions {
  // The host directory shown read-only at kBuiltProgramsDirectory (none when
  // empty): the build tree's programs, reachable even on a file system other
  // than / (the overlay covers / alone), and unchangeable from inside.
  std::string built_programs = host_built_programs();
  // Other host directories shown read-only at the same path inside. A test
  // that mounts over one of their parents hides them.
  std::vector<std::string> read_only_binds{};
  // The overlay's lower layer: the host's / by default, or the root directory
  // of another system (such as a debootstrap tree) whose programs, libraries
  // and package database the programs then see instead of the host's. It
  // needs the directories /proc, /dev and /sys.
  std::string lower_dir = "/";
};

class ThrowawayRoot {
 public:
  explicit ThrowawayRoot(const RootOptions& options = {});
  ~ThrowawayRoot();
  ThrowawayRoot(const ThrowawayRoot&) = delete;
  ThrowawayRoot& operator=(const ThrowawayRoot&) = delete;

  bool ready() const { return namespace_fd_ >= 0; }
  // Why the root could not be made; empty when ready().
  const std::string& error() const { return error_; }

  // Runs `argv` inside the root and waits for it, killing its process group
  // after options.timeout. Processes it leaves in the background keep
  // running until kill_processes() or the destructor.
  RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});
  // Starts `argv` inside the root without waiting (options.timeout unused).
  RootProcess start(const std::vector<std::string>& argv, const RunOptions& options = {});

  // Preparing and inspecting the root. Paths are absolute paths inside the
  // root and are resolved there (a symbolic link such as /var/run -> /run
  // points inside the root, not to the host). A failing preparation adds a
  // test failure naming the path and returns false.

  // Writes `bytes` to `path` with exactly `mode`, owned by root, creating
  // missing parent directories (0755).
  bool write_file(const std::string& path, std::string_view bytes, mode_t mode = 0644);
  // Creates `path` and missing parents; `path` gets exactly `mode`.
  bool make_directory(const std::string& path, mode_t mode = 0755);
  // Creates the symbolic link `path` holding `target`, and missing parents.
  bool symlink(const std::string& target, const std::string& path);
  // Removes `path`, with everything under it when it is a directory; a host
  // file removed this way is hidden inside and stays on the host. A missing
  // path is no failure.
  bool remove(const std::string& path);
  // The content of the file at `path`; nullopt when it cannot be read.
  std::optional<std::string> read_file(const std::string& path);
  // lstat() of `path`; nullopt when it does not exist (or cannot be examined).
  std::optional<struct stat> file_status(const std::string& path);

  // Ids of the processes now running inside the root (not yet reaped
  // zombies have left it). Empty when nothing runs.
  std::vector<pid_t> processes() const;
  // Kills and reaps every process inside the root, daemons included. False
  // (and a test failure) when some process would not go within 5 seconds.
  bool kill_processes();

  // Where the host sees the upper layer: every file written inside.
  const std::string& upper_dir() const { return upper_; }
  // The host path of `path`'s copy in the upper layer (which exists only
  // when `path` was written, created or removed inside).
  std::string upper_path(std::string_view path) const;
  // Everything changed inside the root, as sorted absolute paths: files,
  // links and removed files (overlay whiteouts) of the upper layer, and
  // directories that are not in the lower layer, the latter with a trailing "/".
  // Includes what the test's own preparations wrote.
  std::vector<std::string> written_paths() const;

 private:
  // Runs `operation` in a forked child inside the root; its return value is
  // an errno value (0 for success). What it writes to its descriptor comes
  // back in `*output`. Returns that errno value.
  int in_root(const std::function<int(int output_fd)>& operation, std::string* output = nullptr);
  bool check(int error, const std::string& what, const std::string& path);

  std::string lower_;  // the lower layer, as RootOptions::lower_dir
  std::string base_;   // the temporary directory holding the layers
  std::string upper_;
  std::string merged_;
  int namespace_fd_ = -1;
  RootGuard guard_;
  std::string error_;
};

// A test whose `root` is ready, or which is skipped with the reason.
class ThrowawayRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!root.ready()) GTEST_SKIP() << "no throwaway root: " << root.error();
  }

  ThrowawayRoot root;
};

}  // namespace test_support
