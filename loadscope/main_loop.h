#pragma once

namespace loadscope {

// The daemon's endless loop: six times "Running...", a CPU and memory sample
// and a ten-second pause, then the process memory report written to its
// file; then again at once. Never returns.
[[noreturn]] void mainLoop();

}  // namespace loadscope
