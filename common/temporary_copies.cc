#include "common/temporary_copies.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "common/file_lock.h"
#include "common/regular_file.h"
#include "common/unique_fd.h"

namespace common {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp.";

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The names of the directory's entries that are temporary files of `name`.
std::vector<std::string> temporaries_listed(int dir_fd, const std::string& name) {
  std::vector<std::string> found;
  // A descriptor of its own: reading the listing moves its position.
  UniqueFd listing_fd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd.valid()) return found;
  DIR* listing = ::fdopendir(listing_fd.get());
  if (listing == nullptr) return found;
  listing_fd.release();  // the stream's own from here on
  while (const dirent* entry = ::readdir(listing)) {
    if (is_temporary_of(entry->d_name, name)) found.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return found;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void remove_if_abandoned(int dir_fd, const std::string& entry) {
  RegularFile file = open_regular_at(dir_fd, entry, O_RDONLY);
  if (file.lookup != FileLookup::kRegular) return;
  if (lock_exclusive(file.fd.get()) != 0) return;  // its writer is at work
  // The name may have been given to another file since it was opened.
  struct stat named;
  if (::fstatat(dir_fd, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!same_file(named, file.status)) return;
  ::unlinkat(dir_fd, entry.c_str(), 0);
}

}  // namespace

std::string temporary_name(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  return "." + name + std::string(kTemporaryMark) + std::to_string(::getpid()) + "." +
         std::to_string(counter++);
}

bool is_temporary_of(std::string_view entry, const std::string& name) {
  if (!entry.starts_with('.')) return false;
  entry.remove_prefix(1);
  if (!entry.starts_with(name)) return false;
  entry.remove_prefix(name.size());
  if (!entry.starts_with(kTemporaryMark)) return false;
  entry.remove_prefix(kTemporaryMark.size());
  size_t dot = entry.find('.');
  return dot != std::string_view::npos && all_digits(entry.substr(0, dot)) &&
         all_digits(entry.substr(dot + 1));
}

void remove_abandoned_temporaries(int dir_fd, const std::string& name) {
  for (const std::string& entry : temporaries_listed(dir_fd, name)) {
    remove_if_abandoned(dir_fd, entry);
  }
}

void remove_abandoned_temporaries_now_and_then(int dir_fd, const std::string& name) {
  using Clock = std::chrono::steady_clock;
  // The directory by its device, inode and (where the file system keeps it)
  // birth time: a directory made later may get a removed one's inode.
  using Key =
      std::tuple<unsigned, unsigned, std::uint64_t, std::int64_t, std::uint32_t, std::string>;
  static std::map<Key, Clock::time_point> last_looked;
  struct statx directory;
  if (::statx(dir_fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &directory) != 0) return;
  const bool born = (directory.stx_mask & STATX_BTIME) != 0;
  Key key{directory.stx_dev_major,
          directory.stx_dev_minor,
          directory.stx_ino,
          born ? directory.stx_btime.tv_sec : 0,
          born ? directory.stx_btime.tv_nsec : 0,
          name};
  Clock::time_point now = Clock::now();
  auto found = last_looked.find(key);
  if (found != last_looked.end() && now - found->second < kTemporaryCleanupInterval) return;
  last_looked[key] = now;
  remove_abandoned_temporaries(dir_fd, name);
}

}  // namespace common
