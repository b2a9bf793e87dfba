// Waiting for a condition that another process brings about, such as a
// daemon writing its pid file.
#pragma once

#include <chrono>
#include <functional>

namespace e2e {

// Checks `condition` every `interval` until it holds or `timeout` has
// passed; returns whether it held. Checked at least once, and once more at
// the end. A condition that starts processes wants a longer interval. The
// time-out only ends the wait for an event that never comes: the default is
// generous for a loaded machine, and a caller's own should be too.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(60),
                std::chrono::milliseconds interval = std::chrono::milliseconds(10));

}  // namespace e2e
