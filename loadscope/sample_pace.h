// The daemon's pace: each sample starts a fixed interval after the previous
// one started, so that what a sample takes (its CPU window, its history
// updates, a wait for the update lock) does not add to the interval.
#pragma once

#include <chrono>
#include <functional>

namespace loadscope {

class SamplePace {
 public:
  using Clock = std::chrono::steady_clock;
  // The clock read and the sleep; tests give fakes.
  struct Timer {
    std::function<Clock::time_point()> now;
    std::function<void(Clock::time_point)> sleep_until;
  };

  // A pace of one sample per `interval`, on the steady clock.
  explicit SamplePace(Clock::duration interval);
  SamplePace(Clock::duration interval, Timer timer);

  // Notes that a sample starts now.
  void sample_started();

  // Sleeps until `interval` after the start of the last sample, or not at
  // all when that moment has passed: a sample that took longer than the
  // interval is followed by the next one at once, and the pace does not try
  // to catch up on it.
  void pause();

 private:
  Clock::duration interval_;
  Timer timer_;
  Clock::time_point started_;
};

}  // namespace loadscope
