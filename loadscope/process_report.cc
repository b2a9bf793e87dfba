#include "loadscope/process_report.h"

#include <malloc.h>
#include <unistd.h>

#include <map>
#include <string>

#include "common/atomic_file.h"
#include "common/output.h"
#include "common/shown_text.h"
#include "common/unique_fd.h"
#include "loadscope/format_size.h"
#include "loadscope/process_name.h"
#include "loadscope/process_table.h"
#include "serialized/serialize.h"

namespace loadscope {
namespace {

constexpr std::string_view kSeparatorLine = "-----------------------------------\n";
constexpr std::string_view kTotalPrefix = "Total:....................";
constexpr std::uint64_t kFallbackPageSize = 4096;
constexpr size_t kWriteBlock = 64 * 1024;

struct NameTotal {
  std::uint64_t bytes = 0;
  bool cut = false;  // some name added here was longer than the key
};

// Total resident bytes per process name, in byte-wise ascending name order.
// The keys are the names cut at common::kShownTextLimit.
using NameTable = std::map<std::string, NameTotal, std::less<>>;

// Standard output, whole lines at a time: lines are appended to `text`,
// and each line ended with `end_line`; they are written a block at a time,
// so that the log file never shows half a line and a crowd of processes
// costs few writes.
class LineBlocks {
 public:
  LineBlocks() = default;
  LineBlocks(const LineBlocks&) = delete;
  LineBlocks& operator=(const LineBlocks&) = delete;
  ~LineBlocks() { flush(); }

  std::string text;

  void end_line() {
    text += '\n';
    if (text.size() >= kWriteBlock) flush();
  }
  void flush() {
    if (!text.empty()) common::print_stdout(text);
    text.clear();
  }
};

// Prints one line per process and adds up the resident sizes per name.
NameTable add_up_processes(const ReportSettings& settings) {
  NameTable totals;
  ProcessTable processes(settings.paths.proc_root, settings.page_size);
  LineBlocks lines;
  for (std::int32_t pid : processes.list_ids()) {
    ProcessRecord process = processes.read(pid);
    // Kernel threads, an empty first argument and processes gone meanwhile.
    if (process.command_text.empty()) continue;
    std::string name = clean_processname(process.command_text);
    common::append_shown_text(lines.text, process.command_text);
    lines.text += " = [";
    common::append_shown_text(lines.text, name);
    lines.text += ']';
    lines.end_line();
    if (!process.resident_bytes) continue;
    std::string_view key = common::cut_text(name);
    auto found = totals.find(key);
    if (found == totals.end()) found = totals.emplace(std::string(key), NameTotal{}).first;
    NameTotal& total = found->second;
    total.bytes += *process.resident_bytes;
    total.cut = total.cut || key.size() < name.size();
  }
  return totals;
}

void print_table(const NameTable& totals) {
  std::uint64_t sum = 0;
  LineBlocks lines;
  for (const auto& [name, total] : totals) {
    common::append_without_controls(lines.text, name);
    if (total.cut) lines.text += common::kCutMarker;
    lines.text += ":\t" + format_size(total.bytes);
    lines.end_line();
    sum += total.bytes;
  }
  lines.text += kSeparatorLine;
  lines.text += std::string(kTotalPrefix) + format_size(sum);
  lines.end_line();
}

// The table as serialize writes it, produced in parts of about kWriteBlock
// bytes: the table is already in serialize's key order, and a crowd of
// names needs no second copy of it in memory.
bool produce_table(const NameTable& totals, const common::ContentOutput& output) {
  std::string block;
  serialized::append_header(block, totals.size());
  for (const auto& [name, total] : totals) {
    serialized::append_text(block, name, false);
    serialized::append_integer_value(block, total.bytes);
    if (block.size() >= kWriteBlock) {
      if (!output(block)) return false;
      block.clear();
    }
  }
  serialized::append_array_end(block);
  return output(block);
}

void write_table(const NameTable& totals, const Paths& paths) {
  // A reader never sees a half-written file; a failed write keeps the old
  // one until the next cycle.
  common::UniqueFd data_directory = open_data_directory(paths);
  if (!data_directory.valid()) return;
  common::replace_file_atomically_at(
      data_directory.get(), kProcessMemoryFile,
      [&totals](const common::ContentOutput& output) { return produce_table(totals, output); },
      kDataFileMode, common::attributes_in_place(data_directory.get(), kProcessMemoryFile));
}

std::uint64_t system_page_size() {
  long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : kFallbackPageSize;
}

}  // namespace

void processes_list(bool print_table_mode, const ReportSettings& settings) {
  {
    NameTable totals = add_up_processes(settings);
    if (print_table_mode) {
      print_table(totals);
    } else {
      write_table(totals, settings.paths);
    }
  }
  // A crowd of names takes megabytes for a moment, which malloc would keep
  // for the process's life: the daemon gives them back until the next report.
  ::malloc_trim(0);
}

void processes_list(bool print_table_mode) {
  static const std::uint64_t page_size = system_page_size();
  processes_list(print_table_mode, ReportSettings{default_paths(), page_size});
}

}  // namespace loadscope
