// The stage for runlift's end-to-end runs: a throwaway root that looks like
// the appliance before its upgrade, a runtime archive built by the test and
// served from a loopback HTTP server, and stubs in place of apt-mark, apt-get,
// the PHP-FPM init script and the archive's php7.4. Every stub appends the
// way it was called, one line each, to /var/log/stub-calls inside the root,
// and the calls it refused to /var/log/stub-refusals.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/gate.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/throwaway_root.h"

namespace e2e {

using test_support::RootProcess;
using test_support::RunResult;
using test_support::ThrowawayRootTest;

inline constexpr const char* kProgressFile =
    "/usr/share/orvanesuite/ressources/logs/web/upgrade.php47.progress";
inline constexpr const char* kStubCalls = "/var/log/stub-calls";
inline constexpr const char* kStubRefusals = "/var/log/stub-refusals";
inline constexpr const char* kArchive = "/tmp/7.40.tar.gz";
inline constexpr const char* kExtractionDirectory = "/tmp/php";
inline constexpr const char* kAptSourceList = "/etc/apt/sources.list.d/php.list";
// Written by the stub that waits (RunliftSetup::stub_wait) once it waits, and
// by that stub with the signal that ended its wait (TERM, HUP, INT, QUIT,
// USR1 or ALRM).
inline constexpr const char* kStubWaiting = "/var/log/stub-waiting";
inline constexpr const char* kStubSignals = "/var/log/stub-signals";
// The stubs' record of the set-up script's call, as the run makes it.
inline constexpr const char* kPamScriptCall = "php /usr/share/orvanesuite/exec.pam.php";
// A run takes about a second; the limit only ends a run that hangs, and
// bounds every wait for a step of a run, however starved the run may be.
inline constexpr std::chrono::milliseconds kRunLimit = std::chrono::seconds(120);
// The only log line of a run that finds another holding the lock, which it
// names, as a pattern.
inline constexpr const char* kLockedOut =
    R"(Unable to run: another runlift is running \(process \d+ \(runlift\) holds /run/runlift\.lock\))";

// The obsolete directories the prepared root holds, in the upgrade's order;
// the other four of the upgrade's list are absent.
inline const std::vector<std::string> kPresentObsoleteDirectories = {
    "/etc/php/7.3", "/var/lib/php/modules/7.2", "/usr/lib/php/20180731"};
inline const std::vector<std::string> kAbsentObsoleteDirectories = {
    "/etc/php/7.2", "/var/lib/php/modules/7.3", "/usr/lib/php/20151012", "/usr/lib/php/20170718"};

struct ArchiveFile {
  std::string content;
  mode_t mode = 0644;
};
// The archive's members by path (relative, as tar stores them).
using ArchiveLayout = std::map<std::string, ArchiveFile>;

// A file in each of the six runtime directories, and usr/bin/php7.4 as a
// stub script that records its calls like the others.
ArchiveLayout complete_archive();

// What RUNLIFT_ARCHIVE_SHA256 holds for the run.
enum class DigestSetting { kOfArchive, kOfArchiveInUpperCase, kOfOtherBytes, kUnset };

struct RunliftSetup {
  ArchiveLayout archive = complete_archive();
  std::string version_id = "10";
  DigestSetting digest = DigestSetting::kOfArchive;
  // A shell pattern matched against "<call>#<n>", the call as the stubs
  // record it and n its count so far (1 for its first time). The stub whose
  // call matches records it as refused, prints "stub refuses: <call>" and
  // exits with 100.
  std::string stub_failure;
  // A pattern like `stub_failure`: the stub whose call matches writes the
  // call to kStubWaiting and waits until SIGTERM, SIGHUP, SIGINT, SIGQUIT,
  // SIGUSR1 or SIGALRM reaches it (a background sleep that ignores SIGINT is ended and reaped); it
  // then appends "<call> got <signal name>" to kStubSignals and exits with 1.
  std::string stub_wait;
  // When set, the server answers the GET with the archive's Content-Length
  // but sends only this many bytes of it, then waits for the client to go.
  std::optional<size_t> stall_after;
  // runlift's arguments and the umask it starts with.
  std::vector<std::string> arguments;
  mode_t umask = 022;
  // When not empty, runlift is started by /bin/bash running this command
  // text, in which "$0" is runlift: a caller that closes a descriptor or
  // reads the output through pipes, for instance. Its exit status is the run's.
  std::string caller;
  // When true, the server sends the archive's response head and holds its
  // body until the download monitor has printed a line: the run then shows
  // at least one percentage line, whatever the scheduling.
  bool hold_body_until_a_percentage = false;
  // When true, the server answers the HEAD request with Content-Length: 0
  // (the GET brings the archive with its own length).
  bool announce_size_0 = false;
  // When true, the server holds its answer to the HEAD request until the
  // test calls release_held_answer().
  bool hold_head = false;
  // How the archive is made: a shell script run in its tree before packing
  // (mknod, chmod...), and what follows "tar -czf <archive>": options and
  // members.
  std::string tree_script;
  std::string pack_arguments = "*";
  // When not empty, a shell script run after packing, in the tree, with the
  // packed archive's path in $archive: to change what tar cannot make.
  std::string after_pack;
  // Added to runlift's environment, "NAME=value" each.
  std::vector<std::string> env;
};

// What one run did and left behind.
struct RunliftRun {
  RunResult result;
  // The messages of the standard error lines, without their time stamps; a
  // line without a stamp shows as "unstamped: <line>". The duration of the
  // download shows as "<time>".
  std::vector<std::string> log;
  std::vector<std::string> calls;       // the stubs' records, in order
  std::vector<std::string> refusals;    // the calls that failed on purpose, in order
  std::optional<std::string> progress;  // the progress file's bytes
  std::vector<std::string> requests;    // "<method> <target>" of the server's requests
  std::string archive_bytes;            // what the server served
  std::string archive_digest;           // its SHA-256, lower-case hexadecimal
};

// The progress file's bytes for `percent` and `text` (a text without apostrophes).
std::string progress_record(int percent, std::string_view text);

// The stubs' records of a complete run, in order.
std::vector<std::string> complete_run_calls();
// The log messages of a complete run in the prepared root, fetching from `url`.
std::vector<std::string> complete_run_log(const std::string& url);
// `lines` up to and including the first one equal to `last`; all of them when none is.
std::vector<std::string> up_to(const std::vector<std::string>& lines, std::string_view last);

class RunliftTest : public ThrowawayRootTest {
 protected:
  // Prepares the root: stubs, set-up scripts, init script, progress
  // directory, some obsolete directories, leftovers of an earlier run.
  void SetUp() override;

  // Builds `setup.archive`, serves it and runs runlift in the root once.
  RunliftRun run_runlift(const RunliftSetup& setup = {});
  // The same in two steps: starts runlift, then waits for its end and
  // collects what it did. The archive is built and served with the first
  // start of a test; a later start serves the same one.
  RootProcess start_runlift(const RunliftSetup& setup = {});
  RunliftRun finish_runlift(RootProcess& process);
  // The archive's address on the test's server.
  std::string archive_url() const;
  // Lets the server answer the HEAD request held by RunliftSetup::hold_head.
  void release_held_answer() { body_gate_.open(); }
  // Waits, up to kRunLimit, until the stub of RunliftSetup::stub_wait says
  // it waits; false when it never does.
  bool stub_waits() {
    return test_support::wait_until([&] { return root.read_file(kStubWaiting).has_value(); },
                                    kRunLimit);
  }

 private:
  void serve_archive(const RunliftSetup& setup);

  test_support::TempDir host_dir_;
  test_support::Gate body_gate_;  // made before the server's process, which waits at it
  test_support::HttpTestServer server_;
  std::string archive_bytes_;
  std::string archive_digest_;
};

}  // namespace e2e
