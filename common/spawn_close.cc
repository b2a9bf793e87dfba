/*
 * Adds to a posix_spawn action list the closing of every descriptor from a number on. It uses the
 * C library's own call when dlsym finds it in the running process, and otherwise lists
 * /proc/self/fd and adds one close action per open descriptor.
 */
#include "common/spawn_close.h"

#include <dirent.h>
#include <dlfcn.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace common {
namespace {

using AddCloseFrom = int (*)(posix_spawn_file_actions_t*, int);

AddCloseFrom native_close_from() {
  // Looked up once, on the first call, then reused; null where the running C library lacks the
  // call.
  static const AddCloseFrom found = reinterpret_cast<AddCloseFrom>(
      ::dlsym(RTLD_DEFAULT, "posix_spawn_file_actions_addclosefrom_np"));
  return found;
}

// The descriptors open now from `first` on, the listing's own left out.
int open_descriptors_from(int first, std::vector<int>* descriptors) {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return errno;
  int own = ::dirfd(listing);
  // readdir returns null both at the end and on an error; only errno, cleared before each read,
  // tells them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    int fd = -1;
    const char* end = entry->d_name + std::strlen(entry->d_name);
    auto parsed = std::from_chars(entry->d_name, end, fd);
    // Names that are not wholly a number, such as "." and "..", are skipped.
    if (parsed.ec == std::errc() && parsed.ptr == end && fd >= first && fd != own) {
      descriptors->push_back(fd);
    }
    errno = 0;
  }
  int error = errno;
  ::closedir(listing);
  return error;
}

}  // namespace

bool has_native_close_from() { return native_close_from() != nullptr; }

int add_close_from(posix_spawn_file_actions_t* actions, int first) {
  if (AddCloseFrom native = native_close_from()) return native(actions, first);
  return add_close_listed(actions, first);
}

int add_close_listed(posix_spawn_file_actions_t* actions, int first) {
  std::vector<int> descriptors;
  // A failed listing adds no close action at all.
  if (int error = open_descriptors_from(first, &descriptors); error != 0) return error;
  for (int fd : descriptors) {
    if (int error = posix_spawn_file_actions_addclose(actions, fd); error != 0) return error;
  }
  return 0;
}

}  // namespace common
