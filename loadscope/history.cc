#include "loadscope/history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/atomic_file.h"
#include "common/unique_fd.h"
#include "loadscope/history_edit.h"
#include "loadscope/paths.h"
#include "loadscope/unix.h"
#include "loadscope/update_lock.h"

namespace loadscope {
namespace {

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
  UpdateLock lock(path, kUpdateLockWait);
  if (update_without_decoding(path, sample_text)) return;
  common::replace_file_atomically(path, updated_history(file_get_contents(path), sample_text),
                                  kDataFileMode);
}

}  // namespace loadscope
