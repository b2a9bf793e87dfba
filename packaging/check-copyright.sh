#!/usr/bin/env bash
# The package's copyright file against what its programs carry: a file in
# Debian's machine-readable format whose first Files paragraph is the
# vendor's, with a paragraph for every source package that Built-Using names
# (the libraries linked statically, read from the link maps when the package
# was built). Fails, naming each fault, when
#   - a source package of Built-Using has no Files paragraph whose Comment
#     says "Debian source package NAME";
#   - a licence named in a Files paragraph has no text (neither in the
#     paragraph nor in a License paragraph of its own);
#   - a linked library's paragraph has a GPL or LGPL licence without an
#     exception that allows linking it into the vendor's programs.
# Usage: packaging/check-copyright.sh PACKAGE.deb
set -euo pipefail
# shellcheck source=packaging/deb-check-common.sh
source "$(dirname "$0")/deb-check-common.sh"
copyright=$work/root/usr/share/doc/orvane-tools/copyright
[[ -f $copyright ]] || { echo "FAIL no /usr/share/doc/orvane-tools/copyright"; exit 1; }

head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright: the first line is not the machine-readable format's Format field"

# One line per paragraph: "files licence has-text(0/1) comment", separated by
# the unit separator (\037),
# continuation lines joined.
paragraphs=$(awk 'BEGIN { RS = ""; FS = "\n" }
  {
    files = ""; licence = ""; text = 0; comment = ""; field = ""
    for (i = 1; i <= NF; i++) {
      line = $i
      if (line ~ /^[A-Za-z-]+:/) {
        field = line; sub(/:.*/, "", field)
        value = line; sub(/^[A-Za-z-]+:[ \t]*/, "", value)
        if (field == "Files") files = value
        if (field == "License") licence = value
        if (field == "Comment") comment = value
      } else {
        sub(/^[ \t]+/, "", line)
        if (field == "License") text = 1
        if (field == "Comment") comment = comment " " line
        if (field == "Files") files = files " " line
      }
    }
    printf "%s\037%s\037%d\037%s\n", files, licence, text, comment
  }' "$copyright")

# Licence texts: License paragraphs of their own, and Files paragraphs with
# the text inline.
texts=$(awk -F'\037' '$3 == 1 { print $2 }' <<<"$paragraphs")
while IFS=$'\037' read -r files licence _ comment; do
  [[ -n "$files" ]] || continue
  [[ -n "$licence" ]] || { fail "copyright: the paragraph for '$files' names no licence"; continue; }
  grep -qxF "$licence" <<<"$texts" && continue
  for name in $(sed -E 's/ (and|or) /\n/g' <<<"$licence" | sed -E 's/^ +| +$//g; s/ /_/g'); do
    grep -qxF "${name//_/ }" <<<"$texts" || fail "copyright: licence '${name//_/ }' (for '$files') has no text"
  done
  if [[ "$comment" == *"Debian source package"* && "$licence" =~ GPL && "$licence" != *exception* ]]; then
    fail "copyright: '$files' is linked statically under $licence, without an exception allowing it"
  fi
done <<<"$paragraphs"

built_using=$(dpkg-deb --field "$deb" Built-Using)
[[ -n "$built_using" ]] || fail "the package has no Built-Using field (the statically linked source packages)"
comments=$(awk -F'\037' '$1 != "" { print $4 }' <<<"$paragraphs" | tr -s ' ')
for source in $(awk -F', *' '{ for (i = 1; i <= NF; i++) { split($i, word, " "); print word[1] } }' <<<"$built_using"); do
  grep -qE "Debian source package $source([^a-z0-9+-]|$)" <<<"$comments" ||
    fail "copyright: $source is linked statically (Built-Using) but has no paragraph whose Comment says \"Debian source package $source\""
done

[[ $failures -eq 0 ]] && echo "ok   copyright covers what is linked statically: $built_using"
exit $((failures > 0))
