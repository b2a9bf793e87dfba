#!/usr/bin/env bash
# Fails when a program carries a statically linked copy of a library under
# the GPL or the LGPL (without an exception for linking): such a copy would
# oblige the vendor to ship the programs' object files for relinking. The
# libraries are known by the names of the functions they define, read from
# the programs' symbol tables, so the programs must not be stripped (`make
# deb` checks those of the package's build directory, which dh_strip leaves
# whole: it strips the copies it packs). A library only loaded at run time defines nothing in the program
# and passes. The GCC runtime and glibc's start-up code, linked into every
# program, carry exceptions that allow it and are not in the table.
# Usage: packaging/check-static-copyleft.sh PROGRAM...
set -euo pipefail
[[ $# -gt 0 ]] || { echo "usage: check-static-copyleft.sh PROGRAM..." >&2; exit 2; }

# "library licence prefix..." : a defined symbol starting with a prefix names the library.
libraries=(
  "nettle LGPL-3+/GPL-2+ nettle_ _nettle_"
  "GMP LGPL-3+/GPL-2+ __gmp __mpn_ __mpz_"
  "libgcrypt LGPL-2.1+ gcry_ _gcry_"
  "libgpg-error LGPL-2.1+ gpg_err_ gpgrt_ _gpgrt"
  "GnuTLS LGPL-2.1+ gnutls_ _gnutls_"
  "libidn2 LGPL-3+/GPL-2+ idn2_ _idn2_"
  "libtasn1 LGPL-2.1+ asn1_ _asn1_"
  "libsystemd LGPL-2.1+ sd_bus_ sd_journal_ sd_event_"
  "readline GPL-3+ readline rl_"
)

failures=0
for program in "$@"; do
  name=$(basename "$program")
  symbols=$(nm --defined-only "$program" 2>&1) || { echo "FAIL $name: cannot read its symbols: $symbols"; failures=$((failures + 1)); continue; }
  if ! grep -q ' [Tt] ' <<<"$symbols"; then
    echo "FAIL $name has no symbol table (stripped): nothing can be told"
    failures=$((failures + 1))
    continue
  fi
  names=$(awk 'NF >= 3 { print $3 }' <<<"$symbols")
  for entry in "${libraries[@]}"; do
    read -r library licence prefixes <<<"$entry"
    pattern=$(sed -E 's/ /|/g; s/^/^(/; s/$/)/' <<<"$prefixes")
    found=$(grep -E "$pattern" <<<"$names" | head -n 3 | tr '\n' ' ' || true)
    if [[ -n "$found" ]]; then
      echo "FAIL $name holds a statically linked $library ($licence): $found"
      failures=$((failures + 1))
    fi
  done
done
[[ $failures -eq 0 ]] && echo "ok   no (L)GPL library linked statically into $(for p in "$@"; do basename "$p"; done | tr '\n' ' ')"
exit $((failures > 0))
