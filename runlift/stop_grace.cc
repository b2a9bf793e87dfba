/*
 * Turns the grace-period variable's value into seconds: unset or empty gives kStopGracePeriod
 * quietly, and a value that is not whole seconds from 1 to kMaxStopGrace gives that default plus a
 * complaint quoting it.
 */
#include "runlift/stop_grace.h"

#include <string_view>

#include "common/digits.h"
#include "runlift/constants.h"

namespace runlift {

StopGrace stop_grace_from(const char* value) {
  if (value == nullptr || *value == '\0') return StopGrace{kStopGracePeriod, ""};
  std::string_view text = value;
  std::optional<long long> seconds = common::parse_digits<long long>(text);
  if (!seconds || *seconds < 1 || *seconds > kMaxStopGrace.count()) {
    return StopGrace{kStopGracePeriod,
                     "Ignoring " + std::string(kStopGraceVariable) + "=" + std::string(text) +
                         ": not a whole number of seconds from 1 to " +
                         std::to_string(kMaxStopGrace.count())};
  }
  return StopGrace{std::chrono::seconds(*seconds), ""};
}

}  // namespace runlift
