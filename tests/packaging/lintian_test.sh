#!/usr/bin/env bash
# Debian's own package checker finds nothing to warn about in anything `make
# deb` built: the .changes next to $ORVANE_DEB, and through it the package,
# the debug symbol package, the source package (.dsc, upstream tarball,
# debian.tar) and the .buildinfo, checked by `lintian -I -E --pedantic` of
# the host (Debian 12) and of the old build root (Debian 11, the release the
# package is built on; with $ORVANE_OLD_ROOT). No E: or W: tag may be reported
# (informational and pedantic ones are shown, not failed). The package's
# overrides (debian/orvane-tools.lintian-overrides, each with its reason) are
# shown as O: lines.
# Usage: lintian_test.sh SOURCE_DIR
# Exits 77 (skipped) without $ORVANE_DEB or without lintian.
set -euo pipefail
source_dir=$1
if [[ -z "${ORVANE_DEB:-}" || ! -f "$ORVANE_DEB" ]]; then
  echo "skipped: ORVANE_DEB names no package (make test sets it after make deb)"
  exit 77
fi
command -v lintian >/dev/null || { echo "skipped: lintian is not installed (make test installs it)"; exit 77; }
packages=$(dirname "$(realpath "$ORVANE_DEB")")
changes=$(ls "$packages"/orvane-tools_*.changes 2>/dev/null) ||
  { echo "FAIL no .changes beside $ORVANE_DEB"; exit 1; }
for listed in $(awk '/^Files:/ { on = 1; next } /^[^ ]/ { on = 0 } on { print $5 }' "$changes"); do
  [[ -f $packages/$listed ]] || { echo "FAIL $(basename "$changes") lists $listed, which is not beside it"; exit 1; }
done
grep -q '\.orig\.tar\.' "$changes" || { echo "FAIL $(basename "$changes") leaves the upstream tarball out"; exit 1; }

failures=0
check() {  # check NAME OUTPUT
  echo "$1:"
  echo "$2"
  if grep -qE '^[EW]: ' <<<"$2"; then
    echo "FAIL $1 reports $(grep -cE '^[EW]: ' <<<"$2") error or warning tags"
    failures=$((failures + 1))
  else
    echo "ok   $1: no E: or W: tag ($(grep -cE '^[IPX]: ' <<<"$2" || true) informational or pedantic, $(grep -cE '^O: ' <<<"$2" || true) overridden)"
  fi
}
options=(-I -E --pedantic --show-overrides --tag-display-limit 0)
# lintian says it should not run as root, on standard error; it still checks.
check "$(lintian --version) on $(basename "$changes")" \
  "$(lintian "${options[@]}" "$changes" 2>&1 | grep -v 'running with root privileges' || true)"
if [[ -n "${ORVANE_OLD_ROOT:-}" ]]; then
  check "Debian 11's lintian on $(basename "$changes")" \
    "$("$source_dir/scripts/old-root.sh" run "$source_dir" "$packages" /bin/sh -c \
        'lintian --version && cd /build && exec lintian "$@" "$0"' "$(basename "$changes")" "${options[@]}" 2>&1 |
       grep -v 'running with root privileges' || true)"
else
  echo "not checked with Debian 11's lintian: ORVANE_OLD_ROOT is not set"
fi
exit $((failures > 0))
