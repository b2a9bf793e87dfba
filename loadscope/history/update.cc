#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <stdexcept>

#include "common/atomic_file.h"
#include "common/file_read.h"
#include "common/log.h"
#include "common/path_parts.h"
#include "common/regular_file.h"
#include "loadscope/history/days_bound.h"
#include "loadscope/history/edit.h"
#include "loadscope/history/entries.h"
#include "loadscope/history/history.h"
#include "loadscope/history/own_form_scan.h"
#include "loadscope/history/own_form_trim.h"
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
// nothing past this.
std::uint64_t bytes_really_there(const common::RegularFile& file) {
  const auto size = static_cast<std::uint64_t>(file.status.st_size);
  const auto allocated = static_cast<std::uint64_t>(file.status.st_blocks) * 512;
  std::uint64_t there = std::min(size, allocated * kAllocatedBytesFactor + kAllocationSlack);
  off_t hole = ::lseek(file.fd.get(), 0, SEEK_HOLE);
  // Where the file system cannot tell (an error), the blocks' bound alone holds.
  if (hole >= 0) there = std::min(there, static_cast<std::uint64_t>(hole));
  return there;
}

// One update of one history: where the file is, what stands there, what to add.
struct Update {
  HistoryState& state;
  int directory;
  const std::string& shown_path;  // for the log and the remembered layouts
  const std::string& name;
  const std::string& sample_text;
  // The regular file standing at the name, when one does.
  std::optional<common::RegularFile> old;
  std::optional<common::KeptAttributes> kept;
  std::uint64_t there = 0;  // bytes_really_there of the old file
};

// Notes `layout` as that of the file now at the name, when the new file's
// status is known and the layout may be used next time; forgets any other.
void remember_written(Update& update, std::optional<RememberedLayout> layout,
                      const std::optional<struct stat>& written) {
  update.state.layouts.erase(update.shown_path);
  if (!update.state.remember_layouts || !layout || !written ||
      static_cast<std::uint64_t>(written->st_size) != layout->file_size() ||
      !only_root_can_write(*written)) {
    return;
  }
  layout->written = FileIdentity::of(*written);
  update.state.layouts.insert_or_assign(update.shown_path, std::move(*layout));
}

// Writes `edit` of the old file; the status of the new file when it is in place.
std::optional<struct stat> write_edit(const Update& update, const HistoryEdit& edit) {
  int fd = update.old->fd.get();
  const common::ContentPiece pieces[] = {
      common::ContentPiece::text(edit.header),
      common::ContentPiece::range(fd, edit.kept_begin, edit.kept_end),
      common::ContentPiece::text(edit.change),
      common::ContentPiece::range(fd, edit.rest_begin, edit.rest_end),
  };
  std::optional<struct stat> written;
  // A failed write is ignored like any other: the old file stays whole.
  if (!common::replace_file_atomically_at(update.directory, update.name, pieces, kDataFileMode,
                                          update.kept, &written)
           .empty()) {
    return std::nullopt;
  }
  return written;
}

// The ways of updating a history. The plain way comes first and takes every
// file; each shortcut after it takes only files for which it gives the same
// bytes, and says which.

// 1. The plain way: the file's real bytes are decoded whole (entries.h),
// within the budget their size allows, the entry is added and the result is
// encoded as it is written. A file past the budget is an empty history.
void update_plainly(Update& update) {
  std::optional<ReadOnceBuffer> read;
  std::size_t length = 0;
  if (update.old) {
    read.emplace(static_cast<std::size_t>(update.there));
    // Fewer bytes where the file was cut short since it was looked at.
    common::FilledBytes filled =
        common::read_start_into(update.old->fd.get(), read->data(), read->size());
    if (filled.error != 0) {
      read.reset();  // unreadable: an empty history
    } else {
      length = filled.length;
    }
  }
  // The file's pages are given back as the decoding passes them, and the
  // rest once it is done: the entries hold what is kept of it.
  auto give_back = [&read](std::size_t offset) {
    if (read) read->release_before(offset);
  };
  HistoryEntries entries =
      HistoryEntries::decode(read ? read->view(length) : std::string_view(), give_back);
  read.reset();
  update.state.layouts.erase(update.shown_path);
  common::replace_file_atomically_at(
      update.directory, update.name,
      [&](const common::ContentOutput& output) {
        return entries.write_with(update.sample_text, update.state.most_entries, output);
      },
      kDataFileMode, update.kept);
}

// 2. The own form: a file in the form the update writes (own_form_scan.h,
// which says why the bytes are the plain way's) becomes its old bytes, moved
// by the kernel, around a new header and the new entry, read a block at a
// time. A history that would pass the days bound is trimmed by a second
// scan (own_form_trim.h) when its keys are exactly 1..n with short values.
// False for a file of any other form.
bool update_own_form(Update& update) {
  FileSource source(update.old->fd.get(), update.there);
  const auto most = update.state.most_entries;
  EntryRecorder recorder;
  const bool record = update.state.remember_layouts || most;
  std::optional<TextArrayLayout> layout =
      scan_text_array(source, next_history_key, record ? &recorder : nullptr);
  if (!layout) return false;
  if (most && layout->count + (layout->key_found ? 0 : 1) > *most) {
    if (!recorder.keys_are_one_to(layout->count)) return false;
    TrimCollector kept(layout->count, entries_kept_when_trimmed(*most));
    FileSource again(update.old->fd.get(), update.there);
    if (!scan_text_array(again, next_history_key, &kept)) return false;
    update.state.layouts.erase(update.shown_path);
    common::replace_file_atomically_at(
        update.directory, update.name,
        [&](const common::ContentOutput& output) { return kept.write(update.sample_text, output); },
        kDataFileMode, update.kept);
    return true;
  }
  std::optional<struct stat> written =
      write_edit(update, history_edit_of(*layout, update.sample_text));
  if (!written || !update.state.remember_layouts) return true;
  std::optional<RememberedLayout> remembered =
      RememberedLayout::from_scan(std::move(recorder), layout->entries_begin, layout->count);
  if (remembered && !remembered->take_insertion(update.sample_text)) remembered.reset();
  remember_written(update, std::move(remembered), written);
  return true;
}

// 3. The remembered layout (remembered_layout.h): the file is the one this
// update wrote last, untouched since, and no one but root can write it, so
// its layout is known without reading it: the edit of 2, planned without the
// scan. False for any other file.
bool update_remembered(Update& update) {
  auto found = update.state.layouts.find(update.shown_path);
  if (found == update.state.layouts.end()) return false;
  RememberedLayout layout = std::move(found->second);
  update.state.layouts.erase(found);
  const auto most = update.state.most_entries;
  if (!only_root_can_write(update.old->status) ||
      !(layout.written == FileIdentity::of(update.old->status)) ||
      update.there != layout.file_size() || (most && layout.count() + 1 > *most)) {
    return false;
  }
  std::optional<struct stat> written = write_edit(update, layout.next_edit(update.sample_text));
  if (!written) return true;  // the old file stays, and it is read again next time
  bool taken = layout.take_insertion(update.sample_text);
  remember_written(
      update, taken ? std::optional<RememberedLayout>(std::move(layout)) : std::nullopt, written);
  return true;
}

// The shortcuts in the order they are tried, the quickest first.
bool (*const kShortcuts[])(Update&) = {update_remembered, update_own_form};

void update_locked(Update& update) {
  UpdateLock lock(update.directory, update.shown_path, kUpdateLockWait);
  common::RegularFile file = common::open_regular_at(update.directory, update.name, O_RDONLY);
  if (file.lookup == common::FileLookup::kRegular) {
    update.kept = common::kept_attributes(file.status);
    update.there = bytes_really_there(file);
    update.old.emplace(std::move(file));
    for (auto shortcut : kShortcuts) {
      if (shortcut(update)) return;
    }
  }
  update_plainly(update);
}

}  // namespace

void update_history(HistoryState& state, int data_directory, const std::string& directory_path,
                    const std::string& name, const std::string& sample_text) {
  const std::string shown_path = common::join_path_single_slash(directory_path, name);
  bool out_of_memory = false;
  try {
    Update update{state,       data_directory, shown_path,   name,
                  sample_text, std::nullopt,   std::nullopt, 0};
    update_locked(update);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  } catch (const std::length_error&) {
    out_of_memory = true;
  }
  // Logging takes memory too: a failure of its own is let go.
  try {
    if (!out_of_memory) {
      state.failed_for_memory.erase(shown_path);
    } else if (state.failed_for_memory.insert(shown_path).second) {
      common::log_line(history_out_of_memory_message(shown_path));
    }
  } catch (const std::exception&) {
  }
}

std::string history_out_of_memory_message(const std::string& file_path) {
  return "Updating " + file_path + " failed: out of memory; the file is left as it was";
}

}  // namespace loadscope
