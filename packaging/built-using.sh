#!/bin/sh
# The substitution variables of Built-Using and Static-Built-Using for
# dh_gencontrol: the source packages linked in statically (from the link maps,
# packaging/static-components.sh), each with its version. A source package
# under the GPL or the LGPL (with the exceptions that allow linking it: GCC's
# runtime, glibc's start-up code) goes into Built-Using, which keeps the exact
# sources in the archive as those licences want; a permissively licensed one
# into Static-Built-Using. The licence is the one debian/copyright gives in the
# paragraphs whose Comment says "Debian source package NAME"; a source package
# without such a paragraph is an error.
# Run where the programs were linked (the old build root).
# Usage: built-using.sh COPYRIGHT MAP...
set -eu
[ $# -ge 2 ] || { echo "usage: built-using.sh COPYRIGHT MAP..." >&2; exit 2; }
copyright=$1
shift

components=$("$(dirname "$0")/static-components.sh" "$@")
# "source licence" for every Files paragraph of the copyright file that names
# a Debian source package in its Comment.
licences=$(awk 'BEGIN { RS = ""; FS = "\n" }
  /(^|\n)Files:/ {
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
    if (match(comment, /Debian source package [a-z0-9][a-z0-9+.-]*/)) {
      source = substr(comment, RSTART + 22, RLENGTH - 22)
      sub(/\.$/, "", source)
      print source "\t" licence
    }
  }' "$copyright")

gpl=""
permissive=""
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
  else
    permissive="${permissive:+$permissive, }$entry"
  fi
done
echo "orvane:Built-Using=$gpl"
echo "orvane:Static-Built-Using=$permissive"
