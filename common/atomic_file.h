// Whole-file replacement that a concurrent reader can never see half done,
// in a directory that other users may own and write:
//
// - The new bytes go to an unnamed file in the target's directory, which is
//   then named (".<name>.tmp.<pid>.<n>") and renamed over the target. The
//   writer holds an exclusive flock on that file until it is renamed, and
//   a replacement first removes the temporary files of earlier
//   replacements of the same name that no writer holds locked: what a
//   writer killed between naming and renaming left behind (a process looks
//   once a minute at most: common/temporary_copies.h). Nothing else is
//   removed (only names of that form, only regular files standing there).
// - The new file's data reaches the disk (fsync) before the rename, and the
//   directory (fsync) after it, so that after a power loss the name holds
//   the old bytes or the new ones, whole.
// - An existing target keeps its owner and its permission bits, taken from
//   the file itself as it stands (never through a symbolic link, never from
//   anything but a regular file: see common/regular_file.h), and never its
//   set-uid, set-gid or sticky bit. A link, a FIFO or any other kind of file
//   at the name counts as no file and is replaced by a new one, which gets
//   `create_mode` less the process's umask and the writer as its owner.
//
// On any failure the old file stays as it was and no temporary file is left
// behind. A failure to sync the directory after the rename is not reported:
// the new file is in place by then.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace common {

// What a new file takes over from the one it replaces.
struct KeptAttributes {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t permissions = 0;  // within 0777: never a set-id or sticky bit
};

// The attributes of an open file, from its fstat `status`.
KeptAttributes kept_attributes(const struct stat& status);

// The attributes of `name` in the directory open on `dir_fd`, when a regular
// file stands there; nothing when it is missing, of another kind or cannot be
// opened.
std::optional<KeptAttributes> attributes_in_place(int dir_fd, const std::string& name);

// One part of a new file's content: `bytes`, or, when `source` is an open
// descriptor, the `length` bytes of that file from `offset` on. Where the
// file system shares blocks between files (FICLONERANGE: XFS with reflink,
// btrfs), the whole blocks of such a range that land at the same place
// within a block as in their source are shared, not written. The rest is
// moved by the kernel from file to file (copy_file_range, else sendfile)
// without passing through the program; where the file systems refuse both,
// it is read and written in blocks. A source that ends before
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

// Replaces `name` (one entry, no slash) in the directory open on `dir_fd`
// with `pieces` in order. `kept` are the attributes the caller took from the
// file it read (kept_attributes of its fstat); nothing makes a new file.
// Returns an empty text on success, otherwise what failed (operation, name,
// reason). On success `written`, when given, receives the status of the new
// file (fstat on its descriptor after the rename), unless its size or
// modification time changed since it was written (someone wrote it in the
// moment it had a name) or fstat failed.
std::string replace_file_atomically_at(int dir_fd, const std::string& name,
                                       std::span<const ContentPiece> pieces, mode_t create_mode,
                                       const std::optional<KeptAttributes>& kept,
                                       std::optional<struct stat>* written = nullptr);

// Takes the next part of a new file's content; false when writing it failed
// (errno says why), and the producer must stop.
using ContentOutput = std::function<bool(std::string_view bytes)>;
// Produces a new file's content through `output`, part after part, without
// holding it whole; false when `output` refused a part.
using ContentProducer = std::function<bool(const ContentOutput& output)>;

// The same with the content that `produce` gives. Whatever `produce` throws
// leaves the old file as it was and no temporary file behind, and is thrown
// on to the caller.
std::string replace_file_atomically_at(int dir_fd, const std::string& name,
                                       const ContentProducer& produce, mode_t create_mode,
                                       const std::optional<KeptAttributes>& kept);

// The same with `bytes` as the content, keeping the attributes of the file
// standing at `name` now (attributes_in_place).
std::string replace_file_atomically_at(int dir_fd, const std::string& name, std::string_view bytes,
                                       mode_t create_mode);

}  // namespace common
