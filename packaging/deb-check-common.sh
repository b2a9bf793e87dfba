# Sourced by the package checks: the failure counter with `fail`, and the
# package named by the first argument unpacked under $work/root (removed on
# exit). The check ends with `exit $((failures > 0))`.
deb=$1

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb --extract "$deb" "$work/root"
