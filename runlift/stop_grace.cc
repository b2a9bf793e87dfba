#include "runlift/stop_grace.h"

#include <charconv>
#include <string_view>

#include "runlift/constants.h"

namespace runlift {

StopGrace stop_grace_from(const char* value) {
  if (value == nullptr || *value == '\0') return StopGrace{kStopGracePeriod, ""};
  std::string_view text = value;
  long long seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || seconds < 1 ||
      seconds > kMaxStopGrace.count()) {
    return StopGrace{kStopGracePeriod,
                     "Ignoring " + std::string(kStopGraceVariable) + "=" + std::string(text) +
                         ": not a whole number of seconds from 1 to " +
                         std::to_string(kMaxStopGrace.count())};
  }
  return StopGrace{std::chrono::seconds(seconds), ""};
}

}  // namespace runlift
