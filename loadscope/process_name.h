// The short process name under which the memory report adds up resident
// sizes: "/usr/sbin/sshd" is sshd, every Squid worker is squid.
#pragma once

#include <string>
#include <string_view>

namespace loadscope {

// The process name of a command text (a process's first argument), in these
// steps, each on the result of the one before:
//  1. trim Unicode white space; nothing left gives the empty name;
//  2. keep what stands before the first white space followed by "[";
//  3. a text beginning with "/" becomes its last path element;
//  4. keep what stands before the first colon;
//  5. keep the content of the first bracketed part, "(" or "[" closed by ")" or "]";
//  6. a text containing "squid-" and a digit, "+" or "coord" becomes squid;
//  7. lower-case each character (Unicode simple mapping).
// Steps 2, 4 and 5 change nothing when their part would be empty. The result
// is valid UTF-8: a byte that is not becomes U+FFFD. Never fails.
std::string clean_processname(std::string_view command_text);

// `text` with each character replaced by its simple lower-case mapping and
// each byte that is not valid UTF-8 by U+FFFD.
std::string to_lower_utf8(std::string_view text);

}  // namespace loadscope
