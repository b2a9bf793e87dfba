/*
 * Runs one step and turns its std::bad_alloc into a log line, so running out of memory ends only
 * that step.
 */
#include "loadscope/out_of_memory.h"

#include <exception>
#include <new>

#include "common/log.h"

namespace loadscope {

void run_within_memory(const std::string& what, const std::function<void()>& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    try {
      common::log_line(what + " failed: out of memory");
    } catch (const std::exception&) {
    }
  }
}

}  // namespace loadscope
