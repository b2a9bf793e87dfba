#include "loadscope/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/digits.h"
#include "common/file_read.h"
#include "common/unique_fd.h"

namespace loadscope {
namespace {

constexpr const char* kStatmFile = "statm";
constexpr const char* kCmdlineFile = "cmdline";
constexpr size_t kStatmFieldsChecked = 6;
// Once this many spaces are read, the fields checked are complete.
constexpr size_t kStatmSpacesNeeded = kStatmFieldsChecked;


}  // namespace

std::optional<std::uint64_t> resident_pages(std::string_view statm) {
  std::uint64_t fields[kStatmFieldsChecked];
  size_t start = 0;
  for (std::uint64_t& field : fields) {
    if (start > statm.size()) return std::nullopt;  // fewer than six fields
    size_t end = std::min(statm.find(' ', start), statm.size());
    std::optional<std::uint64_t> value =
        common::parse_digits<std::uint64_t>(statm.substr(start, end - start));
    if (!value) return std::nullopt;
    field = *value;
    start = end + 1;
  }
  return fields[1];
}

std::string_view first_argument(std::string_view cmdline) {
  return cmdline.substr(0, cmdline.find('\0'));
}

std::string joined_arguments(std::string_view cmdline) {
  std::string joined;
  while (!cmdline.empty()) {
    size_t end = cmdline.find('\0');
    std::string_view piece = cmdline.substr(0, end);
    if (!piece.empty()) {
      if (!joined.empty()) joined += ' ';
      joined.append(piece);
    }
    cmdline = end == std::string_view::npos ? std::string_view() : cmdline.substr(end + 1);
  }
  return joined;
}

ProcessTable::ProcessTable(const std::string& proc_root, std::uint64_t page_size)
    : root_fd_(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      page_size_(page_size) {}

std::vector<std::int32_t> ProcessTable::list_ids() const {
  std::vector<std::int32_t> ids;
  if (!root_fd_.valid()) return ids;
  // A description of its own, so that every listing starts at the first entry.
  common::UniqueFd listing_fd(::openat(root_fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing_fd.valid()) return ids;
  DIR* listing = ::fdopendir(listing_fd.get());
  if (listing == nullptr) return ids;
  listing_fd.release();  // the stream's own from here on
  while (const dirent* entry = ::readdir(listing)) {
    std::optional<std::int32_t> pid = common::parse_digits<std::int32_t>(entry->d_name);
    if (pid && *pid > 0) ids.push_back(*pid);
  }
  ::closedir(listing);
  std::sort(ids.begin(), ids.end());
  return ids;
}

ProcessRecord ProcessTable::read(std::int32_t pid) const {
  ProcessRecord record;
  record.pid = pid;
  // Both files come from the one directory, so a recycled id cannot mix two processes.
  common::UniqueFd directory(
      ::openat(root_fd_.get(), std::to_string(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return record;  // gone since the listing

  // Reads stop once what lies beyond cannot change what is taken from a
  // file: on a machine with thousands of processes every saved read counts.
  common::FileRead statm = common::read_file_at(directory.get(), kStatmFile,
                                                {.delimiter = ' ', .enough = kStatmSpacesNeeded});
  if (statm.ok()) {
    if (std::optional<std::uint64_t> pages = resident_pages(statm.bytes))
      record.resident_bytes = *pages * page_size_;
  }
  // The first argument is complete at the first NUL byte.
  common::FileRead first =
      common::read_file_at(directory.get(), kCmdlineFile,
                           {.most = kFirstArgumentReadLimit, .delimiter = '\0', .enough = 1});
  if (first.ok() && !first.bytes.empty()) {
    record.command_text = first_argument(first.bytes);
    return record;
  }
  // No arguments (an empty or unreadable file): the command line is read
  // once more, whole, as one text; a process that was just starting may have
  // set it by now.
  if (common::FileRead whole = common::read_file_at(directory.get(), kCmdlineFile); whole.ok())
    record.command_text = joined_arguments(whole.bytes);
  return record;
}

}  // namespace loadscope
