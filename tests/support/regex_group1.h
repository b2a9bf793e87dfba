// The regular-expression engine's answer for the patterns of
// loadscope/name_patterns.h: the reference their hand-written matchers are
// compared with. The programs themselves carry no regular-expression engine.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

// The text of the first capture group of the leftmost match of `pattern` in
// `subject`; empty when nothing matches or the pattern does not compile.
// Matching is byte-wise (each byte is one character), leftmost-first, with
// lazy repetition; "." matches anything but a line feed and "\s" one of
// space, tab, line feed, form feed and carriage return. Each pattern is
// compiled on first use and kept; safe to call from several threads.
std::string regex_group1(std::string_view pattern, std::string_view subject);

}  // namespace test_support
