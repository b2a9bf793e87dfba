// What the hostile-directory fault tests run inside the throwaway root, as
// the directory's owner or as root:
//   fault_tool swap <directory> <name> <other name>
//       exchanges the two entries (renameat2 RENAME_EXCHANGE) over and over
//       until killed, as a user racing a root program between its look at a
//       name and its open of it would
//   fault_tool hold-lock <file>
//       takes an exclusive flock on the file, prints "locked" and waits to
//       be killed: a writer at work on its temporary file
//   fault_tool peak <program> [arguments...]
//       runs the program and waits for it; prints "peak <KiB>" (its peak
//       resident memory) on standard error and ends with its exit status
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

int swap(const char* directory, const char* name, const char* other) {
  int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 1;
  for (;;) ::renameat2(fd, name, fd, other, RENAME_EXCHANGE);
}

int hold_lock(const char* path) {
  int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
  std::printf("locked\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

int peak(char** argv) {
  pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::execv(argv[0], argv);
    std::perror(argv[0]);
    ::_exit(127);
  }
  int status;
  rusage usage;
  if (::wait4(child, &status, 0, &usage) != child) return 1;
  std::fprintf(stderr, "peak %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "swap") == 0) return swap(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "hold-lock") == 0) return hold_lock(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "peak") == 0) return peak(argv + 2);
  std::fprintf(stderr, "usage: fault_tool swap|hold-lock|peak ...\n");
  return 2;
}
