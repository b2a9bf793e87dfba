/*
 * Runs code in a forked child, or in this process, with standard output and standard error sent
 * into memfd memory files, and reads those files back by positioned reads from offset zero.
 * ChildProcess makes both memory files before forking, so parent and child share them. wait()
 * polls the child, reaps it and then reads both files; the destructor kills and reaps a child that
 * was never waited for. capture_output swaps this process's own descriptors for memory files
 * through Redirected, and puts them back when it returns or unwinds.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace test_support {

// Uses pread from a growing offset, so the file position that parent and child share after dup2 is
// neither needed nor moved; stops at end of file or at the first error and returns what it has
// read.
std::string read_from_start(int fd) {
  std::string bytes;
  if (fd < 0) return bytes;
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
    offset += got;
  }
}

ChildProcess::ChildProcess(const std::function<void()>& body) {
  out_ = ::memfd_create("child-stdout", MFD_CLOEXEC);
  err_ = ::memfd_create("child-stderr", MFD_CLOEXEC);
  if (out_ < 0 || err_ < 0) std::abort();
  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    // A test process that dies without its destructors takes the child along.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Checked after arming the death signal: if the parent died before prctl ran, the child was
    // already reparented and the signal would never come, so it leaves at once.
    if (::getppid() != parent) std::_Exit(1);
    ::dup2(out_, STDOUT_FILENO);
    ::dup2(err_, STDERR_FILENO);
    body();
    // _Exit skips the atexit handlers and static destructors copied from the test process.
    std::_Exit(0);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(out_);
  ::close(err_);
}

ChildResult ChildProcess::wait(double timeout_seconds) {
  ChildResult result;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  // Polls every 5 ms; on timeout the child is killed and reaped, so status then holds the signal
  // and exit_status comes out -1.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Marks the child as reaped, so the destructor neither kills nor waits for a pid that may
  // already name another process.
  pid_ = -1;
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_from_start(out_);
  result.err = read_from_start(err_);
  return result;
}

std::string ChildProcess::out_so_far() const { return read_from_start(out_); }

std::string own_output_so_far() { return read_from_start(STDOUT_FILENO); }

ChildResult run_in_child(const std::function<void()>& body, double timeout_seconds) {
  return ChildProcess(body).wait(timeout_seconds);
}

namespace {

// Standard output or standard error sent to a memory file until destroyed.
class Redirected {
 public:
  explicit Redirected(int fd)
      : fd_(fd),
        file_(::memfd_create(fd == STDOUT_FILENO ? "captured-stdout" : "captured-stderr",
                             MFD_CLOEXEC)),
        saved_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
    // A failure is reported to the test but not thrown; the destructor restores only a descriptor
    // that was actually saved.
    if (file_ < 0 || saved_ < 0 || ::dup2(file_, fd_) != fd_) {
      ADD_FAILURE() << "cannot capture descriptor " << fd_;
    }
  }
  ~Redirected() {
    if (saved_ >= 0) ::dup2(saved_, fd_);
    for (int fd : {file_, saved_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;

  std::string captured() const { return read_from_start(file_); }

 private:
  int fd_;
  int file_;
  int saved_;
};

}  // namespace

CapturedOutput capture_output(const std::function<void()>& body) {
  // Flushed before the swap so earlier buffered text reaches the real descriptors, and again by
  // Flush, whose destructor runs before the Redirected ones, so body's buffered text lands in the
  // memory files even when body throws.
  std::fflush(stdout);
  std::fflush(stderr);
  Redirected out(STDOUT_FILENO);
  Redirected err(STDERR_FILENO);
  struct Flush {
    ~Flush() {
      std::fflush(stdout);
      std::fflush(stderr);
    }
  };
  {
    Flush flush_after;
    body();
  }
  return {out.captured(), err.captured()};
}

}  // namespace test_support
