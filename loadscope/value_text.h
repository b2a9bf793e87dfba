#pragma once

#include <string>

#include "serialized/value.h"

namespace loadscope {

// The default text form of a decoded value: a text unchanged, an integer in
// decimal, a double in its shortest form (1e+06 from exponent 6 on), true or
// false, "<nil>" for no value, "map[k:v ...]" for a keyed array in key order
// and "[v ...]" for a list.
std::string value_text(const serialized::SerializedValue& value);

}  // namespace loadscope
