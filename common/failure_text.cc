/*
 * Builds the messages of failure_text.h by joining the given parts unchanged; the forms that take
 * an error number get their reason from strerror.
 */
#include "common/failure_text.h"

#include <cstring>

namespace common {

std::string failure_text(std::string_view operation, std::string_view path,
                         std::string_view reason) {
  std::string text;
  // Three more bytes for the " " and ": " separators, so the appends never grow the buffer.
  text.reserve(operation.size() + path.size() + reason.size() + 3);
  text.append(operation).append(" ").append(path).append(": ").append(reason);
  return text;
}

std::string failure_text(std::string_view operation, std::string_view path, int error) {
  return failure_text(operation, path, error_text(error));
}

std::string failure_text(std::string_view operation, int error) {
  return std::string(operation) + ": " + error_text(error);
}

std::string error_text(int error) { return std::strerror(error); }

}  // namespace common
