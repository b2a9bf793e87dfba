// Waiting for an event that another thread or process brings about: a line
// of output, a file reaching a size. The time limit only ends a test whose
// event never comes; it is no measure of how fast the event should come.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// Generous enough for the most loaded machine; a test fails only after it.
inline constexpr std::chrono::seconds kEventLimit{120};

// Checks `condition` every few milliseconds until it holds or `limit` has
// passed; returns whether it held.
template <class Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit = kEventLimit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace test_support
