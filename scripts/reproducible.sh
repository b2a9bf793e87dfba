#!/usr/bin/env bash
# Shows that the packages are reproducible from their source package: the
# .dsc that `make deb` made is unpacked (dpkg-source -x) and built a second
# time by another builder, as a buildd would, and both the package and its
# debug symbol package must have the same bytes as the ones `make deb` built.
# The second builder differs from the first in every way at once, so that one
# extra build covers them all:
#   - the source is unpacked under umask 002, so that its files and
#     directories are group-writable;
#   - it sits in another directory, and the build runs under umask 002;
#   - in another time zone (UTC+14, mostly another date) and locale, later.
# On a difference it names the members and files that differ.
# Usage: scripts/reproducible.sh DEB_BUILD_DIR JOBS
#   DEB_BUILD_DIR holds the packages and the source package `make deb` built
#   (in DEB_BUILD_DIR/package).
set -euo pipefail
cd "$(dirname "$0")/.."
first=$(ls "$1"/package/orvane-tools_*.deb)
first_dbgsym=$(ls "$1"/package/orvane-tools-dbgsym_*.deb)
dsc=$(realpath "$(ls "$1"/package/orvane-tools_*.dsc)")
jobs=$2

work=$(mktemp -d /tmp/orvane-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT
build_dir=$work/another/path/build
mkdir -p "$build_dir/package"
umask 002
(cd "$build_dir/package" && dpkg-source --no-check -x "$dsc" >/dev/null)
echo "reproducible: building again from $(basename "$dsc") in $build_dir/package (umask 002, TZ=Etc/GMT-14, LC_ALL=C)"
start=$SECONDS
scripts/old-root.sh run . "$build_dir" /usr/bin/env TZ=Etc/GMT-14 LC_ALL=C \
  /src/packaging/build-in-old-root.sh "$jobs" package \
  > "$work/build.log" 2>&1 || { tail -n 30 "$work/build.log"; exit 1; }
echo "reproducible: built in $((SECONDS - start)) s"

failed=0
compare() {  # compare FIRST SECOND
  local first=$1 second=$2
  if cmp -s "$first" "$second"; then
    echo "ok   reproducible: $(basename "$first") has the same bytes ($(sha256sum < "$first" | cut -c1-16)...)"
    return
  fi
  failed=1
  echo "FAIL reproducible: the two builds of $(basename "$first") differ"
  local a b
  a=$work/a/$(basename "$first") b=$work/b/$(basename "$first")
  mkdir -p "$a" "$b"
  (cd "$a" && ar x "$first") && (cd "$b" && ar x "$second")
  for member in "$a"/*; do
    member=$(basename "$member")
    cmp -s "$a/$member" "$b/$member" || echo "  archive member $member differs"
  done
  dpkg-deb --raw-extract "$first" "$a/tree" && dpkg-deb --raw-extract "$second" "$b/tree"
  diff -r "$a/tree" "$b/tree" | sed 's/^/  /' | head -n 20
  diff <(dpkg-deb --contents "$first") <(dpkg-deb --contents "$second") | sed 's/^/  /' | head -n 20
}
compare "$(realpath "$first")" "$(ls "$build_dir"/package/orvane-tools_*.deb)"
compare "$(realpath "$first_dbgsym")" "$(ls "$build_dir"/package/orvane-tools-dbgsym_*.deb)"
exit "$failed"
