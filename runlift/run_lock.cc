#include "runlift/run_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common/digits.h"
#include "common/failure_text.h"
#include "common/file_lock.h"
#include "common/file_read.h"
#include "common/regular_file.h"
#include "common/shown_text.h"
#include "common/text.h"
#include "runlift/constants.h"

namespace runlift {
namespace {

// At most this much of a small /proc file or of the record is read.
constexpr size_t kSmallFileBytes = 4096;
constexpr common::ReadBound kSmallFile{.most = kSmallFileBytes};
// At most this much of the lock table is read: a megabyte, and the last
// 8 KiB read that went past it.
constexpr common::ReadBound kLockTable{.most = (1u << 20) + 8192};
// A command line is shown up to this many bytes.
constexpr size_t kShownCommandBytes = 200;
// The words of a /proc file or of the record stand between these.
constexpr std::string_view kWordBreaks = " \n";

// Numbers in /proc files and in the record, read as they always were: a
// minus sign allowed where the type has one.
template <class Number>
std::optional<Number> number_of(std::string_view text) {
  return common::parse_digits<Number>(text, {.sign = common::Sign::kMinus});
}

// What a process's "stat" file says about its group, session and start.
struct ProcessStat {
  pid_t group = 0;
  pid_t session = 0;
  unsigned long long start_time = 0;
};

std::optional<ProcessStat> process_stat(int proc_fd, const std::string& pid) {
  std::string stat = common::read_file_at(proc_fd, pid + "/stat", kSmallFile, O_NOFOLLOW).bytes;
  // The name in parentheses may hold anything; the fields follow the last ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields =
      common::split_fields(std::string_view(stat).substr(close + 1), kWordBreaks);
  // From the state (field 3) on: group is field 5, session 6, start time 22.
  if (fields.size() < 20) return std::nullopt;
  auto group = number_of<pid_t>(fields[2]);
  auto session = number_of<pid_t>(fields[3]);
  auto start = number_of<unsigned long long>(fields[19]);
  if (!group || !session || !start) return std::nullopt;
  return ProcessStat{*group, *session, *start};
}

// A process's command line as one line: arguments joined by spaces, control
// bytes shown as '?', cut.
std::string shown_command(int proc_fd, const std::string& pid) {
  std::string line = common::read_file_at(proc_fd, pid + "/cmdline", kSmallFile, O_NOFOLLOW).bytes;
  while (!line.empty() && line.back() == '\0') line.pop_back();
  if (line.size() > kShownCommandBytes) line.resize(kShownCommandBytes);
  std::replace(line.begin(), line.end(), '\0', ' ');
  return common::without_controls(line, common::Controls::kC0Only);
}

std::string process_name(int proc_fd, const std::string& pid) {
  std::string name = common::read_file_at(proc_fd, pid + "/comm", kSmallFile, O_NOFOLLOW).bytes;
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return common::without_controls(name, common::Controls::kC0Only);
}

}  // namespace

RunLock take_run_lock(const std::string& path) {
  RunLock lock;
  common::RegularFile file =
      common::open_regular_at(AT_FDCWD, path, O_RDWR | O_CREAT, kLockFileMode);
  if (file.lookup != common::FileLookup::kRegular) {
    lock.error = common::failure_text("open", path, common::lookup_failure(file));
    return lock;
  }
  // A looser mode left by anyone would let other users take a shared lock
  // on it and block every run.
  if (::fchmod(file.fd.get(), kLockFileMode) != 0) {
    lock.error = common::failure_text("chmod", path, errno);
    return lock;
  }
  if (int error = common::lock_exclusive(file.fd.get()); error != 0) {
    lock.busy = error == EWOULDBLOCK;
    lock.error = common::failure_text("lock", path, error);
    lock.fd = std::move(file.fd);  // kept so that the holder can be named
    return lock;
  }
  lock.fd = std::move(file.fd);
  return lock;
}

void note_running_command(int lock_fd, pid_t group, const std::string& proc_root) {
  common::UniqueFd proc(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::optional<ProcessStat> leader =
      proc.valid() ? process_stat(proc.get(), std::to_string(group)) : std::nullopt;
  std::string record = std::to_string(group) + " " +
                       std::to_string(leader ? leader->start_time : 0) + "\n";
  if (::ftruncate(lock_fd, 0) != 0) return;
  [[maybe_unused]] ssize_t written = ::pwrite(lock_fd, record.data(), record.size(), 0);
}

void clear_running_command(int lock_fd) { [[maybe_unused]] int ignored = ::ftruncate(lock_fd, 0); }

std::string command_still_running(int fd, const std::string& proc_root) {
  char buffer[64];
  ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
  if (got <= 0) return "";
  std::vector<std::string_view> record =
      common::split_fields(std::string_view(buffer, static_cast<size_t>(got)), kWordBreaks);
  if (record.size() != 2) return "";
  auto group = number_of<pid_t>(record[0]);
  auto start_time = number_of<unsigned long long>(record[1]);
  if (!group || !start_time || *group <= 0) return "";

  common::UniqueFd proc(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc.valid()) return "";
  // A pid stays taken while a group or session of that number has a
  // process: a leader of another start time means the group has ended.
  std::string leader = std::to_string(*group);
  if (std::optional<ProcessStat> now = process_stat(proc.get(), leader);
      now && now->start_time != *start_time) {
    return "";
  }
  common::UniqueFd stream_fd(::dup(proc.get()));
  DIR* processes = stream_fd.valid() ? ::fdopendir(stream_fd.get()) : nullptr;
  if (processes == nullptr) return "";
  stream_fd.release();  // the stream's own from here on
  std::string member;
  while (dirent* entry = ::readdir(processes)) {
    std::string pid = entry->d_name;
    if (!number_of<pid_t>(pid)) continue;
    std::optional<ProcessStat> stat = process_stat(proc.get(), pid);
    if (!stat || stat->group != *group || stat->session != *group) continue;
    member = pid;
    if (pid == leader) break;
  }
  ::closedir(processes);
  if (member.empty()) return "";
  return "process group " + leader + " (" + shown_command(proc.get(), member) + ")";
}

std::string lock_holder(int fd, const std::string& proc_root) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return "another process";
  common::UniqueFd proc(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc.valid()) return "another process";
  // Lines such as "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"; a
  // waiting lock's line has "->" after the number. Only the inode number is
  // compared: on an overlay file system the device listed is the layer's,
  // not the one fstat shows.
  const std::string inode = ":" + std::to_string(status.st_ino);
  const std::string table = common::read_file_at(proc.get(), "locks", kLockTable).bytes;
  for (std::string_view line : common::split_lines(table)) {
    std::vector<std::string_view> fields = common::split_fields(line, kWordBreaks);
    if (fields.size() < 6 || fields[1] != "FLOCK" || !fields[5].ends_with(inode)) continue;
    auto pid = number_of<pid_t>(fields[4]);
    if (!pid || *pid <= 0) continue;
    std::string name = process_name(proc.get(), std::string(fields[4]));
    return "process " + std::string(fields[4]) + (name.empty() ? "" : " (" + name + ")");
  }
  return "";
}

}  // namespace runlift
