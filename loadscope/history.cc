#include "loadscope/history.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/unique_fd.h"
#include "loadscope/history_edit.h"
#include "loadscope/paths.h"
#include "loadscope/unix.h"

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

// An open file read from its start, block by block.
class FileSource : public serialized::ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  long read(char* buffer, std::size_t size) override {
    for (;;) {
      ssize_t count = ::read(fd_, buffer, size);
      if (count >= 0 || errno != EINTR) return static_cast<long>(count);
    }
  }

 private:
  int fd_;
};

// The fast way: when the history file is in the form this update writes, the
// new file is its old bytes, moved by the kernel, with a new header and the
// new entry. False when the file is missing, of another kind or of another
// form: the general way then reads it whole.
bool update_without_decoding(const std::string& path, const std::string& sample_text) {
  common::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status;
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  FileSource source(file.get());
  std::optional<HistoryEdit> edit = plan_history_edit(source, sample_text);
  if (!edit) return false;
  const common::ContentPiece pieces[] = {
      common::ContentPiece::text(edit->header),
      common::ContentPiece::range(file.get(), edit->kept_begin, edit->kept_end),
      common::ContentPiece::text(edit->change),
      common::ContentPiece::range(file.get(), edit->rest_begin, edit->rest_end),
  };
  // A failed write is ignored like any other: the old file stays whole.
  common::replace_file_atomically(path, pieces, kDataFileMode);
  return true;
}

}  // namespace

void update_history(const std::string& path, const std::string& sample_text) {
  DirectoryLock lock(path);
  if (update_without_decoding(path, sample_text)) return;
  common::replace_file_atomically(path, updated_history(file_get_contents(path), sample_text),
                                  kDataFileMode);
}

}  // namespace loadscope
