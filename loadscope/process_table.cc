#include "loadscope/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include "common/unique_fd.h"

namespace loadscope {
namespace {

constexpr const char* kStatmFile = "statm";
constexpr const char* kCmdlineFile = "cmdline";
constexpr size_t kStatmFieldsChecked = 6;
// Once this many spaces are read, the fields checked are complete.
constexpr size_t kStatmSpacesNeeded = kStatmFieldsChecked;

// Reads `name` in the directory `dir_fd` to the end of data (files under
// /proc report a size of 0), or only until `content` holds `enough` bytes
// `delimiter`: what lies beyond cannot change what the caller takes from it,
// and on a machine with thousands of processes every saved read counts.
// Never keeps more than `limit` bytes. False when the file cannot be opened
// or read.
bool read_file_at(int dir_fd, const char* name, std::string* content, char delimiter = '\0',
                  size_t enough = SIZE_MAX, size_t limit = SIZE_MAX) {
  content->clear();
  common::UniqueFd file(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return false;
  char buffer[16384];
  size_t delimiters = 0;
  while (delimiters < enough && content->size() < limit) {
    ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) break;
    delimiters += static_cast<size_t>(std::count(buffer, buffer + count, delimiter));
    content->append(buffer, std::min(static_cast<size_t>(count), limit - content->size()));
  }
  return true;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  if (!all_digits(text)) return std::nullopt;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int32_t> parse_pid(std::string_view name) {
  std::int32_t pid = 0;
  if (!all_digits(name)) return std::nullopt;
  auto result = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (result.ec != std::errc() || result.ptr != name.data() + name.size()) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<std::uint64_t> resident_pages(std::string_view statm) {
  std::uint64_t fields[kStatmFieldsChecked];
  size_t start = 0;
  for (std::uint64_t& field : fields) {
    if (start > statm.size()) return std::nullopt;  // fewer than six fields
    size_t end = std::min(statm.find(' ', start), statm.size());
    std::optional<std::uint64_t> value = parse_unsigned(statm.substr(start, end - start));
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
    std::optional<std::int32_t> pid = parse_pid(entry->d_name);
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

  std::string content;
  if (read_file_at(directory.get(), kStatmFile, &content, ' ', kStatmSpacesNeeded)) {
    if (std::optional<std::uint64_t> pages = resident_pages(content))
      record.resident_bytes = *pages * page_size_;
  }
  // The first argument is complete at the first NUL byte.
  if (read_file_at(directory.get(), kCmdlineFile, &content, '\0', 1, kFirstArgumentReadLimit) &&
      !content.empty()) {
    record.command_text = first_argument(content);
    return record;
  }
  // No arguments (an empty or unreadable file): the command line is read
  // once more, whole, as one text; a process that was just starting may have
  // set it by now.
  if (read_file_at(directory.get(), kCmdlineFile, &content))
    record.command_text = joined_arguments(content);
  return record;
}

}  // namespace loadscope
