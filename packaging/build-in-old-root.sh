#!/bin/sh
# Runs inside the old build root (scripts/old-root.sh run), with the source
# tree at /src (read-only) and the build directory at /build.
#
# TARGET "package": the Debian way, from the source that
# packaging/make-source.sh prepared on the host in /build/package/ (the
# upstream tarball and the unpacked tree with debian/, from git): the source
# package, with the upstream tarball in the .changes (-sa), and the binary
# packages, unsigned. The packages, the source package and the .buildinfo and
# .changes files end up in /build/package/. The time written into everything
# is the changelog's latest entry's (SOURCE_DATE_EPOCH, as dpkg-buildpackage
# sets it), so that every build of one source gives the same bytes.
#
# Any other TARGET: a plain portable build of that CMake target in /build
# (the benchmarks use `all`), without the tests.
#
# Usage: build-in-old-root.sh JOBS TARGET [CMAKE_FLAG ...] (flags for other targets only)
set -eu
jobs=$1
target=$2
shift 2

if [ "$target" != package ]; then
  # A build directory configured elsewhere (another source path) starts afresh.
  if [ -f /build/CMakeCache.txt ] && ! grep -qx 'CMAKE_HOME_DIRECTORY:INTERNAL=/src' /build/CMakeCache.txt; then
    rm -rf /build/CMakeCache.txt /build/CMakeFiles
  fi
  cmake -S /src -B /build "$@" -DBUILD_TESTING=OFF -DPORTABLE=ON \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
  exec cmake --build /build -j "$jobs" --target "$target"
fi

set -- /build/package/orvane-tools-*/debian/changelog
[ $# -eq 1 ] && [ -f "$1" ] || { echo "build-in-old-root: /build/package holds no single source tree (packaging/make-source.sh)" >&2; exit 1; }
cd "${1%/debian/changelog}"
# The root holds what build-essential stands for (g++, make, dpkg-dev) but
# not that package itself: the Build-Depends of debian/control are checked
# here without it (-I), and dpkg-buildpackage checks no more (-d).
dpkg-checkbuilddeps -I
DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -d -sa
