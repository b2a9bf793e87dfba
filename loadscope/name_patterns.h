// The patterns by which clean_processname cuts a command text down, each
// with a matcher that gives what a regular expression engine gives for it
// (the tests compare them with RE2), on any bytes, in one forward pass: a
// command text can be 128 KiB that any local user chose, and the report
// reads thousands of them a minute.
#pragma once

#include <string_view>

namespace loadscope {

// What stands before the first run of white space that is followed by "[".
inline constexpr std::string_view kBeforeBracketPattern = R"(^(.+?)\s+\[)";
// What stands before the first colon.
inline constexpr std::string_view kBeforeColonPattern = R"(^(.+?):)";
// The content of the first bracketed part, "(" or "[" closed by ")" or "]".
inline constexpr std::string_view kBracketedPattern = R"([\(\[](.+?)[\)\]])";
// "squid-" followed by a digit, "+" or "coord": a Squid worker.
inline constexpr std::string_view kSquidWorkerPattern = R"(squid-([0-9+]|coord))";

// The first group of kBeforeBracketPattern in `text`: its shortest non-empty
// prefix without a line feed that is followed by white space (space, tab,
// line feed, form feed, carriage return) up to a "["; empty when there is none.
std::string_view before_bracket(std::string_view text);

// The first group of kBeforeColonPattern: the bytes before the first colon
// after the first byte, when no line feed stands before it; else empty.
std::string_view before_colon(std::string_view text);

// The first group of kBracketedPattern: for the leftmost "(" or "[" that has
// one, the bytes up to the first ")" or "]" after at least one byte, with no
// line feed among them; empty when no opening bracket has one.
std::string_view first_bracketed(std::string_view text);

// Whether kSquidWorkerPattern matches anywhere in `text`.
bool names_squid_worker(std::string_view text);

}  // namespace loadscope
