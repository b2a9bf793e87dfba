// What the fuzz targets share: a check that ends the run the way a crash
// does, so that libFuzzer keeps the input, and small helpers on the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <utf8proc.h>

namespace fuzz {

// Aborts with `what` on standard error when `holds` is false.
inline void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The pieces of `text` between NUL bytes, empty pieces included.
inline std::vector<std::string_view> split_at_nul(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    std::size_t nul = text.find('\0');
    pieces.push_back(text.substr(0, nul));
    if (nul == std::string_view::npos) return pieces;
    text.remove_prefix(nul + 1);
  }
}

// Judged by utf8proc rather than the project's own decoder, so that the two
// are checked against each other.
inline bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t position = 0;
  while (position < text.size()) {
    utf8proc_int32_t code_point;
    utf8proc_ssize_t length = utf8proc_iterate(bytes + position,
                                               static_cast<utf8proc_ssize_t>(text.size() - position), &code_point);
    if (length <= 0) return false;
    position += static_cast<std::size_t>(length);
  }
  return true;
}

}  // namespace fuzz
