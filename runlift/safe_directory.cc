/*
 * Resolves a path one element at a time with O_PATH and O_NOFOLLOW opens, so the kernel never
 * follows a link by itself. When an element is a link, the elements of its target go to the front
 * of the queue, marked as coming from a link. Only those steps, and steps onto links, are checked
 * against the owner of the entry before them. Once the queue is empty, the last directory reached
 * is opened again for reading.
 */
#include "runlift/safe_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/failure_text.h"

namespace runlift {
namespace {

constexpr int kMaxLinksFollowed = 32;

// A step out of a root-owned entry is always allowed. Any other step is refused when the owner
// changes.
bool unsafe_transition(const struct stat& from, const struct stat& to) {
  return from.st_uid != 0 && from.st_uid != to.st_uid;
}

SafeDirectory failed(const std::string& path, const std::string& reason) {
  return SafeDirectory{common::UniqueFd(), common::failure_text("open", path, reason)};
}

// The elements of `path` in order, empty ones and "." left out.
std::vector<std::string> elements_of(std::string_view path) {
  std::vector<std::string> elements;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view element = path.substr(0, slash);
    if (!element.empty() && element != ".") elements.emplace_back(element);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return elements;
}

std::string read_link(int fd) {
  // A result that fills the whole buffer may be cut short, so it counts as unreadable. An empty
  // target is unreadable too.
  std::string target(4096, '\0');
  ssize_t length = ::readlinkat(fd, "", target.data(), target.size());
  if (length < 0 || static_cast<size_t>(length) >= target.size()) return "";
  target.resize(static_cast<size_t>(length));
  return target;
}

}  // namespace

SafeDirectory open_directory_safely(const std::string& path) {
  constexpr int kPathFlags = O_PATH | O_CLOEXEC | O_NOFOLLOW;
  common::UniqueFd current(
      ::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  // The starting directory's status is what the first element is compared against.
  struct stat previous {};
  if (!current.valid() || ::fstat(current.get(), &previous) != 0)
    return failed(path, common::error_text(errno));
  // Each element with whether it comes from a link's target.
  std::vector<std::pair<std::string, bool>> todo;
  for (std::string& element : elements_of(path)) todo.emplace_back(std::move(element), false);
  int links_followed = 0;
  while (!todo.empty()) {
    // For example, a link "climbing" to "../target", owned by uid 1000 in a uid 1000 directory,
    // passes. Its ".." then steps from the link (1000) to the root-owned directory above and is
    // refused.
    auto [element, from_link] = todo.front();
    todo.erase(todo.begin());
    common::UniqueFd next(::openat(current.get(), element.c_str(), kPathFlags));
    struct stat status {};
    if (!next.valid() || ::fstat(next.get(), &status) != 0) {
      return failed(path, element + ": " + common::error_text(errno));
    }
    // A directory named in the path is where it is: its owner cannot move a
    // directory of another user's into it. Only links and the way their
    // targets lead are checked.
    bool checked = from_link || S_ISLNK(status.st_mode);
    if (checked && unsafe_transition(previous, status)) {
      return failed(path, "unsafe transition at " + element + " (owned by uid " +
                              std::to_string(status.st_uid) + " in a place owned by uid " +
                              std::to_string(previous.st_uid) + "), not followed");
    }
    previous = status;
    if (S_ISDIR(status.st_mode)) {
      current = std::move(next);
      continue;
    }
    // Any element that is neither a directory nor a link, even the last one, fails with ENOTDIR.
    if (!S_ISLNK(status.st_mode)) return failed(path, element + ": " + common::error_text(ENOTDIR));
    // Every link counts, so a link to itself fails on the 33rd expansion.
    if (++links_followed > kMaxLinksFollowed) return failed(path, common::error_text(ELOOP));
    std::string target = read_link(next.get());
    if (target.empty()) return failed(path, element + ": unreadable link");
    std::vector<std::pair<std::string, bool>> more;
    for (std::string& next_element : elements_of(target))
      more.emplace_back(std::move(next_element), true);
    todo.insert(todo.begin(), more.begin(), more.end());
    if (target.starts_with('/')) {
      current.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      struct stat top {};
      if (!current.valid() || ::fstat(current.get(), &top) != 0)
        return failed(path, common::error_text(errno));
      // Here `previous` is the link itself, so only a link that root owns may jump to "/".
      if (unsafe_transition(previous, top)) {
        return failed(path, "unsafe transition at " + element + " (a link owned by uid " +
                                std::to_string(previous.st_uid) + " to " + target +
                                "), not followed");
      }
      previous = top;
    }
  }
  // This turns the O_PATH descriptor into one open for reading.
  common::UniqueFd opened(::openat(current.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid()) return failed(path, common::error_text(errno));
  return SafeDirectory{std::move(opened), ""};
}

}  // namespace runlift
