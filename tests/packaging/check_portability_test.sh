#!/usr/bin/env bash
# packaging/check-portability.sh passes the built package and fails each
# breach of the promise to run on Debian 10 and later: the package is
# unpacked, changed in one way, packed again and checked, case by case.
# Usage: check_portability_test.sh CHECK_SCRIPT DEV_PROGRAM
#   DEV_PROGRAM: a program of the development build (the host's glibc and
#   shared libstdc++), which must fail the check.
# The package is the one named by $ORVANE_DEB; exits 77 (skipped) without it.
set -euo pipefail
check=$(realpath "$1")
dev_program=$(realpath "$2")

# shellcheck source=tests/packaging/check_cases.sh
source "$(dirname "$0")/check_cases.sh"

unit=lib/systemd/system/loadscope.service
# Each case: a name, a change made to the unpacked package (run in its
# directory), and a text that the check's output must hold ("" for a pass).
cases=(
  "unchanged" ":" ""
  "unit uses a directive newer than 241" \
    "sed -i '/^\[Service\]/a PrivateIPC=yes' $unit" "FAIL loadscope.service: PrivateIPC= came with systemd 248"
  "unit names the newer directive as one 241 ignores" \
    "sed -i '/^\[Service\]/a # PrivateIPC= (systemd 248): systemd 241 ignores it with a warning.\nPrivateIPC=yes' $unit" ""
  "unit uses a directive 241 knows" \
    "sed -i '/^\[Service\]/a ProtectSystem=strict\nPrivateMounts=yes\nSystemCallFilter=@system-service' $unit" ""
  "unit uses a system call group newer than 241" \
    "sed -i '/^\[Service\]/a # SystemCallFilter= 241\nSystemCallFilter=@system-service @known' $unit" "group @known is not known to systemd 241"
  "unit uses a value newer than 241" \
    "sed -i '/^\[Service\]/a RestrictAddressFamilies=none' $unit" "RestrictAddressFamilies=none came with systemd 249"
  "unit runs a command with a prefix newer than 241" \
    "sed -i '/^\[Service\]/a ExecStartPre=:/bin/true' $unit" "ExecStartPre= prefix \":\" is not known to systemd 241"
  "unit uses a directive not in the table" \
    "sed -i '/^\[Service\]/a Frobnicate=yes' $unit" "Frobnicate= is not in the table"
  "logrotate file uses a directive newer than 3.14" \
    "sed -i 's/^\tmissingok/\tmissingok\n\tignoreduplicates/' etc/logrotate.d/loadscope" "ignoreduplicates is not a directive of logrotate 3.14"
  "manual page uses a macro of groff 1.23" \
    "gzip -dc usr/share/man/man8/runlift.8.gz > page && echo '.MR loadscope 8' >> page && gzip -9n < page > usr/share/man/man8/runlift.8.gz && rm page" \
    "runlift.8: .MR is no macro"
  "Depends names libgcc-s1" \
    "sed -i 's/^Depends: .*/&, libgcc-s1 (>= 3.0)/' DEBIAN/control" "'libgcc-s1 (>= 3.0)' cannot be satisfied on Debian 10"
  "Depends names libssl3" \
    "sed -i 's/^Depends: .*/&, libssl3 (>= 3.0.0)/' DEBIAN/control" "'libssl3 (>= 3.0.0)' cannot be satisfied on Debian 11"
  "Depends asks for glibc 2.34" \
    "sed -i 's/libc6 ([^)]*)/libc6 (>= 2.34)/' DEBIAN/control" "'libc6 (>= 2.34)' cannot be satisfied on Debian 10"
  "Depends asks for a libcurl newer than Debian 10's" \
    "sed -i 's/libcurl4 ([^)]*)/libcurl4 (>= 7.74.0)/' DEBIAN/control" "'libcurl4 (>= 7.74.0)' cannot be satisfied on Debian 10"
  "Depends names OpenSSL 3 or 1.1" \
    "sed -i 's/^Depends: .*/&, libssl3 | libssl1.1/' DEBIAN/control" ""
  "Depends asks for an OpenSSL 1.1 newer than Debian 10's, or 3" \
    "sed -i 's/^Depends: .*/&, libssl3 | libssl1.1 (>= 1.1.1d)/' DEBIAN/control" \
    "'libssl3 | libssl1.1 (>= 1.1.1d)' cannot be satisfied on Debian 10"
  "a program loads a library outside the allowed ones" \
    "cp \"\$(command -v dpkg-deb)\" usr/sbin/loadscope" "FAIL loadscope loads libz.so.1"
  "a program of the development build" \
    "cp '$dev_program' usr/sbin/loadscope" "FAIL loadscope loads libstdc++.so.6"
  "a program of the development build needs a newer glibc" \
    "cp '$dev_program' usr/sbin/loadscope" "FAIL loadscope needs GLIBC_2.3"
  "a program with OpenSSL's libcrypto in it (the shared library itself)" \
    "cp \"\$(find /usr/lib -name 'libcrypto.so.*' -type f | head -n 1)\" usr/sbin/runlift" \
    "FAIL runlift holds a copy of OpenSSL's libcrypto"
  "a program that exports its own symbols (PHP's interpreter)" \
    "cp \"\$(readlink -f /usr/bin/php)\" usr/sbin/runlift" "symbols of its own, such as"
)

for ((i = 0; i < ${#cases[@]}; i += 3)); do
  deb=$(repacked changed "${cases[i + 1]}")
  expect "${cases[i]}" "${cases[i + 2]}" "$check" "$deb"
done
exit "$failed"
