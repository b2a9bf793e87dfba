#!/usr/bin/env bash
# The programs of a package are built with Debian's full hardening, as
# hardening-check (devscripts) reports it, read from their ELF headers and
# dynamic symbols (so stripped programs serve): a position-independent
# executable, read-only relocations (RELRO) resolved at load time (BIND_NOW),
# the stack protector (__stack_chk_fail called), and fortified glibc calls
# (the *_chk functions of _FORTIFY_SOURCE). Fails, naming each missing one.
# Usage: packaging/check-hardening.sh PACKAGE.deb
set -euo pipefail
# shellcheck source=packaging/deb-check-common.sh
source "$(dirname "$0")/deb-check-common.sh"

for program in "$work"/root/usr/sbin/*; do
  name=$(basename "$program")
  before=$failures
  header=$(readelf --file-header "$program")
  segments=$(readelf --program-headers --wide "$program")
  dynamic=$(readelf --dynamic "$program")
  imports=$(readelf --dyn-syms --wide "$program" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
  fortified=$(grep -E '^__[a-z0-9_]+_chk$' <<<"$imports" | grep -vx __stack_chk_fail | sort -u || true)

  grep -qE 'Type:[[:space:]]+DYN' <<<"$header" && grep -qE '\(FLAGS_1\).*PIE' <<<"$dynamic" ||
    fail "$name is not a position-independent executable"
  grep -q GNU_RELRO <<<"$segments" || fail "$name has no RELRO segment"
  grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "$name is not linked with BIND_NOW"
  grep -qx __stack_chk_fail <<<"$imports" || fail "$name has no stack protector (no __stack_chk_fail)"
  [[ -n "$fortified" ]] || fail "$name calls no fortified glibc function (no _FORTIFY_SOURCE)"
  [[ $failures -eq $before ]] && echo "     $name: PIE, RELRO, BIND_NOW, stack protector, fortified: $(tr '\n' ' ' <<<"$fortified")"
done

[[ $failures -eq 0 ]] && echo "ok   $(basename "$deb"): full hardening"
exit $((failures > 0))
