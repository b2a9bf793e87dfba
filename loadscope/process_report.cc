#include "loadscope/process_report.h"

#include <unistd.h>

#include <map>
#include <string>

#include "common/atomic_file.h"
#include "common/output.h"
#include "common/unique_fd.h"
#include "loadscope/format_size.h"
#include "loadscope/process_name.h"
#include "loadscope/process_table.h"
#include "loadscope/shown_text.h"
#include "serialized/serialize.h"

namespace loadscope {
namespace {

constexpr std::string_view kSeparatorLine = "-----------------------------------\n";
constexpr std::string_view kTotalPrefix = "Total:....................";
constexpr std::uint64_t kFallbackPageSize = 4096;

struct NameTotal {
  std::uint64_t bytes = 0;
  bool cut = false;  // some name added here was longer than the key
};

// Total resident bytes per process name, in byte-wise ascending name order.
// The keys are the names cut at kShownTextLimit.
using NameTable = std::map<std::string, NameTotal>;

// Prints one line per process and adds up the resident sizes per name.
NameTable add_up_processes(const ReportSettings& settings) {
  NameTable totals;
  ProcessTable processes(settings.paths.proc_root, settings.page_size);
  for (std::int32_t pid : processes.list_ids()) {
    ProcessRecord process = processes.read(pid);
    // Kernel threads, an empty first argument and processes gone meanwhile.
    if (process.command_text.empty()) continue;
    std::string name = clean_processname(process.command_text);
    // One write per line, so that the log file never shows half a line.
    common::print_stdout(shown_text(process.command_text) + " = [" + shown_text(name) + "]\n");
    if (!process.resident_bytes) continue;
    std::string_view key = cut_text(name);
    NameTotal& total = totals[std::string(key)];
    total.bytes += *process.resident_bytes;
    total.cut = total.cut || key.size() < name.size();
  }
  return totals;
}

void print_table(const NameTable& totals) {
  std::uint64_t sum = 0;
  for (const auto& [name, total] : totals) {
    std::string shown = without_controls(name) + (total.cut ? std::string(kCutMarker) : "");
    common::print_stdout(shown + ":\t" + format_size(total.bytes) + "\n");
    sum += total.bytes;
  }
  common::print_stdout(kSeparatorLine);
  common::print_stdout(std::string(kTotalPrefix) + format_size(sum) + "\n");
}

void write_table(const NameTable& totals, const Paths& paths) {
  serialized::Array array;
  array.reserve(totals.size());
  // Both orders are byte-wise ascending, so every entry is appended at the end.
  for (const auto& [name, total] : totals) array.insert_or_assign(name, total.bytes);
  // A reader never sees a half-written file; a failed write keeps the old
  // one until the next cycle.
  common::UniqueFd data_directory(open_data_directory(paths));
  if (!data_directory.valid()) return;
  common::replace_file_atomically_at(data_directory.get(), kProcessMemoryFile,
                                     serialized::serialize(array, false), kDataFileMode);
}

std::uint64_t system_page_size() {
  long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : kFallbackPageSize;
}

}  // namespace

void processes_list(bool print_table_mode, const ReportSettings& settings) {
  NameTable totals = add_up_processes(settings);
  if (print_table_mode) {
    print_table(totals);
  } else {
    write_table(totals, settings.paths);
  }
}

void processes_list(bool print_table_mode) {
  static const std::uint64_t page_size = system_page_size();
  processes_list(print_table_mode, ReportSettings{default_paths(), page_size});
}

}  // namespace loadscope
