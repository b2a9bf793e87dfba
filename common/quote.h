// Double-quoted text with backslash escapes, in the form Go's strconv.Quote
// (and the %q verb) gives, so that option errors read the same everywhere.
#pragma once

#include <string>
#include <string_view>

namespace common {

// `text` between double quotes. Printable characters (Unicode letters, marks,
// numbers, punctuation and symbols, and the ASCII space) stay as they are;
// '"' and '\' get a backslash; BEL, BS, FF, LF, CR, TAB and VT become \a \b
// \f \n \r \t \v; other ASCII controls and DEL become \xNN; a byte that does
// not start valid UTF-8 becomes \xNN; any other character becomes \uNNNN, or
// \UNNNNNNNN past U+FFFF. Hex digits are lower case. Accepts any bytes.
std::string quote_go(std::string_view text);

}  // namespace common
