// Text helpers shared by both programs: Unicode white space, and the number
// forms the programs print (fixed-point with NaN/Inf spelled NaN, +Inf, -Inf;
// the shortest text that reads back as the same double).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The Unicode White_Space characters: U+0009 to U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t code_point);

// `text` without leading and trailing Unicode white space. Invalid UTF-8
// bytes are not white space and are kept as they are.
std::string_view trim_space(std::string_view text);

// The pieces of `text` between runs of Unicode white space; none is empty.
std::vector<std::string_view> split_fields(std::string_view text);

// The lines of `text`: the pieces between "\n" bytes, without them. A "\n"
// at the end ends the last line and starts no other; an empty text has no
// lines. A "\r" before a "\n" stays in its line.
std::vector<std::string_view> split_lines(std::string_view text);

// The pieces of `text` between runs of the bytes in `separators`; none is
// empty.
std::vector<std::string_view> split_fields(std::string_view text, std::string_view separators);

// Fixed-point text with `decimals` digits after the point, rounding the exact
// binary value to nearest (a tie to even); NaN gives "NaN", infinities "+Inf"
// and "-Inf".
std::string format_fixed(double value, int decimals);

// The shortest text that reads back as `value`, in exponent form (1e+06,
// 1.5e-07) when the decimal exponent is below -4 or at least 6.
std::string format_shortest(double value);

// The shortest text that reads back as `value`, never in exponent form.
// From 2^53 on, where every double is an integer, the exact integer.
std::string format_shortest_plain(double value);

// Reads a whole decimal number ("12", "-0.5", "1e3"; no leading "+", no
// "nan" or "inf") into `value`. A number too large for a double reads as an
// infinity, one too small as 0. False, leaving `value` alone, for anything else.
bool parse_decimal(std::string_view text, double* value);

}  // namespace common
