// runlift -check: the upgrade's preconditions, looked at without changing
// anything on the machine. One verdict per precondition: the release, the
// two settings, the server's answer for the archive, the free space the
// archive and the unpacked runtime need, the appliance's set-up scripts and
// init script, apt, the run's lock, and what stands at the scratch paths.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runlift/constants.h"
#include "runlift/http_transfer.h"
#include "runlift/settings.h"

namespace runlift {

struct Verdict {
  bool holds = false;
  std::string subject;  // what was checked
  std::string detail;   // what was found
};

struct CheckContext {
  Settings settings;
  // Prefix of every path looked at; empty for the real system.
  std::string root{};
  // The search path in which apt-get and apt-mark must be found (the
  // commands of the run find them through it).
  std::string search_path{};
  // Where the processes are listed, to tell who holds the run's lock.
  std::string proc_root = "/proc";
  HttpLimits limits{kConnectTimeout, kIdleTimeout, kCheckAnswerTimeout};
  // Called with each verdict as soon as it is known, before the next check.
  std::function<void(const Verdict&)> on_verdict{};
};

// Every verdict, in the order above, each also handed to
// `context.on_verdict` as soon as it is known. Sends one HEAD request for
// the archive when the server setting is usable; it gets an answer within
// `context.limits.answer_timeout` (30 s) or the verdict says it gave up.
std::vector<Verdict> check_preconditions(const CheckContext& context);

// "ok    <subject>: <detail>" or "FAIL  <subject>: <detail>", with a line feed.
std::string verdict_line(const Verdict& verdict);

}  // namespace runlift
