// A small XFS file system with reflink (blocks shared between files), made
// in an image file and mounted through a loop device for one test, in a
// mount namespace of the test process's own: the mount goes away with the
// object, or with the process whatever ends it. Needs root, mkfs.xfs and a
// loop device; without them the test is skipped (`skip_reason`).
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/temp_dir.h"

namespace test_support {

class ScratchXfs {
 public:
  ScratchXfs();
  ~ScratchXfs();
  ScratchXfs(const ScratchXfs&) = delete;
  ScratchXfs& operator=(const ScratchXfs&) = delete;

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

// How many bytes of the file at `path` lie in blocks it shares with another
// file (FIEMAP's shared extents).
std::uint64_t shared_bytes(const std::string& path);

}  // namespace test_support
