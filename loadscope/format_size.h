// Byte counts as short texts in decimal units: 123456789 is "124 MB".
#pragma once

#include <cstdint>
#include <string>

namespace loadscope {

// "<n> B" below 10 bytes. Otherwise, in double precision: the unit
// e = floor(ln n / ln 1000) of B, kB, MB, GB, TB, PB, EB; the value
// v = floor(n / 1000^e * 10 + 0.5) / 10 (one decimal, halves up); printed
// with one decimal below 10 and none from 10 on, where a remaining half goes
// to the even neighbour (10.5 kB prints as "10 kB", 123.5 MB as "124 MB").
std::string format_size(std::uint64_t bytes);

}  // namespace loadscope
