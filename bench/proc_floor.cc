// The floor of the process memory report: what reading the same /proc files
// costs with nothing else done. For each process directory, opened once,
// reads "statm" and the first argument of "cmdline" and prints one line
// "<first argument> <resident pages>", as plain C would.
// Usage: proc_floor   (reads /proc)
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static ssize_t read_at(int dir, const char* name, char* buffer, size_t size) {
  int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t count = read(fd, buffer, size - 1);
  close(fd);
  if (count >= 0) buffer[count] = '\0';
  return count;
}

int main() {
  static char cmdline[128 * 1024], statm[256];
  DIR* proc = opendir("/proc");
  if (proc == NULL) return 1;
  unsigned long total_pages = 0;
  while (struct dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    int dir = openat(dirfd(proc), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) continue;
    unsigned long size = 0, resident = 0;
    if (read_at(dir, "statm", statm, sizeof statm) > 0) sscanf(statm, "%lu %lu", &size, &resident);
    if (read_at(dir, "cmdline", cmdline, sizeof cmdline) > 0) printf("%s %lu\n", cmdline, resident);
    total_pages += resident;
    close(dir);
  }
  closedir(proc);
  printf("total %lu\n", total_pages);
  return 0;
}
