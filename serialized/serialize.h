#pragma once

#include <string>

#include "serialized/value.h"

namespace serialized {

// The whole file content for `array`: `a:<count>:{` then each entry's key (as
// text) and value in byte-wise ascending key order, then `}`; no separator,
// no line end. With `escape_apostrophes`, every apostrophe in every text, keys
// included, is written as a backslash and an apostrophe and counted in the
// text's length. Cannot fail.
std::string serialize(const Array& array, bool escape_apostrophes);

}  // namespace serialized
