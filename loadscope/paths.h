// The fixed texts and places of loadscope, in one place. Internals take a
// `Paths` record so that tests can point them at a temporary tree.
#pragma once

#include <chrono>
#include <string>

#include "common/unique_fd.h"

namespace loadscope {

inline constexpr const char* kDefaultProcRoot = "/proc";
inline constexpr const char* kProcRootVariable = "HOST_PROC";

inline constexpr const char* kDataDirectory = "/etc/orvanesuite/";
inline constexpr const char* kCpuHistoryFile = "DASHBOARD_CPU_MAP";
inline constexpr const char* kMemoryHistoryFile = "DASHBOARD_CPU_MEM";
inline constexpr const char* kCpuCurrentFile = "DASHBOARD_CPU_CUR";
inline constexpr const char* kMemoryCurrentFile = "DASHBOARD_MEM_CUR";
inline constexpr const char* kProcessMemoryFile = "ps_mem.array";

// Mode of every data file loadscope creates, before the umask.
inline constexpr unsigned kDataFileMode = 0644;

// The daemon: its pid file and log file, the marker that tells the background
// copy what it is, and the name it shows in process listings.
inline constexpr const char* kPidFile = "/var/run/loadscope.pid";
inline constexpr unsigned kPidFileMode = 0644;
inline constexpr const char* kLogFile = "/var/log/loadscope-daemon.log";
inline constexpr unsigned kLogFileMode = 0640;
inline constexpr const char* kBackgroundMarker = "LOADSCOPE_BACKGROUND";
inline constexpr const char* kBackgroundMarkerValue = "1";
inline constexpr const char* kProcessTitle = "[loadscope]";
inline constexpr const char* kWorkingDirectory = "./";
inline constexpr unsigned kDaemonUmask = 027;
inline constexpr const char* kOwnExecutable = "/proc/self/exe";
inline constexpr const char* kNullDevice = "/dev/null";
inline constexpr const char* kLockHeldFailure = "daemon: Resource temporarily unavailable";
// How long the starting process waits for the background copy's set-up:
// long enough for a start at nice 19 on a machine busy with hundreds of
// processes, and below systemd's own limit on a start (90 s by default).
inline constexpr std::chrono::seconds kSetUpTimeout{60};
// How long a history update waits for the lock that other updates hold
// before it goes on without it (any user who can open the data directory can
// take that lock). A sample updates two histories.
inline constexpr std::chrono::seconds kUpdateLockWait{2};

// The loop: six samples, each starting ten seconds after the one before,
// then the process memory report.
inline constexpr int kSamplesPerCycle = 6;
inline constexpr int kPauseSeconds = 10;

struct Paths {
  // Where "stat", "meminfo" and the process directories are read.
  std::string proc_root;
  // Where the dashboard and process memory files go, with a trailing slash.
  std::string data_directory;
};

// "/proc", or $HOST_PROC when that is set and not empty.
std::string proc_root_from_environment();

// The paths the programs use for real.
Paths default_paths();

// The data directory, opened once for the files a sample or a report reads
// and writes in it (each relative to this descriptor); not valid when it
// cannot be opened (it is missing, say), and nothing is to be written.
common::UniqueFd open_data_directory(const Paths& paths);

}  // namespace loadscope
