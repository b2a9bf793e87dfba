// The processes under a proc root, as the memory report reads them: the ids,
// then per process its resident size ("statm") and its command text
// ("cmdline"), both read relative to the process's directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"

namespace loadscope {

// The most bytes read of a first argument: the kernel's own bound on one
// argument of a program it starts (MAX_ARG_STRLEN, 32 pages, its NUL byte
// included), so that every first argument a program was started with is read
// whole, while a process that rewrote its argument area into one long first
// argument costs no more than that.
inline constexpr size_t kFirstArgumentReadLimit = 32 * 4096;

struct ProcessRecord {
  std::int32_t pid = 0;
  // Resident pages times the page size; none when "statm" cannot be read or
  // one of its first six fields is not an unsigned decimal number.
  std::optional<std::uint64_t> resident_bytes;
  // The first argument, even when it is empty (at most its first
  // kFirstArgumentReadLimit bytes); the whole
  // command line joined by spaces when there are no arguments. Empty for
  // kernel threads and for processes that are gone.
  std::string command_text;
};

// Reads the processes under one proc root. Opens the root once; a root that
// cannot be opened lists no process. Not copyable.
class ProcessTable {
 public:
  ProcessTable(const std::string& proc_root, std::uint64_t page_size);
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;

  // The positive ids among the root's entries whose names are decimal
  // numbers that fit a signed 32-bit integer, in ascending order. Other
  // entries ("self", "net") are ignored.
  std::vector<std::int32_t> list_ids() const;

  // Reads "statm", then "cmdline", of the process `pid`. A process that is
  // gone (or any file that cannot be read) gives what an unreadable file
  // gives: no resident size, an empty command text. Never fails.
  ProcessRecord read(std::int32_t pid) const;

 private:
  common::UniqueFd root_fd_;
  std::uint64_t page_size_;
};

// The resident pages of a "statm" content (fields split at single spaces;
// the first six must be unsigned decimal numbers), or none.
std::optional<std::uint64_t> resident_pages(std::string_view statm);

// The first argument of a non-empty "cmdline" content: the bytes before the
// first NUL byte.
std::string_view first_argument(std::string_view cmdline);

// The non-empty NUL-separated pieces of a "cmdline" content joined by spaces.
std::string joined_arguments(std::string_view cmdline);

}  // namespace loadscope
