#!/usr/bin/env bash
# Shows that the package is reproducible: the source tree (the files git
# knows, committed or not) is copied into another directory and the package
# is built there again, in its own build directory in the old build root, at
# a later time; the two packages must have the same bytes. On a difference it
# names the members and files that differ.
# Usage: scripts/reproducible.sh DEB_BUILD_DIR JOBS SOURCE_DATE_EPOCH [CMAKE_FLAG...]
#   DEB_BUILD_DIR holds the package `make deb` built from this tree with the
#   same CMake flags.
set -euo pipefail
cd "$(dirname "$0")/.."
first=$(ls "$1"/orvane-tools_*.deb)
jobs=$2
epoch=$3
shift 3

work=$(mktemp -d /tmp/orvane-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/elsewhere/source"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
  xargs -0 cp --parents --no-preserve=timestamps -t "$work/elsewhere/source"
echo "reproducible: building again in $work/elsewhere"
scripts/old-root.sh run "$work/elsewhere/source" "$work/elsewhere/build" /usr/bin/env SOURCE_DATE_EPOCH="$epoch" \
  /src/packaging/build-in-old-root.sh "$jobs" install_contents "$@" \
  > "$work/build.log" 2>&1 || { tail -n 30 "$work/build.log"; exit 1; }
second=$(ls "$work"/elsewhere/build/orvane-tools_*.deb)

if cmp -s "$first" "$second"; then
  echo "ok   reproducible: $(basename "$first") has the same bytes when built in another directory later ($(sha256sum < "$first" | cut -c1-16)...)"
  exit 0
fi
echo "FAIL reproducible: the two builds of $(basename "$first") differ"
a=$work/a b=$work/b
mkdir -p "$a" "$b"
(cd "$a" && ar x "$first") && (cd "$b" && ar x "$second")
for member in $(ls "$a"); do cmp -s "$a/$member" "$b/$member" || echo "  archive member $member differs"; done
dpkg-deb --raw-extract "$first" "$a/tree" && dpkg-deb --raw-extract "$second" "$b/tree"
diff -r "$a/tree" "$b/tree" | sed 's/^/  /' | head -n 20
diff <(dpkg-deb --contents "$first") <(dpkg-deb --contents "$second") | sed 's/^/  /' | head -n 20
exit 1
