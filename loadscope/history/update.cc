#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>

#include "common/atomic_file.h"
#include "common/log.h"
#include "common/path_parts.h"
#include "common/regular_file.h"
#include "common/unique_fd.h"
#include "loadscope/history/edit.h"
#include "loadscope/history/entries.h"
#include "loadscope/history/history.h"
#include "loadscope/history/read_once_buffer.h"
#include "loadscope/history/remembered_layout.h"
#include "loadscope/history/update_lock.h"
#include "loadscope/paths.h"

namespace loadscope {
namespace {

// The first `end` bytes of an open file, read from its start, block by block.
class FileSource : public ByteSource {
 public:
  FileSource(int fd, std::uint64_t end) : fd_(fd), end_(end) {}
  long read(char* buffer, std::size_t size) override {
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_ - offset_));
    if (size == 0) return 0;
    for (;;) {
      ssize_t count = ::pread(fd_, buffer, size, static_cast<off_t>(offset_));
      if (count < 0 && errno == EINTR) continue;
      if (count > 0) offset_ += static_cast<std::uint64_t>(count);
      return static_cast<long>(count);
    }
  }

 private:
  int fd_;
  std::uint64_t end_;
  std::uint64_t offset_ = 0;
};

// How many bytes from the start of the open history are really there: up to
// its first hole (bytes no block holds, which read as zeros at no cost to
// whoever made them), and no more than kAllocatedBytesFactor times the
// blocks it takes plus kAllocationSlack. An update reads, copies and writes
// nothing past this: a history that needs more bytes counts as undecodable.
std::uint64_t bytes_really_there(const common::RegularFile& file) {
  const auto size = static_cast<std::uint64_t>(file.status.st_size);
  const auto allocated = static_cast<std::uint64_t>(file.status.st_blocks) * 512;
  std::uint64_t there = std::min(size, allocated * kAllocatedBytesFactor + kAllocationSlack);
  off_t hole = ::lseek(file.fd.get(), 0, SEEK_HOLE);
  // Where the file system cannot tell (an error), the blocks' bound alone holds.
  if (hole >= 0) there = std::min(there, static_cast<std::uint64_t>(hole));
  return there;
}

// The history as it stands: the open file and the attributes the new one takes over.
struct OldHistory {
  common::RegularFile file;
  std::optional<common::KeptAttributes> kept;
  std::uint64_t there = 0;  // bytes_really_there
};

// What this process knows of the histories it wrote last, by the name shown.
std::map<std::string, KnownHistory>& known_histories() {
  static std::map<std::string, KnownHistory> histories;
  return histories;
}

// Writes `edit` of the old file; the status of the new file when it is in place.
std::optional<struct stat> write_edit(int directory, const std::string& name, const OldHistory& old,
                                      const HistoryEdit& edit) {
  int fd = old.file.fd.get();
  const common::ContentPiece pieces[] = {
      common::ContentPiece::text(edit.header),
      common::ContentPiece::range(fd, edit.kept_begin, edit.kept_end),
      common::ContentPiece::text(edit.change),
      common::ContentPiece::range(fd, edit.rest_begin, edit.rest_end),
  };
  std::optional<struct stat> written;
  // A failed write is ignored like any other: the old file stays whole.
  if (!common::replace_file_atomically_at(directory, name, pieces, kDataFileMode, old.kept,
                                          &written)
           .empty()) {
    return std::nullopt;
  }
  return written;
}

// Notes `known` as the history now at the name, when the new file's status is known.
void remember_written(const std::string& shown_path, std::optional<KnownHistory> known,
                      const std::optional<struct stat>& written) {
  auto& histories = known_histories();
  if (!known || !written || static_cast<std::uint64_t>(written->st_size) != known->file_size() ||
      !only_root_can_write(*written)) {
    histories.erase(shown_path);
    return;
  }
  known->written = FileIdentity::of(*written);
  histories.insert_or_assign(shown_path, std::move(*known));
}

// The quickest way: the file is the one this process wrote last, untouched
// since, and only root can have written it (known_history.h says why both
// are needed): its layout is known without reading it. False when the file
// is any other.
bool update_known(int directory, const std::string& shown_path, const std::string& name,
                  const OldHistory& old, const std::string& sample_text,
                  std::optional<std::uint64_t> most_entries) {
  auto& histories = known_histories();
  auto found = histories.find(shown_path);
  if (found == histories.end()) return false;
  KnownHistory known = std::move(found->second);
  histories.erase(found);
  if (!only_root_can_write(old.file.status) ||
      !(known.written == FileIdentity::of(old.file.status)) || old.there != known.file_size() ||
      (most_entries && known.count() + 1 > *most_entries)) {
    return false;
  }
  std::optional<struct stat> written =
      write_edit(directory, name, old, known.next_edit(sample_text));
  if (!written) return true;  // the old file stays, and it is read again next time
  bool taken = known.take_insertion(sample_text);
  remember_written(shown_path, taken ? std::optional<KnownHistory>(std::move(known)) : std::nullopt,
                   written);
  return true;
}

// The fast way: when the history file is in the form this update writes, the
// new file is its old bytes, moved by the kernel, with a new header and the
// new entry. False when the file is of another form, or when the new history
// would pass `most_entries`: the general way then reads it whole.
bool update_without_decoding(int directory, const std::string& shown_path, const std::string& name,
                             const OldHistory& old, const std::string& sample_text,
                             std::optional<std::uint64_t> most_entries, bool remember) {
  FileSource source(old.file.fd.get(), old.there);
  EntryRecorder recorder;
  std::optional<TextArrayLayout> layout =
      scan_text_array(source, next_history_key, remember ? &recorder : nullptr);
  if (!layout) return false;
  // A history that passes the bound is trimmed and renumbered the general way.
  if (most_entries && layout->count + (layout->key_found ? 0 : 1) > *most_entries) return false;
  std::optional<struct stat> written =
      write_edit(directory, name, old, history_edit_of(*layout, sample_text));
  if (!written || !remember) return true;
  std::optional<KnownHistory> known =
      KnownHistory::from_scan(std::move(recorder), layout->entries_begin, layout->count);
  if (known && !known->take_insertion(sample_text)) known.reset();
  remember_written(shown_path, std::move(known), written);
  return true;
}

// The bytes really there of an open history, read for the general way.
struct ReadHistory {
  ReadOnceBuffer buffer;
  std::size_t length = 0;
  std::string_view content() const { return buffer.view(length); }
};

// The bytes really there of the open history, for the general way; nothing
// when they are more than kMaxForeignHistoryBytes or cannot be read.
std::optional<ReadHistory> read_bounded(const OldHistory& old) {
  if (old.there > kMaxForeignHistoryBytes) return std::nullopt;
  ReadHistory read{ReadOnceBuffer(static_cast<std::size_t>(old.there))};
  FileSource source(old.file.fd.get(), old.there);
  while (read.length < read.buffer.size()) {
    long count = source.read(read.buffer.data() + read.length, read.buffer.size() - read.length);
    if (count < 0) return std::nullopt;
    if (count == 0) break;  // cut short since it was looked at
    read.length += static_cast<std::size_t>(count);
  }
  return read;
}

// The histories whose last update failed for want of memory (logged then,
// not again until an update of theirs succeeds).
std::set<std::string>& failed_for_memory() {
  static std::set<std::string> names;
  return names;
}

void update_unguarded(int data_directory, const std::string& shown_path, const std::string& name,
                      const std::string& sample_text, std::optional<std::uint64_t> most_entries,
                      bool remember) {
  UpdateLock lock(data_directory, shown_path, kUpdateLockWait);
  OldHistory old{common::open_regular_at(data_directory, name, O_RDONLY), std::nullopt};
  std::optional<ReadHistory> read;
  if (old.file.lookup == common::FileLookup::kRegular) {
    old.kept = common::kept_attributes(old.file.status);
    old.there = bytes_really_there(old.file);
    if (update_known(data_directory, shown_path, name, old, sample_text, most_entries)) return;
    if (update_without_decoding(data_directory, shown_path, name, old, sample_text, most_entries,
                                remember)) {
      return;
    }
    // Too large or unreadable: undecodable, an empty history.
    read = read_bounded(old);
  }
  // The file's pages are given back as the decoding passes them, and the
  // rest once it is done: the entries hold what is kept of it.
  auto give_back = [&read](std::size_t offset) {
    if (read) read->buffer.release_before(offset);
  };
  HistoryEntries entries =
      HistoryEntries::decode(read ? read->content() : std::string_view(), give_back);
  read.reset();
  known_histories().erase(shown_path);
  common::replace_file_atomically_at(
      data_directory, name,
      [&](const common::ContentOutput& output) {
        return entries.write_with(sample_text, most_entries, output);
      },
      kDataFileMode, old.kept);
}

}  // namespace

void update_history(int data_directory, const std::string& directory_path, const std::string& name,
                    const std::string& sample_text, std::optional<std::uint64_t> most_entries,
                    bool remember) {
  bool joined = directory_path.empty() || directory_path.back() == '/';
  const std::string shown_path = directory_path + (joined ? "" : "/") + name;
  bool out_of_memory = false;
  try {
    update_unguarded(data_directory, shown_path, name, sample_text, most_entries, remember);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  } catch (const std::length_error&) {
    out_of_memory = true;
  }
  // Logging takes memory too: a failure of its own is let go.
  try {
    if (!out_of_memory) {
      failed_for_memory().erase(shown_path);
    } else if (failed_for_memory().insert(shown_path).second) {
      common::log_line(history_out_of_memory_message(shown_path));
    }
  } catch (const std::exception&) {
  }
}

std::string history_out_of_memory_message(const std::string& file_path) {
  return "Updating " + file_path + " failed: out of memory; the file is left as it was";
}

void update_history(const std::string& path, const std::string& sample_text,
                    std::optional<std::uint64_t> most_entries) {
  common::PathParts parts = common::split_path(path);
  common::UniqueFd directory_fd(
      ::open(parts.directory_to_open().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory_fd.valid()) return;
  update_history(directory_fd.get(), parts.directory, parts.name, sample_text, most_entries);
}

}  // namespace loadscope
