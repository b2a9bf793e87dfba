// The download monitor: a second thread that prints, once a second, how much
// of the expected size has reached the destination file, until the download
// hands it the done signal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runlift/rendezvous.h"

namespace runlift {

// Carries the number of bytes copied from the download to the monitor,
// which discards it; only the hand-over matters.
using DoneSignal = Rendezvous<std::int64_t>;

// The line printed for a file of `size` bytes out of `expected_size`:
// size / expected × 100 to the nearest whole number (a tie to even), then
// "%" and a line feed. A size of 0 counts as 1; the expected size is taken
// as it is, so 0 gives "+Inf%" and a negative one negative percentages.
std::string percent_line(std::int64_t size, std::int64_t expected_size);

// Opens `path` with a handle of its own, then repeats: when a value is
// waiting on `done`, takes it and returns nothing, without printing;
// otherwise prints percent_line for the file's current size on standard
// output and sleeps one second. The first line comes at once. When the file
// cannot be opened or examined, closes `done` (a sender waiting there, or
// coming later, returns at once) and returns the failure's text ("open
// <path>: <reason>"); it writes no record and ends nothing: the download
// stops its transfer and hands the failure on to its caller.
std::optional<std::string> PrintDownloadPercent(DoneSignal& done, const std::string& path,
                                                std::int64_t expected_size);

}  // namespace runlift
