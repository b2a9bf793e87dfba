// The file systems of a throwaway root: an overlay whose lower layer is the
// host's / (or another system's root directory) and whose upper layer
// receives every file written inside, mounted at a "merged" directory in a
// private mount namespace, with the kernel's file systems and devices, and
// host directories shown at paths inside. Nothing mounted here is visible
// outside the namespace, which lives as long as a descriptor refers to it or
// a process runs in it.
//
// One implementation for every user: the end-to-end and fault tests
// (ThrowawayRoot), the systemd container (a booted manager as PID 1 of its
// own PID namespace) and the shell scripts of the demo and the benchmarks
// (the throwaway_root program).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace test_support {

// What the root shows of the kernel's file systems and devices.
enum class SystemMounts {
  // The host's /proc, /dev and /sys, bound in as they are.
  kHost,
  // A container's own, for a process that is the first of a new PID
  // namespace: a fresh /proc (its kernel settings read-only), a read-only
  // /sys with a cgroup2 hierarchy rooted at the caller's group, a /dev of
  // harmless host devices with its own pseudo-terminals and shared memory,
  // and empty /run and /tmp.
  kContainer,
};

struct OverlayLayout {
  std::string upper;   // receives every file written inside
  std::string work;    // overlayfs's scratch directory, on the same file system as `upper`
  std::string merged;  // the mount point, later the root directory of the programs
  std::vector<std::string> read_only_binds;  // host directories shown read-only at the same path
  std::string lower = "/";  // the overlay's lower layer: the system the programs see
  // Above `lower`: an empty directory where a small file system holds the
  // mount point of `programs`, which then needs no directory in `upper`.
  // None when empty.
  std::string mount_points{};
  // A host directory shown read-only at `programs_inside` (a mount point
  // that `mount_points` holds); nothing when empty.
  std::string programs{};
  std::string programs_inside{};
  SystemMounts system = SystemMounts::kHost;
  // Host directories shown writable: {host path, path inside}, after the
  // read-only ones.
  std::vector<std::pair<std::string, std::string>> writable_binds{};
};

// Moves the calling process into a new mount namespace, private (no mount
// propagates back to the host), and mounts `layout` in it. Returns an empty
// text, or which step failed and why. Needs CAP_SYS_ADMIN. The caller's root
// stays the host's: chroot (or a move of `merged` to /) enters the root.
std::string mount_root(const OverlayLayout& layout);

}  // namespace test_support
