/*
 * Polls condition until it holds or timeout passes, sleeping interval between checks, and checks
 * one last time after the deadline.
 */
#include "tests/support/wait_until.h"

#include <thread>

namespace test_support {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(interval);
  }
  return condition();
}

}  // namespace test_support
