// A small file system made in an image file and mounted through a loop
// device for one test, in a mount namespace of the test process's own: the
// mount goes away with the object, or with the process whatever ends it.
// Needs root, the mkfs program and a loop device; without them the test is
// skipped (`skip_reason`).
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/temp_dir.h"

namespace test_support {

class ScratchFileSystem {
 public:
  // Made by `mkfs` (a program) with `options` on an image of `megabytes`.
  ScratchFileSystem(const std::string& mkfs, const std::string& options, int megabytes);
  ~ScratchFileSystem();
  ScratchFileSystem(const ScratchFileSystem&) = delete;
  ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;

  // Empty when mounted; otherwise why not.
  const std::string& skip_reason() const { return skip_reason_; }
  // The mounted file system's root.
  const std::string& path() const { return mount_point_; }

 private:
  TempDir dir_;
  std::string mount_point_;
  std::string skip_reason_;
  bool mounted_ = false;
};

// XFS with reflink (blocks shared between files).
class ScratchXfs : public ScratchFileSystem {
 public:
  ScratchXfs() : ScratchFileSystem("mkfs.xfs", "-q -m reflink=1", 300) {}
};

// ext4 with 128-byte inodes, whose time stamps tick once a second.
class ScratchCoarseExt4 : public ScratchFileSystem {
 public:
  ScratchCoarseExt4() : ScratchFileSystem("mkfs.ext4", "-q -F -I 128", 64) {}
};

// How many bytes of the file at `path` lie in blocks it shares with another
// file (FIEMAP's shared extents).
std::uint64_t shared_bytes(const std::string& path);

}  // namespace test_support
