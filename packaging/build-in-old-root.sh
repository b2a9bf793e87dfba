#!/bin/sh
# Runs inside the old build root (scripts/old-root.sh run), with the source
# tree at /src (read-only) and the build directory at /build.
#
# TARGET "package": the Debian way. The tree is copied into
# /build/package/orvane-tools-VERSION/ (without .git and build directories),
# the upstream tarball orvane-tools_VERSION.orig.tar.gz is made from it
# (without debian/), and dpkg-buildpackage builds the source package and the
# binary packages from there (debian/rules), unsigned. The packages, the
# source package and the .buildinfo and .changes files end up in
# /build/package/. The time written into everything is the changelog's
# latest entry's (SOURCE_DATE_EPOCH, as dpkg-buildpackage sets it), and the
# tarball's members have fixed owners and modes, so that every build of one
# tree gives the same bytes.
#
# Any other TARGET: a plain portable build of that CMake target in /build
# (the benchmarks use `all`), without the tests.
#
# Usage: build-in-old-root.sh JOBS TARGET [CMAKE_FLAG ...]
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

version=$(dpkg-parsechangelog --file /src/debian/changelog --show-field Version)
upstream=${version%-*}
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog --file /src/debian/changelog --show-field Timestamp)
export SOURCE_DATE_EPOCH
out=/build/package
tree=$out/orvane-tools-$upstream

rm -rf "$out"
mkdir -p "$tree"
(cd /src && tar --exclude=./.git --exclude='./build' --exclude='./build-*' -cf - .) | tar -C "$tree" -xf -
(cd "$out" && tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
  --mode='u+rw,go-w,go+rX' --exclude="orvane-tools-$upstream/debian" -cf - "orvane-tools-$upstream" |
  gzip -9 -n > "orvane-tools_$upstream.orig.tar.gz")

cd "$tree"
# The root holds what build-essential stands for (g++, make, dpkg-dev) but
# not that package itself: the Build-Depends of debian/control are checked
# here without it (-I), and dpkg-buildpackage checks no more (-d).
dpkg-checkbuilddeps -I
DEB_BUILD_OPTIONS="parallel=$jobs" ORVANE_CMAKE_FLAGS="$*" dpkg-buildpackage -us -uc -d
