/*
 * Keeps sample starts an interval apart: sample_started records the timer's now, and pause sleeps
 * until that record plus the interval. The constructor records a start too, so a pause before any
 * sample_started measures from construction.
 */
#include "loadscope/sample_pace.h"

#include <thread>

namespace loadscope {

SamplePace::SamplePace(Clock::duration interval)
    : SamplePace(interval,
                 Timer{[] { return Clock::now(); },
                       [](Clock::time_point until) { std::this_thread::sleep_until(until); }}) {}

SamplePace::SamplePace(Clock::duration interval, Timer timer)
    : interval_(interval), timer_(std::move(timer)), started_(timer_.now()) {}

void SamplePace::sample_started() { started_ = timer_.now(); }

void SamplePace::pause() {
  Clock::time_point next = started_ + interval_;
  if (timer_.now() < next) timer_.sleep_until(next);
}

}  // namespace loadscope
