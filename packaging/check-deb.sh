#!/usr/bin/env bash
# The one command to check a built package. Shows its control data and
# contents, and fails when something the package must hold is missing (the
# files, the conffile, the maintainer scripts, and Depends computed from the
# linked libraries), when a file or directory has another owner or mode than
# root's 0644, 0755 (a builder's umask showing through), when the debug
# symbol package does not hold the programs' debug data under their build
# IDs, when it breaks the promise to run on Debian 10 and
# later (packaging/check-portability.sh), when a program lacks a part of
# Debian's hardening (packaging/check-hardening.sh), and when the copyright
# file misses a library linked statically (packaging/check-copyright.sh).
# Usage: packaging/check-deb.sh PACKAGE.deb DBGSYM.deb
set -euo pipefail
deb=$1
dbgsym=$2

info=$(dpkg-deb --info "$deb")
contents=$(dpkg-deb --contents "$deb")
echo "$info"
echo "$contents"

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

for path in ./usr/sbin/loadscope ./usr/sbin/runlift \
            ./usr/share/man/man8/loadscope.8.gz ./usr/share/man/man8/runlift.8.gz \
            ./lib/systemd/system/loadscope.service ./lib/systemd/system/loadscope-log.timer \
            ./etc/logrotate.d/loadscope ./etc/orvane-tools/runlift.conf \
            ./usr/share/doc/orvane-tools/copyright ./usr/share/doc/orvane-tools/changelog.Debian.gz \
            ./usr/share/lintian/overrides/orvane-tools; do
  grep -qE " $path\$" <<<"$contents" || fail "$path is not in the package"
done
grep -vE '/$' <<<"$contents" | grep -qvE ' \./(usr/sbin/(loadscope|runlift)|usr/share/man/man8/(loadscope|runlift)\.8\.gz|lib/systemd/system/loadscope(\.service|-log\.timer)|etc/logrotate\.d/loadscope|etc/orvane-tools/runlift\.conf|usr/share/doc/orvane-tools/(copyright|changelog\.Debian\.gz)|usr/share/lintian/overrides/orvane-tools)$' &&
  fail "the package holds files it should not"
modes_of() {  # the entries of a package's contents with another owner or mode than root's 0644/0755
  grep -vE '^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x|lrwxrwxrwx) root/root ' <<<"$1" || true
}
bad_modes=$(modes_of "$contents")
[[ -z "$bad_modes" ]] || fail "entries with another owner or mode than root's 0644 or 0755: $bad_modes"

# Every library the programs load must come from a package named in Depends.
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
depends_names=$(awk -F '[,|]' '{ for (i = 1; i <= NF; i++) { split($i, word, " "); print word[1] } }' <<<"$depends")
unpacked=$(mktemp -d)
control=$(mktemp -d)
trap 'rm -rf "$unpacked" "$control"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
multiarch=$(dpkg-architecture --query DEB_HOST_MULTIARCH)
for program in "$unpacked"/usr/sbin/*; do
  for soname in $(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }'); do
    package=$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | head -n 1 | cut -d: -f1)
    if [[ -z "$package" ]]; then
      fail "no installed package holds $soname, needed by $(basename "$program")"
    elif ! grep -qxF "$package" <<<"$depends_names"; then
      fail "Depends lacks $package, which holds $soname for $(basename "$program")"
    fi
  done
done
[[ "$(dpkg-deb --field "$deb" Section)" == admin ]] || fail "Section is not admin"

dpkg-deb --control "$deb" "$control"
for conffile in /etc/logrotate.d/loadscope /etc/orvane-tools/runlift.conf; do
  grep -qx "$conffile" "$control/conffiles" || fail "$conffile is not a conffile"
done
for script in postinst prerm postrm; do
  [[ -x "$control/$script" ]] || fail "no executable $script"
done

# The debug symbol package: the same version, the programs' debug data under
# their build IDs, as gdb and debuginfod look them up.
echo "Debug symbols ($(basename "$dbgsym")):"
dbgsym_contents=$(dpkg-deb --contents "$dbgsym")
echo "$dbgsym_contents"
[[ "$(dpkg-deb --field "$dbgsym" Package)" == orvane-tools-dbgsym ]] || fail "$dbgsym is not orvane-tools-dbgsym"
[[ "$(dpkg-deb --field "$dbgsym" Version)" == "$(dpkg-deb --field "$deb" Version)" ]] ||
  fail "the debug symbol package's version is not the package's"
bad_modes=$(modes_of "$dbgsym_contents")
[[ -z "$bad_modes" ]] || fail "debug symbols: entries with another owner or mode than root's 0644 or 0755: $bad_modes"
build_ids=$(dpkg-deb --field "$dbgsym" Build-Ids)
for program in "$unpacked"/usr/sbin/*; do
  id=$(readelf --notes "$program" | awk '/Build ID:/ { print $3 }')
  if [[ -z "$id" ]]; then
    fail "$(basename "$program") has no build ID"
    continue
  fi
  grep -qw "$id" <<<"$build_ids" || fail "Build-Ids of the debug symbol package lack $(basename "$program")'s $id"
  grep -qE " \./usr/lib/debug/\.build-id/${id:0:2}/${id:2}\.debug\$" <<<"$dbgsym_contents" ||
    fail "no debug data for $(basename "$program") (build ID $id) in the debug symbol package"
  [[ -z "$(readelf --sections "$program" | grep -E '\.debug_|\.symtab')" ]] || fail "$(basename "$program") is not stripped"
done

echo "Portability (packaging/check-portability.sh):"
"$(dirname "$0")/check-portability.sh" "$deb" || failures=$((failures + 1))
echo "Hardening (packaging/check-hardening.sh):"
"$(dirname "$0")/check-hardening.sh" "$deb" || failures=$((failures + 1))
echo "Copyright (packaging/check-copyright.sh):"
"$(dirname "$0")/check-copyright.sh" "$deb" || failures=$((failures + 1))

[[ $failures -eq 0 ]] && echo "ok   $(basename "$deb") and $(basename "$dbgsym")"
exit $((failures > 0))
