#include "loadscope/main_loop.h"

#include <chrono>
#include <thread>

#include "common/log.h"
#include "loadscope/history/days_bound.h"
#include "loadscope/out_of_memory.h"
#include "loadscope/paths.h"
#include "loadscope/process_report.h"
#include "loadscope/sampler.h"

namespace loadscope {

void mainLoop() {
  // What the history updates keep from one sample to the next.
  HistoryState histories{history_bound_from_environment(), true};
  for (;;) {
    for (int sample = 0; sample < kSamplesPerCycle; ++sample) {
      common::log_line("Running...");
      run_within_memory("The sample", [&histories] { ParseSystem(histories); });
      std::this_thread::sleep_for(std::chrono::seconds(kPauseSeconds));
    }
    run_within_memory("The process memory report", [] { processes_list(false); });
  }
}

}  // namespace loadscope
