// The process memory report: resident memory added up per process name,
// printed as a table (the -ps option) or written to the process memory file
// for the web interface (the daemon, once per cycle).
#pragma once

#include <cstdint>

#include "loadscope/paths.h"

namespace loadscope {

struct ReportSettings {
  Paths paths;                  // the proc root to read, the data directory to write
  std::uint64_t page_size = 0;  // bytes per page, for the resident sizes in "statm"
};

// Runs one report. First prints "<command text> = [<process name>]" on
// standard output for each process with a non-empty command text, in
// ascending id order, and adds its resident size to its name's total (a
// process whose size cannot be read adds nothing). Then, with `print_table`,
// prints "<name>:\t<size>" per name in ascending name order, 35 hyphens and
// "Total:....................<size>"; without it, replaces the process memory
// file atomically with the serialized name table (a new file gets
// kDataFileMode less the umask, an existing one keeps its mode and owner).
// The texts printed are shown as shown_text gives them (control characters
// as "?", cut at common::kShownTextLimit bytes and marked); the table's names, and
// the file's keys, are the names' own bytes cut at that bound, so names
// that differ only past it add up under one key.
// Every failure is absorbed: an unreadable proc root is a report on no
// process, a failed write leaves the old file.
void processes_list(bool print_table, const ReportSettings& settings);

// The same with the real paths and the system's page size (queried once).
void processes_list(bool print_table);

}  // namespace loadscope
