#include "loadscope/main_loop.h"

#include <chrono>
#include <thread>

#include "common/log.h"
#include "loadscope/paths.h"
#include "loadscope/process_report.h"
#include "loadscope/sampler.h"

namespace loadscope {

void mainLoop() {
  for (;;) {
    for (int sample = 0; sample < kSamplesPerCycle; ++sample) {
      common::log_line("Running...");
      ParseSystem();
      std::this_thread::sleep_for(std::chrono::seconds(kPauseSeconds));
    }
    processes_list(false);
  }
}

}  // namespace loadscope
