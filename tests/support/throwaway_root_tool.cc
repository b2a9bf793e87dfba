// The throwaway root for shell scripts (the demo, the benchmarks): mounts it
// as ThrowawayRoot and the systemd container do (root_mounts.h), then runs a
// command in its mount namespace.
//
//   throwaway_root [--lower DIR] [--read-only DIR]... [--bind DIR[:INSIDE]]...
//                  LAYERS COMMAND [ARGUMENT]...
//
// LAYERS holds the overlay's directories, made when missing: upper (every
// file written inside lands there), work, and merged, where the root is
// mounted over DIR of --lower (the host's / by default), with the host's
// /proc, /dev and /sys bound in, each --read-only DIR shown read-only at its
// own path and each --bind DIR writable at INSIDE (its own path by default).
// COMMAND runs in the new mount namespace with the host's root as its own:
// `chroot LAYERS/merged ...` enters the throwaway root. The tool becomes
// COMMAND (its exit status is COMMAND's); the namespace and its mounts go
// when the last process in it ends. Needs root. Ends with status 125 when
// the root cannot be made, 126 or 127 when COMMAND cannot be run.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tests/support/root_mounts.h"

namespace {

constexpr int kRootFailed = 125;

int usage() {
  std::fprintf(stderr,
               "usage: throwaway_root [--lower DIR] [--read-only DIR]... [--bind DIR[:INSIDE]]..."
               " LAYERS COMMAND [ARGUMENT]...\n");
  return kRootFailed;
}

int failed(const std::string& what) {
  std::fprintf(stderr, "throwaway_root: %s\n", what.c_str());
  return kRootFailed;
}

// DIR or DIR:INSIDE, as {host path, path inside}.
std::pair<std::string, std::string> writable_bind(std::string_view argument) {
  size_t colon = argument.find(':');
  if (colon == std::string_view::npos) return {std::string(argument), std::string(argument)};
  return {std::string(argument.substr(0, colon)), std::string(argument.substr(colon + 1))};
}

// LAYERS/name, made when missing; the upper directory's mode becomes the
// mode of / inside.
bool make_layer(const std::string& path) {
  return (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) && ::chmod(path.c_str(), 0755) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  test_support::OverlayLayout layout;
  int at = 1;
  for (; at + 1 < argc; at += 2) {
    std::string_view option = argv[at];
    if (option == "--lower") {
      layout.lower = argv[at + 1];
    } else if (option == "--read-only") {
      layout.read_only_binds.emplace_back(argv[at + 1]);
    } else if (option == "--bind") {
      layout.writable_binds.push_back(writable_bind(argv[at + 1]));
    } else {
      break;
    }
  }
  if (argc - at < 2 || argv[at][0] == '-') return usage();
  std::string layers = argv[at];
  layout.upper = layers + "/upper";
  layout.work = layers + "/work";
  layout.merged = layers + "/merged";
  if (::mkdir(layers.c_str(), 0700) != 0 && errno != EEXIST) {
    return failed("mkdir " + layers + ": " + std::strerror(errno));
  }
  for (const std::string& layer : {layout.upper, layout.work, layout.merged}) {
    if (!make_layer(layer)) return failed("mkdir " + layer + ": " + std::strerror(errno));
  }
  if (std::string problem = test_support::mount_root(layout); !problem.empty()) {
    return failed(problem);
  }
  ::execvp(argv[at + 1], argv + at + 1);
  int error = errno;
  failed(std::string("execute ") + argv[at + 1] + ": " + std::strerror(error));
  return error == ENOENT ? 127 : 126;
}
