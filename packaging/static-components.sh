#!/bin/sh
# What a link put into a program from outside the build: the static archives
# it took members from and the objects it loaded (the C runtime's start and
# end files), read from the linker maps, with the Debian package holding each
# and that package's source package and version. Run where the programs were
# linked (the old build root): the packages are looked up in its dpkg database.
# Prints one line per file, sorted: "SOURCE VERSION PACKAGE FILE".
# Usage: static-components.sh MAP...
set -eu
[ $# -gt 0 ] || { echo "usage: static-components.sh MAP..." >&2; exit 2; }

# An archive shows in the map's first section as "ARCHIVE(MEMBER)" at the
# start of a line for each member it gave; an object as "LOAD OBJECT".
files=$(sed -nE 's|^(/[^ (]+\.a)\(.*|\1|p; s|^LOAD (/[^ ]+\.o)$|\1|p' "$@" | sort -u)
for file in $files; do
  path=$(realpath "$file")
  package=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1) || true
  if [ -z "$package" ]; then
    echo "static-components: no package holds $path" >&2
    exit 1
  fi
  dpkg-query -W -f="\${source:Package} \${source:Version} $package $path\n" "$package"
done | sort -u
