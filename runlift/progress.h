// Progress records for the web interface: a percentage and a status text,
// written as a two-entry serialized array ("POURC", "TEXT") into one small
// file that the web interface polls while the upgrade runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace runlift {

// Whether `text` reads as a number to the web interface: after trimming
// Unicode white space from both ends and one leading "+" or "-", either
// "0x"/"0X" and at least one hexadecimal digit, or decimal digits with at
// most one "." (not last, not after the exponent) and at most one "e"/"E"
// (neither first nor last, no sign after it). Empty, blank and sign-only
// texts are not numeric.
bool is_numeric_text(std::string_view text);

// The bytes of the record for `percent` and `text`. A numeric `text` swaps
// places with the percentage: "TEXT" gets the percentage's digits and
// "POURC" the text as an integer (an optional sign and decimal digits,
// clamped to the 64-bit range; any other form, white space included, is 0).
// Apostrophes in the text are written as a backslash and an apostrophe.
std::string encode_progress(std::int64_t percent, std::string_view text);

// Replaces `directory` + `file_name` (the directory ends with "/") with the
// record for `percent` and `text`. The directory is opened element by
// element, refusing a link that a user other than root placed on the way
// (safe_directory.h). A reader never sees a partial record, except when no
// new file can be made (a full disk, no inode left): the record is then
// written over the existing regular file in place, provided it has a single
// link and root or the directory's owner owns it. A new file
// gets mode 0755 less the umask, an existing one keeps its mode and owner.
// Every failure (missing directory, full disk, no permission) is
// ignored: a progress record is advice to the user, never a reason to stop.
void BuildProgressIn(const std::string& directory, std::int64_t percent, std::string_view text,
                     std::string_view file_name);

}  // namespace runlift
