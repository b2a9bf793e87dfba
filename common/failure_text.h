// The one form of a failed operation's message: "operation path: reason",
// as in "open /etc/orvanesuite/cpu.array: Permission denied".
#pragma once

#include <string>
#include <string_view>

namespace common {

// "`operation` `path`: `reason`", the three joined as they are: nothing is
// quoted, and an empty part still takes its space or colon.
std::string failure_text(std::string_view operation, std::string_view path,
                         std::string_view reason);

// The same with the system's text of the error number `error` (strerror's
// "No such file or directory") as the reason.
std::string failure_text(std::string_view operation, std::string_view path, int error);

// "`operation`: " and the system's text of `error`, for an operation on no
// path ("pipe: Too many open files").
std::string failure_text(std::string_view operation, int error);

// The system's text of the error number `error`.
std::string error_text(int error);

}  // namespace common
