// Splitting a command line into the program and its arguments, without a
// shell: words are separated by Unicode white space outside quotes, and a
// quote opened by a quotation mark runs to the next occurrence of that same
// character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace runlift {

// True for the characters of Unicode's Quotation_Mark property: the ASCII
// double quote and apostrophe, the guillemets, the curly and low-9 quotes,
// the CJK corner brackets and their full-width and half-width forms.
bool is_quotation_mark(char32_t code_point);

// The words of `command_line`, in order; none when it holds only white space.
//
// A word runs until Unicode white space that stands outside a quote. Any
// quotation mark opens a quote wherever it stands (also in mid-word), and the
// quote ends at the next occurrence of that same character, or at the end of
// the line when there is none; the quote characters stay part of the word.
// Afterwards a word of at least two bytes that begins with an ASCII double
// quote or apostrophe loses its first and its last byte, whatever they are.
//
// Bytes that are not valid UTF-8 are kept as they are and count as neither
// white space nor quotation marks.
std::vector<std::string> split_command_line(std::string_view command_line);

}  // namespace runlift
