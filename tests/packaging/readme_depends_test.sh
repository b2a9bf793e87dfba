#!/usr/bin/env bash
# README states the package's Depends in one line ("Depends: `...`"): it must
# be the built package's ($ORVANE_DEB), entry for entry (in any order).
# Usage: readme_depends_test.sh README
# Exits 77 (skipped) without $ORVANE_DEB.
set -euo pipefail
readme=$1
if [[ -z "${ORVANE_DEB:-}" || ! -f "$ORVANE_DEB" ]]; then
  echo "skipped: ORVANE_DEB names no package (make test sets it after make deb)"
  exit 77
fi
stated=$(sed -n 's/^Depends: `\(.*\)`$/\1/p' "$readme")
[[ $(wc -l <<<"$stated") -eq 1 && -n $stated ]] ||
  { echo "FAIL $readme states Depends not in exactly one line \"Depends: \`...\`\""; exit 1; }
built=$(dpkg-deb --field "$ORVANE_DEB" Depends)
entries() { tr ',' '\n' <<<"$1" | sed -E 's/^ +| +$//g' | sort; }
if [[ $(entries "$stated") != "$(entries "$built")" ]]; then
  echo "FAIL README states Depends: $stated"
  echo "     the package has   Depends: $built"
  exit 1
fi
echo "ok   README's Depends is the package's: $built"
