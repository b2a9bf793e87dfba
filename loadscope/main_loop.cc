#include "loadscope/main_loop.h"

#include <chrono>
#include <exception>
#include <new>
#include <string>
#include <thread>

#include "common/log.h"
#include "loadscope/paths.h"
#include "loadscope/process_report.h"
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
  for (;;) {
    for (int sample = 0; sample < kSamplesPerCycle; ++sample) {
      common::log_line("Running...");
      guarded("The sample", [] { ParseSystem(SampleSeries::kOneOfMany); });
      std::this_thread::sleep_for(std::chrono::seconds(kPauseSeconds));
    }
    guarded("The process memory report", [] { processes_list(false); });
  }
}

}  // namespace loadscope
