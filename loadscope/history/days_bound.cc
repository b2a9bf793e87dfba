#include "loadscope/history/days_bound.h"

#include <cstdlib>

#include "common/digits.h"
#include "common/log.h"

namespace loadscope {

HistoryBound parse_history_days(const char* value) {
  if (value == nullptr || *value == '\0') return {};
  const std::string text = value;
  std::optional<std::uint64_t> days = common::parse_digits<std::uint64_t>(
      text, {.most_digits = 4, .leading_zero = common::LeadingZero::kNone});
  if (!days || *days > kMostHistoryDays) {
    return {std::nullopt,
            std::string(kHistoryDaysVariable) + "=" + text + " is not a number of days from 1 to " +
                std::to_string(kMostHistoryDays) + ": the histories keep every sample"};
  }
  return {*days * kSamplesPerDay, ""};
}

std::optional<std::uint64_t> history_bound_from_environment() {
  HistoryBound parsed = parse_history_days(std::getenv(kHistoryDaysVariable));
  if (!parsed.error.empty()) common::log_line(parsed.error);
  return parsed.most_entries;
}

std::uint64_t entries_kept_when_trimmed(std::uint64_t most_entries) {
  return most_entries - most_entries / 10;
}

}  // namespace loadscope
