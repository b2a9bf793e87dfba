#!/usr/bin/env bash
# The checks `make deb` runs on what the package carries fail each fault and
# pass the built package:
#   - packaging/check-deb.sh, on the package and its debug symbol package
#     (found beside it), for modes and stripping;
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

# shellcheck source=tests/packaging/check_cases.sh
source "$(dirname "$0")/check_cases.sh"

copyright=usr/share/doc/orvane-tools/copyright
copyright_cases=(
  "unchanged" ":" ""
  "a library linked statically without a paragraph" \
    "sed -i 's/^Static-Built-Using: .*/&, zlib (= 1:1.2.11.dfsg-2)/' DEBIAN/control" \
    "zlib is linked statically (Static-Built-Using) but has no paragraph"
  "double-conversion described nowhere" \
    "sed -i 's/Debian source package double-conversion/Debian source package (none)/' $copyright" \
    "double-conversion is linked statically (Static-Built-Using) but has no paragraph"
  "a licence named without its text" \
    "printf '\\nFiles: extra/*\\nCopyright: 2026 someone\\nLicense: BSD-2-clause\\n' >> $copyright" \
    "licence 'BSD-2-clause' (for 'extra/*') has no text"
  "a library linked statically under the LGPL" \
    "printf '\\nLicense: LGPL-3+\\n The text.\\nComment: nettle, Debian source package nettle.\\n' >> $copyright" \
    "'LGPL-3+' covers code linked statically, without an exception"
  "a Files paragraph for a library's files, which are not in this source" \
    "printf '\\nFiles: utf8proc.c\\nCopyright: 2014 Steven G. Johnson\\nLicense: Expat\\nComment: utf8proc, Debian source package utf8proc.\\n' >> $copyright" \
    "the Files paragraph for 'utf8proc.c' describes a Debian source package"
  "a Files field naming the static archive, not the sources" \
    "printf '\\nFiles: usr/lib/x86_64-linux-gnu/libdouble-conversion.a\\nCopyright: 2006 V8\\nLicense: BSD-3-clause\\n' >> $copyright" \
    "names built files, not source files"
  "a permissively licensed library in Built-Using" \
    "sed -i 's/^Built-Using: .*/&, utf8proc (= 2.5.0-1)/' DEBIAN/control" \
    "utf8proc is in Built-Using, but its licence"
  "a GPL-family library missing from Static-Built-Using" \
    "sed -i '/^Static-Built-Using:/s/gcc-10 ([^)]*), //' DEBIAN/control" \
    "gcc-10 is in Built-Using but not in Static-Built-Using"
  "a GPL-family library missing from Built-Using" \
    "sed -i '/^Built-Using:/s/, glibc ([^)]*)//' DEBIAN/control" \
    "glibc is under the GPL family"
  "neither field" "sed -i '/^\\(Static-\\)\\?Built-Using:/d' DEBIAN/control" "neither Built-Using nor Static-Built-Using"
  "not in the machine-readable format" "sed -i 1d $copyright" "not the machine-readable format's Format field"
)
for ((i = 0; i < ${#copyright_cases[@]}; i += 3)); do
  name=${copyright_cases[i]}
  deb=$(repacked copyright "${copyright_cases[i + 1]}")
  expect "copyright: $name" "${copyright_cases[i + 2]}" "$packaging/check-copyright.sh" "$deb"
done

# The whole check of a package with its debug symbols (beside $ORVANE_DEB):
# a builder's umask 002 showing through as a group-writable directory, and
# a program that is not stripped.
dbgsym=$(ls "$(dirname "$ORVANE_DEB")"/orvane-tools-dbgsym_*.deb)
expect "package check: the packages" "" "$packaging/check-deb.sh" "$ORVANE_DEB" "$dbgsym"
deb=$(repacked umask "chmod 0775 usr/share/doc/orvane-tools")
expect "package check: a group-writable directory" "another owner or mode than root's 0644 or 0755: drwxrwxr-x" \
  "$packaging/check-deb.sh" "$deb" "$dbgsym"
deb=$(repacked unstripped "cp '$dev_program' usr/sbin/loadscope")
expect "package check: a program not stripped" "loadscope is not stripped" "$packaging/check-deb.sh" "$deb" "$dbgsym"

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
