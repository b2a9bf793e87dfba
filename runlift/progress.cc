#include "runlift/progress.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "common/atomic_file.h"
#include "common/digits.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "runlift/constants.h"
#include "runlift/safe_directory.h"
#include "serialized/serialize.h"

namespace runlift {
namespace {

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) {
  return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hex_form(std::string_view text) {
  if (text.size() <= 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  for (char c : text.substr(2)) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// Digits with at most one point and one exponent letter, placed as the web
// interface's number test accepts them.
bool is_decimal_form(std::string_view text) {
  if (text.empty()) return false;
  size_t point = std::string_view::npos;
  size_t exponent = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (is_decimal_digit(c)) continue;
    if (c == '.' && point == std::string_view::npos && exponent == std::string_view::npos) {
      point = i;
    } else if ((c == 'e' || c == 'E') && exponent == std::string_view::npos) {
      exponent = i;
    } else {
      return false;
    }
  }
  size_t last = text.size() - 1;
  if (point == last) return false;
  return exponent == std::string_view::npos || (exponent != 0 && exponent != last);
}

// An optional sign and decimal digits, clamped to the 64-bit range; any
// other text is 0.
std::int64_t to_clamped_integer(std::string_view text) {
  if (std::optional<std::int64_t> value =
          common::parse_digits<std::int64_t>(text, {.sign = common::Sign::kPlusOrMinus})) {
    return *value;
  }
  const bool negative = text.starts_with('-');
  std::string_view digits = text;
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || common::digits_at_start(digits) != digits.size()) return 0;
  // Only a number past the 64-bit range is left: it is clamped.
  return negative ? std::numeric_limits<std::int64_t>::min()
                  : std::numeric_limits<std::int64_t>::max();
}

// Writes `bytes` over the existing regular file `name` in the directory open
// on `dir_fd`, for when a replacement cannot be made (no block or no inode
// left for a new file). Opened relative to the directory, never through a
// link, never waiting on a FIFO, and only when the file is this name's alone
// (one link: a hard link made by the directory's owner would send the record
// into another file) and owned by root or by the directory's owner. The
// record goes over the old one from the start and the file is then cut to
// its length: the blocks the file already holds take a record of this size
// on a full disk, where truncating first could give them away. Failures are
// ignored, as for the replacement.
void write_in_place(int dir_fd, std::string_view name, std::string_view bytes) {
  struct stat directory {};
  if (::fstat(dir_fd, &directory) != 0) return;
  common::RegularFile file = common::open_regular_at(dir_fd, std::string(name), O_WRONLY);
  if (file.lookup != common::FileLookup::kRegular) return;
  if (file.status.st_nlink != 1) return;
  if (file.status.st_uid != 0 && file.status.st_uid != directory.st_uid) return;
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count = ::pwrite(file.fd.get(), bytes.data() + written, bytes.size() - written,
                             static_cast<off_t>(written));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    written += static_cast<size_t>(count);
  }
  // A failure here leaves the new record followed by old bytes, which the
  // web interface's reader ignores: the record is complete either way.
  if (::ftruncate(file.fd.get(), static_cast<off_t>(bytes.size())) != 0) return;
}

}  // namespace

bool is_numeric_text(std::string_view text) {
  std::string_view rest = common::trim_space(text);
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
  return is_hex_form(rest) || is_decimal_form(rest);
}

std::string encode_progress(std::int64_t percent, std::string_view text) {
  serialized::Array record;
  if (is_numeric_text(text)) {
    record.insert_or_assign("POURC", to_clamped_integer(text));
    record.insert_or_assign("TEXT", std::to_string(percent));
  } else {
    record.insert_or_assign("POURC", percent);
    record.insert_or_assign("TEXT", std::string(text));
  }
  return serialize(record, /*escape_apostrophes=*/true);
}

void BuildProgressIn(const std::string& directory, std::int64_t percent, std::string_view text,
                     std::string_view file_name) {
  std::string record = encode_progress(percent, text);
  // Opened once, without following a link that a user placed on the way.
  SafeDirectory dir = open_directory_safely(directory);
  if (!dir.error.empty()) return;
  // Renamed into place, so that the web interface, which polls the file
  // during the whole upgrade, never reads a record cut short. On a full disk
  // (the download or tar may have filled it) a new file cannot be made, yet
  // the failure record must land: it then goes into the file in place.
  std::string error = common::replace_file_atomically_at(dir.fd.get(), std::string(file_name),
                                                         record, kProgressFileMode);
  if (!error.empty()) write_in_place(dir.fd.get(), file_name, record);
}

}  // namespace runlift
