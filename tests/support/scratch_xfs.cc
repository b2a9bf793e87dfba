/*
 * Builds a small file system in an image file, loop-mounts it inside a private mount namespace,
 * and measures how many bytes of a file lie in shared extents. The constructor checks each
 * prerequisite in turn and stores the first missing one as the skip reason. Only full success sets
 * mounted_, and the destructor unmounts only in that case. shared_bytes asks FIEMAP for the extent
 * map in batches of 512 extents, resuming each batch after the last extent it saw.
 */
#include "tests/support/scratch_xfs.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/unique_fd.h"

namespace test_support {
namespace {

bool run(const std::string& command) {
  // Output is thrown away; success means the shell command exited with status 0.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Moves the process into a mount namespace of its own, once.
bool private_mounts() {
  // Being a static local, the unshare and the recursive private remount run once per process, and
  // every later call returns the first result. Making / private keeps the loop mounts made here
  // from propagating out of the new namespace.
  static const bool done = ::unshare(CLONE_NEWNS) == 0 &&
                           ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return done;
}

}  // namespace

ScratchFileSystem::ScratchFileSystem(const std::string& mkfs, const std::string& options,
                                     int megabytes)
    : mount_point_(dir_ / "mnt") {
  const std::string image = dir_ / "image";
  // The checks run in order, and only the first failure is recorded; once one fails, no later step
  // is tried, so no image or mount is left half made.
  if (::geteuid() != 0) {
    skip_reason_ = "not root";
  } else if (!run("command -v " + mkfs)) {
    skip_reason_ = "no " + mkfs;
  } else if (!private_mounts()) {
    skip_reason_ = "no mount namespace of its own";
  } else if (!run("truncate -s " + std::to_string(megabytes) + "M '" + image + "' && " + mkfs +
                  " " + options + " '" + image + "'")) {
    skip_reason_ = mkfs + " " + options + " failed";
  } else if (!run("mkdir '" + mount_point_ + "' && mount -o loop '" + image + "' '" + mount_point_ +
                  "'")) {
    skip_reason_ = "no loop device to mount the image";
  } else {
    mounted_ = true;
  }
}

ScratchFileSystem::~ScratchFileSystem() {
  // MNT_DETACH detaches the mount even while files on it are still open.
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
}

std::uint64_t shared_bytes(const std::string& path) {
  common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return 0;
  constexpr std::size_t kExtents = 512;
  // The buffer holds the fiemap header followed by room for kExtents extent records.
  std::vector<char> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  std::uint64_t shared = 0;
  std::uint64_t start = 0;
  for (;;) {
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    *map = {};
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    // A failed ioctl or an empty batch ends the walk with the bytes counted so far, so a file with
    // no extents gives 0.
    if (::ioctl(fd.get(), FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) return shared;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& extent = map->fm_extents[i];
      if (extent.fe_flags & FIEMAP_EXTENT_SHARED) shared += extent.fe_length;
      // The next batch starts just past the end of the last extent in this one.
      start = extent.fe_logical + extent.fe_length;
      last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
    }
    // With no extent flagged last, the batch was full, and the loop queries again from the new
    // start.
    if (last) return shared;
  }
}

}  // namespace test_support
