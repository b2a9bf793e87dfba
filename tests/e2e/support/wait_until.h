// Waiting for a condition that another process brings about, such as a
// daemon writing its pid file.
#pragma once

#include <chrono>
#include <functional>

namespace e2e {

// Checks `condition` every `interval` until it holds or `timeout` has
// passed; returns whether it held. Checked at least once, and once more at
// the end. A condition that starts processes wants a longer interval.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(5),
                std::chrono::milliseconds interval = std::chrono::milliseconds(10));

}  // namespace e2e
