#include "loadscope/main_loop.h"

#include <chrono>

#include "common/log.h"
#include "loadscope/history/days_bound.h"
#include "loadscope/out_of_memory.h"
#include "loadscope/paths.h"
#include "loadscope/process_report.h"
#include "loadscope/sample_pace.h"
#include "loadscope/sampler.h"

namespace loadscope {

void mainLoop() {
  // What the history updates keep from one sample to the next.
  HistoryState histories{history_bound_from_environment(), true};
  SamplePace pace{std::chrono::seconds(kPauseSeconds)};
  CpuReading cpu_since;  // what the next sample's CPU figure is measured from
  for (;;) {
    for (int sample = 0; sample < kSamplesPerCycle; ++sample) {
      common::log_line("Running...");
      // After the line, so that no two lines stand less than the interval apart.
      pace.sample_started();
      run_within_memory("The sample",
                        [&histories, &cpu_since] { ParseSystem(histories, &cpu_since); });
      pace.pause();
    }
    run_within_memory("The process memory report", [] { processes_list(false); });
  }
}

}  // namespace loadscope
