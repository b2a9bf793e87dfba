// Running out of memory fails one step of the program, never the program:
// the daemon's loop goes on with its next step, and a one-shot mode ends
// the way it ends after any other failure it absorbs.
#pragma once

#include <functional>
#include <string>

namespace loadscope {

// Runs `step`; when it runs out of memory (std::bad_alloc), logs
// "<what> failed: out of memory" and returns normally. Logging takes memory
// too: a failure of its own is let go.
void run_within_memory(const std::string& what, const std::function<void()>& step);

}  // namespace loadscope
