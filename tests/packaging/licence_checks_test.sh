#!/usr/bin/env bash
# The checks `make deb` runs on what the package carries fail each fault and
# pass the built package:
#   - packaging/check-copyright.sh, on the package ($ORVANE_DEB) unpacked,
#     changed in one way and packed again, case by case;
#   - packaging/check-hardening.sh, on the package with a program of the
#     development build put in (no BIND_NOW, no stack protector, no fortify);
#   - packaging/check-static-copyleft.sh, on small programs linked here with
#     libgcrypt (LGPL) statically and dynamically, stripped and not: a real
#     LGPL archive as the fixture (libgcrypt20-dev, which `make test` installs
#     for it; the programs themselves do not use libgcrypt).
# Usage: licence_checks_test.sh PACKAGING_DIR DEV_PROGRAM
# Exits 77 (skipped) without $ORVANE_DEB.
set -euo pipefail
packaging=$(realpath "$1")
dev_program=$(realpath "$2")

if [[ -z "${ORVANE_DEB:-}" || ! -f "$ORVANE_DEB" ]]; then
  echo "skipped: ORVANE_DEB names no package (make test sets it after make deb)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb --raw-extract "$ORVANE_DEB" "$work/original"

failed=0
# expect NAME EXPECTED COMMAND...: runs the check; EXPECTED "" means it must
# pass, otherwise it must fail saying EXPECTED.
expect() {
  local name=$1 expected=$2 status=0 output
  shift 2
  output=$("$@" 2>&1) || status=$?
  if [[ -z "$expected" ]]; then
    if [[ $status -ne 0 ]]; then
      echo "FAIL $name: the check fails what it should pass:"
      echo "$output"
      failed=1
    else
      echo "ok   $name: passes"
    fi
  elif [[ $status -eq 0 || "$output" != *"$expected"* ]]; then
    echo "FAIL $name: status $status, expected a failure saying \"$expected\":"
    echo "$output"
    failed=1
  else
    echo "ok   $name: $(grep -F -m1 "$expected" <<<"$output")"
  fi
}

# repacked NAME CHANGE: the package changed by CHANGE (run in its unpacked tree).
repacked() {
  rm -rf "$work/changed" "$work/$1.deb"
  cp -a "$work/original" "$work/changed"
  (cd "$work/changed" && eval "$2")
  dpkg-deb --root-owner-group -Znone --build "$work/changed" "$work/$1.deb" >/dev/null
  echo "$work/$1.deb"
}

copyright=usr/share/doc/orvane-tools/copyright
copyright_cases=(
  "unchanged" ":" ""
  "a library linked statically without a paragraph" \
    "sed -i 's/^Built-Using: .*/&, nettle (= 3.7.3-1)/' DEBIAN/control" \
    "nettle is linked statically (Built-Using) but has no paragraph"
  "RE2's paragraph removed" \
    "sed -i '/^Files: .*libre2\\.a/,/^\$/d' $copyright" \
    "re2 is linked statically (Built-Using) but has no paragraph"
  "a licence named without its text" \
    "sed -i '0,/^License: BSD-3-clause\$/s//License: BSD-2-clause/' $copyright" \
    "licence 'BSD-2-clause' (for 'usr/lib/x86_64-linux-gnu/libdouble-conversion.a') has no text"
  "a library linked statically under the LGPL" \
    "printf '\nFiles: usr/lib/x86_64-linux-gnu/libnettle.a\nCopyright: 2001-2021 Niels Möller\nLicense: LGPL-3+\nComment: Debian source package nettle.\n' >> $copyright" \
    "is linked statically under LGPL-3+, without an exception"
  "no Built-Using" "sed -i '/^Built-Using:/d' DEBIAN/control" "no Built-Using field"
  "not in the machine-readable format" "sed -i 1d $copyright" "not the machine-readable format's Format field"
)
for ((i = 0; i < ${#copyright_cases[@]}; i += 3)); do
  name=${copyright_cases[i]}
  deb=$(repacked copyright "${copyright_cases[i + 1]}")
  expect "copyright: $name" "${copyright_cases[i + 2]}" "$packaging/check-copyright.sh" "$deb"
done

expect "hardening: the package" "" "$packaging/check-hardening.sh" "$ORVANE_DEB"
deb=$(repacked hardening "cp '$dev_program' usr/sbin/runlift")
expect "hardening: a program of the development build" "runlift is not linked with BIND_NOW" \
  "$packaging/check-hardening.sh" "$deb"
cat > "$work/unhardened.c" <<'SOURCE'
#include <stdio.h>
#include <string.h>
int main(int argc, char** argv) {
  char name[64];
  strcpy(name, argv[0]);
  printf("%s %d\n", name, argc);
  return 0;
}
SOURCE
cc -O2 -fno-stack-protector -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=0 -no-pie "$work/unhardened.c" -o "$work/unhardened"
deb=$(repacked unhardened "cp '$work/unhardened' usr/sbin/loadscope")
for fault in "loadscope is not a position-independent executable" "loadscope is not linked with BIND_NOW" \
             "loadscope has no stack protector" "loadscope calls no fortified glibc function"; do
  expect "hardening: a program built without it" "$fault" "$packaging/check-hardening.sh" "$deb"
done

cat > "$work/uses_gcrypt.c" <<'SOURCE'
#include <gcrypt.h>
int main(void) { return gcry_check_version(0) == 0; }
SOURCE
cc "$work/uses_gcrypt.c" -o "$work/gcrypt-shared" -lgcrypt
cc "$work/uses_gcrypt.c" -o "$work/gcrypt-static" -Wl,-Bstatic -lgcrypt -lgpg-error -Wl,-Bdynamic
strip -o "$work/gcrypt-stripped" "$work/gcrypt-shared"
expect "static copyleft: libgcrypt loaded at run time" "" \
  "$packaging/check-static-copyleft.sh" "$work/gcrypt-shared" "$dev_program"
expect "static copyleft: libgcrypt linked statically" "holds a statically linked libgcrypt (LGPL-2.1+)" \
  "$packaging/check-static-copyleft.sh" "$work/gcrypt-shared" "$work/gcrypt-static"
expect "static copyleft: a stripped program" "has no symbol table" \
  "$packaging/check-static-copyleft.sh" "$work/gcrypt-stripped"
exit "$failed"
