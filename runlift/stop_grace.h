// How long a stopped command's process group may take to end before it is
// killed: kStopGracePeriod, or the whole number of seconds in the
// environment variable RUNLIFT_STOP_GRACE, from 1 to kMaxStopGrace (a longer
// wait for set-up scripts that need it; a stop stays bounded whatever the
// value).
#pragma once

#include <chrono>
#include <string>

namespace runlift {

struct StopGrace {
  std::chrono::seconds period;
  std::string complaint;  // why the variable's value was not taken; empty when it was or was unset
};

// The grace period for the variable's `value` (nullptr or empty: unset).
StopGrace stop_grace_from(const char* value);

}  // namespace runlift
