#!/bin/sh
# Runs inside the old build root (scripts/old-root.sh run), with the source
# tree at /src and the build directory at /build: configures a portable build
# (cmake/libraries.cmake) without the tests, builds TARGET and, for the target
# install_contents, packs build/orvane-tools_<version>_<arch>.deb.
# Usage: build-in-old-root.sh JOBS TARGET [CMAKE_FLAG ...]
set -eu
jobs=$1
target=$2
shift 2

# A build directory configured elsewhere (another source path) starts afresh.
if [ -f /build/CMakeCache.txt ] && ! grep -qx 'CMAKE_HOME_DIRECTORY:INTERNAL=/src' /build/CMakeCache.txt; then
  rm -rf /build/CMakeCache.txt /build/CMakeFiles
fi
cmake -S /src -B /build "$@" -DBUILD_TESTING=OFF -DPORTABLE=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
cmake --build /build -j "$jobs" --target "$target"
if [ "$target" = install_contents ]; then
  rm -f /build/*.deb
  cd /build && cpack -G DEB
fi
