#!/usr/bin/env bash
# The old build root is never removed under a user: `scripts/old-root.sh
# prune` removes the roots of other package lists that nobody holds, and keeps
# one that a build holds (its shared lock on ROOT.lock) until it lets go.
# The roots are stand-ins in a cache of their own (OLD_ROOT_CACHE); nothing is
# made.
# Usage: old_root_prune_test.sh OLD_ROOT_SCRIPT
# Exits 77 (skipped) when not run as root.
set -euo pipefail
script=$1
[[ $(id -u) -eq 0 ]] || { echo "skipped: the old root's script needs root"; exit 77; }
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
export OLD_ROOT_CACHE=$cache
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

for key in 0000000000000001 0000000000000002; do
  mkdir -p "$cache/bullseye-$key/usr"
  touch "$cache/bullseye-$key/.complete"
done
exec {held}>>"$cache/bullseye-0000000000000002.lock"
flock --shared "$held"  # a build using this root

"$script" prune 2>"$cache/prune.log" || fail "prune failed: $(cat "$cache/prune.log")"
[[ ! -e $cache/bullseye-0000000000000001 ]] || fail "a root nobody holds was kept"
[[ -f $cache/bullseye-0000000000000002/.complete ]] || fail "the root a build holds was removed"
grep -q "kept $cache/bullseye-0000000000000002 (another package list, in use)" "$cache/prune.log" ||
  fail "prune does not say it kept the root in use: $(cat "$cache/prune.log")"

exec {held}>&-  # the build ends
"$script" prune 2>"$cache/prune.log" || fail "prune failed: $(cat "$cache/prune.log")"
[[ ! -e $cache/bullseye-0000000000000002 ]] || fail "a root no longer held was kept"

[[ $failures -eq 0 ]] && echo "ok   prune removes only the roots nobody holds"
exit $((failures > 0))
