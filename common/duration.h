// Time spans as text, in the short form that log lines use: hours, minutes
// and seconds run together (1h0m5s, 2m3.456789s, 4.2s), spans under a second
// in ms, µs or ns (850.25ms, 1.5µs, 12ns), and 0s for nothing.
#pragma once

#include <chrono>
#include <string>

namespace common {

// The text of `span`: leading zero units left out, inner ones kept; the last
// unit carries its fraction to the nanosecond without trailing zeros; a
// negative span gets a leading "-". Exact for every value, the extremes
// included.
std::string format_duration(std::chrono::nanoseconds span);

}  // namespace common
