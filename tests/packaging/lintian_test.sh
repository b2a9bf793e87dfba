#!/usr/bin/env bash
# Debian's own package checker finds nothing to warn about in the package
# `make deb` built ($ORVANE_DEB): `lintian -I -E --pedantic` reports no E: or
# W: tag (informational and pedantic ones are shown, not failed). The
# package's overrides (debian/orvane-tools.lintian-overrides, each with its
# reason) are shown as O: lines.
# Exits 77 (skipped) without $ORVANE_DEB or without lintian.
set -euo pipefail
if [[ -z "${ORVANE_DEB:-}" || ! -f "$ORVANE_DEB" ]]; then
  echo "skipped: ORVANE_DEB names no package (make test sets it after make deb)"
  exit 77
fi
command -v lintian >/dev/null || { echo "skipped: lintian is not installed (make test installs it)"; exit 77; }

# lintian says it should not run as root, on standard error; it still checks.
output=$(lintian -I -E --pedantic --show-overrides --tag-display-limit 0 "$ORVANE_DEB" 2>&1 | grep -v 'running with root privileges' || true)
echo "$(lintian --version): $(basename "$ORVANE_DEB")"
echo "$output"
if grep -qE '^[EW]: ' <<<"$output"; then
  echo "FAIL lintian reports $(grep -cE '^[EW]: ' <<<"$output") error or warning tags"
  exit 1
fi
echo "ok   no E: or W: tag ($(grep -cE '^[IPX]: ' <<<"$output" || true) informational or pedantic, $(grep -cE '^O: ' <<<"$output" || true) overridden)"
