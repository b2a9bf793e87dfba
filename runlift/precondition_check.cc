/*
 * Runs the upgrade's precondition checks in a fixed order without changing the machine, yielding
 * one verdict per check, per program and per scratch path. check_preconditions builds a fresh
 * Checker, whose run calls each check in turn, and every check ends in add, which stores the
 * verdict and hands it straight to the context's callback. State passes forward: check_settings
 * records whether the server is usable, which decides whether check_archive_answer sends its
 * request, and the size from a passing answer is what check_space measures against. Every path
 * looked at is prefixed with the context's root.
 */
#include "runlift/precondition_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/path_parts.h"
#include "common/regular_file.h"
#include "runlift/archive_check.h"
#include "runlift/constants.h"
#include "runlift/download.h"
#include "runlift/file_tests.h"
#include "runlift/os_release.h"
#include "runlift/path_removal.h"
#include "runlift/run_lock.h"

namespace runlift {
namespace {

// Free space and device of one file system, or the error text when a call failed; the device lets
// check_space tell whether /tmp and /usr share a file system.
struct Space {
  std::uint64_t free_bytes = 0;
  dev_t device = 0;
  std::string error;  // empty when the figures are known
};

// The space that root may fill on the file system holding `path`.
Space space_at(const std::string& path) {
  Space space;
  struct statvfs figures;
  struct stat status;
  // Both calls must succeed; errno then comes from whichever failed, and the figures stay zero.
  if (::statvfs(path.c_str(), &figures) != 0 || ::stat(path.c_str(), &status) != 0) {
    space.error = std::string(std::strerror(errno));
    return space;
  }
  // f_bfree also counts blocks reserved for root, unlike f_bavail; the cast makes the multiply
  // 64-bit wide.
  space.free_bytes = static_cast<std::uint64_t>(figures.f_bfree) * figures.f_frsize;
  space.device = status.st_dev;
  return space;
}

// Holds the context by reference, so it must outlive the checker; check_preconditions keeps both
// within one call.
class Checker {
 public:
  explicit Checker(const CheckContext& context) : context_(context) {}

  // Order matters: check_settings sets server_usable_ for check_archive_answer, which sets
  // archive_size_ for check_space.
  std::vector<Verdict> run() {
    check_release();
    check_settings();
    check_archive_answer();
    check_space();
    check_appliance_files();
    for (const char* program : {"apt-get", "apt-mark"}) check_program(program);
    check_run_lock();
    for (std::string_view path : {kArchivePath, kExtractionDirectory}) check_scratch_path(path);
    return verdicts_;
  }

 private:
  // Plain concatenation: with root "/tmp/r", "/usr" becomes "/tmp/r/usr"; an empty root leaves the
  // real path.
  std::string at(std::string_view path) const { return context_.root + std::string(path); }
  // The callback gets the stored element right after it is appended, so a listener sees each
  // verdict in order before the next check starts; an empty callback is skipped.
  void add(bool holds, std::string subject, std::string detail) {
    verdicts_.push_back(Verdict{holds, std::move(subject), std::move(detail)});
    if (context_.on_verdict) context_.on_verdict(verdicts_.back());
  }

  void check_release() {
    std::string version_id = read_version_id(at(kOsRelease));
    // Only the one refused version fails; an empty version id is shown as unknown and passes.
    if (version_id == kRefusedVersionId) {
      add(false, "Debian release",
          version_id + ", refused (" + std::string(kReleaseRefusedText) + ")");
    } else {
      add(true, "Debian release", version_id.empty() ? "unknown, not refused" : version_id);
    }
  }

  void check_settings() {
    std::string bad_server = check_server(context_.settings);
    server_usable_ = bad_server.empty();
    add(server_usable_, "download server", server_usable_ ? context_.settings.server : bad_server);
    const std::string& digest = context_.settings.archive_digest;
    // Exactly 64 hexadecimal digits in either case; an empty digest fails with its own explanation
    // rather than the format message.
    bool digest_usable = digest.size() == 64 &&
                         digest.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    add(digest_usable, "archive digest",
        digest.empty()  ? "not set, the run would stop before the extraction"
        : digest_usable ? digest
                        : "\"" + digest + "\" is not 64 hexadecimal digits");
  }

  void check_archive_answer() {
    // No request is sent here, which also leaves archive_size_ empty so all three space verdicts
    // fail.
    if (!server_usable_) {
      add(false, "archive", "not asked for: no usable download server");
      return;
    }
    std::string url = archive_url(context_.settings.server);
    HttpTransfer head(url, context_.limits);
    std::string error = head.head();
    if (!error.empty()) {
      add(false, "archive", error);
      return;
    }
    std::int64_t size = 0;
    std::string bad_length = parse_content_length(head.content_length().value_or(""), &size);
    std::string status = "HTTP " + std::to_string(head.status());
    if (!bad_length.empty()) {
      add(false, "archive", url + ": " + status + ", " + bad_length);
      return;
    }
    // Only a 200 answer with a positive length passes; any other status, or a length of 0, fails
    // yet still shows status and size.
    bool holds = head.status() == 200 && size > 0;
    add(holds, "archive", url + ": " + status + ", " + std::to_string(size) + " bytes");
    if (holds) archive_size_ = static_cast<std::uint64_t>(size);
  }

  // Equal free space and need still passes.
  void check_space_for(const std::string& subject, const Space& space, std::uint64_t needed) {
    if (!space.error.empty()) {
      add(false, subject, space.error);
      return;
    }
    add(space.free_bytes >= needed, subject,
        std::to_string(space.free_bytes) + " bytes free, " + std::to_string(needed) + " needed");
  }

  // The archive and the unpacked copy both stand in /tmp/ until the end of
  // the installation; the copy in /usr comes on top when /usr is the same
  // file system.
  void check_space() {
    const char* subjects[] = {"space for the archive in /tmp", "space for the runtime in /tmp",
                              "space for the runtime in /usr"};
    // The same three subjects are failed, so the verdict list keeps its length whatever the server
    // said.
    if (!archive_size_) {
      for (const char* subject : subjects) add(false, subject, "archive size unknown");
      return;
    }
    std::uint64_t archive = *archive_size_;
    // With an archive of A bytes and R = A times the factor, /tmp needs A, then A + R while both
    // stand there; /usr needs R, or A + 2R when it shares /tmp's device and so one pool holds all
    // three copies. A failed lookup on either side rules out sharing.
    std::uint64_t runtime = archive * kUnpackedSizeFactor;
    Space tmp = space_at(at(kDownloadDirectory));
    Space usr = space_at(at("/usr"));
    check_space_for(subjects[0], tmp, archive);
    check_space_for(subjects[1], tmp, archive + runtime);
    bool shared = tmp.error.empty() && usr.error.empty() && tmp.device == usr.device;
    check_space_for(subjects[2], usr, shared ? archive + 2 * runtime : runtime);
  }

  void check_appliance_files() {
    for (std::string_view script : {kPamSetupScript, kPhpIniSetupScript}) {
      struct stat status;
      // stat follows links, so a link to a regular file counts as present; a directory does not.
      bool present = ::stat(at(script).c_str(), &status) == 0 && S_ISREG(status.st_mode);
      add(present, "set-up script " + std::string(script), present ? "present" : "missing");
    }
    struct stat status;
    bool present = ::stat(at(kPhpFpmInitScript).c_str(), &status) == 0 && S_ISREG(status.st_mode);
    bool executable = present && (status.st_mode & 0111) != 0;
    add(executable, "init script " + std::string(kPhpFpmInitScript),
        executable ? "present, executable"
        : present  ? "not executable"
                   : "missing");
  }

  // Looked up as bash looks up a command: the first executable regular file
  // of that name in the search path.
  void check_program(const std::string& name) {
    std::string_view rest = context_.search_path;
    for (;;) {
      size_t colon = rest.find(':');
      std::string directory(rest.substr(0, colon));
      // An empty element means the current directory, so "/usr/bin::/bin" is searched as /usr/bin,
      // . and /bin, and an empty search path tries only the current directory.
      if (directory.empty()) directory = ".";
      std::string candidate = common::join_path(directory, name);
      struct stat status;
      if (::stat(at(candidate).c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
          (status.st_mode & 0111) != 0) {
        add(true, name, candidate);
        return;
      }
      // The last element has no colon after it: substr took the rest whole, so the search ends
      // here.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    add(false, name, "not found in PATH");
  }

  // Held by a running runlift, or left with a command of a killed one
  // still running: a run would refuse. Looked at without taking the lock.
  void check_run_lock() {
    const std::string path = at(kLockPath);
    common::RegularFile file = common::open_regular_at(AT_FDCWD, path, O_RDONLY, 0);
    if (file.lookup == common::FileLookup::kMissing) {
      add(true, "run lock", "free");
      return;
    }
    if (file.lookup != common::FileLookup::kRegular) {
      add(false, "run lock", path + ": " + common::lookup_failure(file));
      return;
    }
    // A current holder is reported first; only a free lock is then searched for commands left by
    // an earlier run.
    if (std::string holder = lock_holder(file.fd.get(), context_.proc_root); !holder.empty()) {
      add(false, "run lock", "held by " + holder + ", another runlift is running");
      return;
    }
    std::string left = command_still_running(file.fd.get(), context_.proc_root);
    add(left.empty(), "run lock",
        left.empty() ? "free" : "a command of an earlier runlift is still running (" + left + ")");
  }

  // What stands where the run puts its scratch data, and whose it is. The
  // run removes it, whoever owns it, unless it is a mount point.
  void check_scratch_path(std::string_view shown) {
    // Trailing slashes are dropped but a lone "/" is kept, so "/tmp/x/" is checked and named as
    // "/tmp/x".
    std::string name(shown);
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const std::string path = at(name);
    struct stat status;
    struct stat parent;
    // lstat describes a link itself, not its target; only a missing entry passes, any other error
    // fails with its text.
    if (::lstat(path.c_str(), &status) != 0) {
      if (errno == ENOENT) {
        add(true, name, "nothing there");
      } else {
        add(false, name, std::strerror(errno));
      }
      return;
    }
    std::string what = entry_description(path);
    // (Only a directory's device tells: an overlay file system shows its
    // files with the device of the layer they come from.)
    if (S_ISDIR(status.st_mode) && ::stat(at(kDownloadDirectory).c_str(), &parent) == 0 &&
        parent.st_dev != status.st_dev) {
      add(false, name, what + ", a mount point, which the run cannot remove");
      return;
    }
    add(true, name, what + ", which the run removes");
  }

  const CheckContext& context_;
  std::vector<Verdict> verdicts_;
  bool server_usable_ = false;
  std::optional<std::uint64_t> archive_size_;
};

}  // namespace

std::vector<Verdict> check_preconditions(const CheckContext& context) {
  return Checker(context).run();
}

// Both prefixes are six characters wide, so subjects line up in a listing.
std::string verdict_line(const Verdict& verdict) {
  return std::string(verdict.holds ? "ok    " : "FAIL  ") + verdict.subject + ": " +
         verdict.detail + "\n";
}

}  // namespace runlift
