#include "loadscope/main_loop.h"

#include <chrono>
#include <exception>
#include <new>
#include <string>

#include "common/log.h"
#include "loadscope/paths.h"
#include "loadscope/process_report.h"
#include "loadscope/sample_pace.h"
#include "loadscope/sampler.h"

namespace loadscope {
namespace {

// Runs one step of the loop; running out of memory fails that step alone
// (a history update catches it for its own file first), and the loop goes on.
template <class Step>
void guarded(const char* what, Step step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    try {
      common::log_line(std::string(what) + " failed: out of memory");
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

void mainLoop() {
  SamplePace pace{std::chrono::seconds(kPauseSeconds)};
  CpuReading cpu_since;  // what the next sample's CPU figure is measured from
  for (;;) {
    for (int sample = 0; sample < kSamplesPerCycle; ++sample) {
      common::log_line("Running...");
      // After the line, so that no two lines stand less than the interval apart.
      pace.sample_started();
      guarded("The sample", [&cpu_since] { ParseSystem(SampleSeries::kOneOfMany, &cpu_since); });
      pace.pause();
    }
    guarded("The process memory report", [] { processes_list(false); });
  }
}

}  // namespace loadscope
