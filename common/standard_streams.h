// The three standard descriptors, made safe before a program opens anything.
#pragma once

namespace common {

// Opens "/dev/null" on each of descriptors 0, 1 and 2 that is closed. A
// program started with one of them closed would otherwise get its first own
// file there, and its output (log lines, percentages) would land in that
// file. Returns false when one could not be opened.
bool open_closed_standard_descriptors();

}  // namespace common
