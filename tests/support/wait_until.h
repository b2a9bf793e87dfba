// Waiting for an event that another thread or process brings about: a line
// of output, a file reaching a size, a daemon writing its pid file. Wait for
// the very thing the test then asserts, never for a time. The time limit only
// ends a test whose event never comes; it is no measure of how fast the
// event should come.
#pragma once

#include <chrono>
#include <functional>

namespace test_support {

// Generous enough for the most loaded machine; a test fails only after it.
inline constexpr std::chrono::seconds kEventLimit{120};

// Checks `condition` every `interval` until it holds or `timeout` has
// passed; returns whether it held. Checked at least once, and once more at
// the end. A condition that starts processes wants a longer interval. A
// caller's own time-out should be as generous as the default.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = kEventLimit,
                std::chrono::milliseconds interval = std::chrono::milliseconds(10));

}  // namespace test_support
