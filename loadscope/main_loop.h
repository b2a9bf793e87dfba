#pragma once

namespace loadscope {

// The daemon's endless loop: six times "Running...", a CPU and memory sample
// and a pause until ten seconds after that sample started, then the process
// memory report written to its file; then again at once. Each sample's CPU
// figure is the busy share since the previous sample's reading (the first
// one's, over its own window). Never returns.
[[noreturn]] void mainLoop();

}  // namespace loadscope
