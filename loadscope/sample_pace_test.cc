#include "loadscope/sample_pace.h"

#include <gtest/gtest.h>

#include <vector>

namespace loadscope {
namespace {

using namespace std::chrono_literals;
using Clock = SamplePace::Clock;

// A clock that moves only when a sample "takes" time or the pace sleeps.
struct FakeTimer {
  Clock::time_point now = Clock::time_point(1h);
  std::vector<Clock::duration> sleeps_until;  // since the fake clock's start

  SamplePace::Timer timer() {
    return SamplePace::Timer{[this] { return now; },
                             [this](Clock::time_point until) {
                               sleeps_until.push_back(until - Clock::time_point(1h));
                               now = until;
                             }};
  }
};

TEST(SamplePace, EachSampleStartsAnIntervalAfterThePreviousOneStarted) {
  FakeTimer fake;
  SamplePace pace(10s, fake.timer());
  std::vector<Clock::duration> starts;
  // What each sample takes: nothing, its CPU window, a long lock wait, more
  // than the interval, then nothing again.
  for (Clock::duration takes : {0s, 1s, 6s, 12s, 0s}) {
    pace.sample_started();
    starts.push_back(fake.now - Clock::time_point(1h));
    fake.now += takes;
    pace.pause();
  }
  // The sample that took 12 s is followed by the next one at once, which
  // does not start early to catch up.
  EXPECT_EQ(starts, (std::vector<Clock::duration>{0s, 10s, 20s, 30s, 42s}));
  EXPECT_EQ(fake.sleeps_until, (std::vector<Clock::duration>{10s, 20s, 30s, 52s}));
}

TEST(SamplePace, WhatComesBetweenAPauseAndTheNextSampleAddsToTheInterval) {
  // The report comes after the sixth pause: the next sample starts when it ends.
  FakeTimer fake;
  SamplePace pace(10s, fake.timer());
  pace.sample_started();
  pace.pause();
  fake.now += 3s;  // the report
  pace.sample_started();
  fake.now += 1s;
  pace.pause();
  EXPECT_EQ(fake.sleeps_until, (std::vector<Clock::duration>{10s, 23s}));
}

}  // namespace
}  // namespace loadscope
