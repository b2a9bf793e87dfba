#!/bin/sh
# The substitution variables of Built-Using and Static-Built-Using for
# dh_gencontrol: the source packages linked in statically (from the link maps,
# packaging/static-components.sh), each with its version. Static-Built-Using
# names every one of them (deb-control(5): for rebuilds when one changes);
# Built-Using those under the GPL or the LGPL (with the exceptions that allow
# linking them: GCC's runtime, glibc's start-up code), which keeps the exact
# sources in the archive as those licences want. The licence is the one of the
# paragraphs of debian/copyright whose Comment says "Debian source package
# NAME" (the License paragraphs, since these files are not in this source); a
# source package without such a paragraph is an error.
# Run where the programs were linked (the old build root).
# Usage: built-using.sh COPYRIGHT MAP...
set -eu
[ $# -ge 2 ] || { echo "usage: built-using.sh COPYRIGHT MAP..." >&2; exit 2; }
copyright=$1
shift

components=$("$(dirname "$0")/static-components.sh" "$@")
# "source licence" for every Debian source package that the Comment of a
# paragraph of the copyright file names.
licences=$(awk 'BEGIN { RS = ""; FS = "\n" }
  {
    licence = ""; comment = ""; field = ""
    for (i = 1; i <= NF; i++) {
      if ($i ~ /^[A-Za-z-]+:/) {
        field = $i; sub(/:.*/, "", field)
        value = $i; sub(/^[A-Za-z-]+:[ \t]*/, "", value)
        if (field == "License") licence = value
        if (field == "Comment") comment = value
      } else if (field == "Comment") {
        comment = comment " " $i
      }
    }
    gsub(/[ \t]+/, " ", comment)
    while (licence != "" && match(comment, /Debian source package [a-z0-9][a-z0-9+.-]*/)) {
      source = substr(comment, RSTART + 22, RLENGTH - 22)
      sub(/\.$/, "", source)
      print source "\t" licence
      comment = substr(comment, RSTART + RLENGTH)
    }
  }' "$copyright")

gpl=""
all=""
for source in $(echo "$components" | awk '{ print $1 }' | sort -u); do
  version=$(echo "$components" | awk -v s="$source" '$1 == s { print $2; exit }')
  source_licences=$(echo "$licences" | awk -F '\t' -v s="$source" '$1 == s { print $2 }')
  if [ -z "$source_licences" ]; then
    echo "built-using: $source is linked statically but $copyright has no paragraph saying \"Debian source package $source\"" >&2
    exit 1
  fi
  entry="$source (= $version)"
  if echo "$source_licences" | grep -q 'GPL'; then
    gpl="${gpl:+$gpl, }$entry"
  fi
  all="${all:+$all, }$entry"
done
echo "orvane:Built-Using=$gpl"
echo "orvane:Static-Built-Using=$all"
