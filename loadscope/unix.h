// Small helpers modelled on PHP's functions of the same names.
#pragma once

#include <string>

namespace loadscope {

// trunc((value + 0.5 / 10^places) * 10^places) / 10^places: rounds half up
// for values of 0 and above; negative values move up (-1.234 gives -1.22).
double Round(double value, int places);

// False only when the system answers that `path` does not exist; true when it
// exists and when asking fails for any other reason (no permission, say).
bool file_exists(const std::string& path);

// The whole content of `path`, read to the end of data (files under /proc
// report a size of 0); empty when the file is missing or cannot be read.
std::string file_get_contents(const std::string& path);

}  // namespace loadscope
