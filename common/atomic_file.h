// Whole-file replacement that a concurrent reader can never see half done:
// the new bytes go to an unnamed file in the target's directory, which is then
// renamed over the target. An existing target keeps its permission bits and
// owner; a new one gets `create_mode` less the process's umask. On any failure
// the old file stays as it was and no temporary file is left behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace common {

// Returns an empty text on success, otherwise what failed (operation, path,
// reason).
std::string replace_file_atomically(const std::string& path, std::string_view bytes,
                                    mode_t create_mode);

// One part of a new file's content: `bytes`, or, when `source` is an open
// descriptor, the `length` bytes of that file from `offset` on. The kernel
// moves such a range from file to file (copy_file_range, else sendfile)
// without passing it through the program; where the file systems refuse
// both, it is read and written in blocks. A source that ends before
// `offset + length` fails the replacement.
struct ContentPiece {
  std::string_view bytes;
  int source = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  static ContentPiece text(std::string_view bytes) { return {bytes, -1, 0, 0}; }
  // [begin, end) of the open file `source`.
  static ContentPiece range(int source, std::uint64_t begin, std::uint64_t end) {
    return {{}, source, begin, end - begin};
  }
};

// The same replacement, with the new content made of `pieces` in order.
std::string replace_file_atomically(const std::string& path, std::span<const ContentPiece> pieces,
                                    mode_t create_mode);

}  // namespace common
