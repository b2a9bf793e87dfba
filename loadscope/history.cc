#include "loadscope/history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "loadscope/paths.h"
#include "loadscope/unix.h"
#include "loadscope/value_text.h"
#include "serialized/serialize.h"
#include "serialized/unserialize.h"

namespace loadscope {
namespace {

// An exclusive advisory lock on a directory, held for the object's life. No
// lock (and no failure) when the directory cannot be opened: the writes into
// it will fail on their own.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& file_path) {
    size_t slash = file_path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : file_path.substr(0, slash + 1);
    fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_ = -1;
};

serialized::Scalar as_text(serialized::SerializedValue&& value) {
  if (auto* text = std::get_if<std::string>(&value.data)) return std::move(*text);
  return value_text(value);
}

// The entries of the history file, each value in its text form; empty when
// the file does not hold a keyed array.
serialized::Array read_history(const std::string& path) {
  return serialized::unserialize_keyed_array(file_get_contents(path), as_text).value_or(serialized::Array{});
}

}  // namespace

void update_history(const std::string& path, const std::string& sample_text) {
  DirectoryLock lock(path);
  serialized::Array history = read_history(path);
  history.insert_or_assign(std::to_string(history.size() + 1), sample_text);
  common::replace_file_atomically(path, serialized::serialize(history, false), kDataFileMode);
}

}  // namespace loadscope
