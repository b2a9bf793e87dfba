#!/bin/sh
# Runs inside the old build root (scripts/old-root.sh run), with the source
# tree at /src and the build directory at /build: configures a portable build
# (cmake/libraries.cmake) without the tests, builds TARGET and, for the target
# install_contents, packs build/orvane-tools_<version>_<arch>.deb, with
# Built-Using from the link maps, reproducibly (packaging/finish-deb.sh).
# SOURCE_DATE_EPOCH is the time written into the package; without it, the
# time of the changelog's latest entry.
# Usage: [SOURCE_DATE_EPOCH=SECONDS] build-in-old-root.sh JOBS TARGET [CMAKE_FLAG ...]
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
  if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog --file /src/packaging/changelog --show-field Timestamp)
  fi
  export SOURCE_DATE_EPOCH
  (cd /build && cpack -G DEB)
  /src/packaging/static-components.sh /build/loadscope.map /build/runlift.map > /build/static-components.txt
  /src/packaging/finish-deb.sh /build/*.deb /build/static-components.txt
fi
