#!/bin/sh
# Finishes the package CPack made, inside the old build root: adds Built-Using
# (the source packages linked statically, from packaging/static-components.sh)
# and packs it again so that every build of one commit gives the same bytes:
# every file's time is SOURCE_DATE_EPOCH, owners are root, and dpkg-deb
# writes the members in sorted order with that time in the archive headers.
# Usage: SOURCE_DATE_EPOCH=SECONDS finish-deb.sh PACKAGE.deb COMPONENTS
set -eu
deb=$1
components=$2
epoch=${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH is not set}
[ -s "$components" ] || { echo "finish-deb: $components lists no component" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb --raw-extract "$deb" "$work/root"

# "source (= version)" per source package, in name order.
built_using=$(awk '{ print $1 " (= " $2 ")" }' "$components" | sort -u | sed ':a; N; $!ba; s/\n/, /g')
awk -v built_using="$built_using" '{ print } /^Depends:/ { print "Built-Using: " built_using }' \
  "$work/root/DEBIAN/control" > "$work/control"
grep -q '^Built-Using:' "$work/control" || { echo "finish-deb: the control file has no Depends" >&2; exit 1; }
cat "$work/control" > "$work/root/DEBIAN/control"

find "$work/root" -exec touch --no-dereference --date="@$epoch" {} +
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$work/root" "$deb" >/dev/null
