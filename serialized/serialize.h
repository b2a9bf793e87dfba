#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "serialized/value.h"

namespace serialized {

// The whole file content for `array`: `a:<count>:{` then each entry's key (as
// text) and value in byte-wise ascending key order, then `}`; no separator,
// no line end. With `escape_apostrophes`, every apostrophe in every text, keys
// included, is written as a backslash and an apostrophe and counted in the
// text's length. Cannot fail.
std::string serialize(const Array& array, bool escape_apostrophes);

// The pieces serialize joins, for writers that put an array together a part
// at a time: the header `a:<count>:{`, and one text `s:<length>:"<bytes>";`
// (a key or a text value) under the same apostrophe rule.
std::string serialize_header(std::size_t count);
std::string serialize_text(std::string_view text, bool escape_apostrophes);

// The same pieces appended to `out`; then an integer value `i:<value>;` and
// the array's end `}`, for writers that produce an array in parts through
// one buffer.
void append_header(std::string& out, std::size_t count);
void append_text(std::string& out, std::string_view text, bool escape_apostrophes);
void append_integer_value(std::string& out, std::uint64_t value);
void append_array_end(std::string& out);

}  // namespace serialized
