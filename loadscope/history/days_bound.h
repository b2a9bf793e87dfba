// The optional bound on how many days of samples the histories keep, read
// from the environment (LOADSCOPE_HISTORY_DAYS; the packaged unit reads
// /etc/default/loadscope into it). Without it, or with a value that is no
// whole number of days from 1 to kMostHistoryDays, the histories keep every
// sample; a bad value is logged once.
//
// A history that passes the bound loses its oldest tenth at once (the
// entries of the lowest keys; the new sample is always the newest), and the
// rest are renumbered from 1 in their order: the keys stay 1..n, as the web
// interface expects, and the costly rewrite of every key comes once every
// tenth of the bound, not every sample.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace loadscope {

inline constexpr const char* kHistoryDaysVariable = "LOADSCOPE_HISTORY_DAYS";
// One sample every ten seconds.
inline constexpr std::uint64_t kSamplesPerDay = 8640;
// Two years.
inline constexpr std::uint64_t kMostHistoryDays = 730;

// The most entries a history keeps, from the variable's value (`value` null:
// unset). `error` tells why a value set was not taken.
struct HistoryBound {
  std::optional<std::uint64_t> most_entries;
  std::string error;
};
HistoryBound parse_history_days(const char* value);

// The bound of this process's environment; a bad value is logged. Read once
// by whoever owns the histories' state (history.h).
std::optional<std::uint64_t> history_bound_from_environment();

// How many of its newest entries a history that has passed `most_entries` keeps.
std::uint64_t entries_kept_when_trimmed(std::uint64_t most_entries);

}  // namespace loadscope
