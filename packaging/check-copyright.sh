#!/usr/bin/env bash
# The package's copyright file against what its programs carry: a file in
# Debian's machine-readable format whose one Files paragraph is the vendor's
# ("Files: *", this source), with a License paragraph whose Comment describes
# each source package that Built-Using or Static-Built-Using names (the
# libraries linked statically, read from the link maps when the package was
# built): those files are not in this source, so no Files paragraph may name
# them. Fails, naming each fault, when
#   - a source package of those fields has no License paragraph whose
#     Comment says "Debian source package NAME";
#   - a Files paragraph describes a Debian source package, or names a built
#     file (a static archive, an object, a path under /usr/lib);
#   - a licence named in a Files paragraph has no text (neither in the
#     paragraph nor in a License paragraph of its own);
#   - a linked library's paragraph has a GPL or LGPL licence without an
#     exception that allows linking it into the vendor's programs;
#   - the fields split the sources wrongly: Static-Built-Using names every
#     source package linked in statically, Built-Using those under the GPL
#     family (whose sources the archive must keep) and no others.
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
  if [[ "$comment" == *"Debian source package"* && "$licence" =~ GPL && "$licence" != *exception* ]]; then
    fail "copyright: '$licence' covers code linked statically, without an exception allowing it"
  fi
  [[ -n "$files" ]] || continue
  if [[ "$comment" == *"Debian source package"* ]]; then
    fail "copyright: the Files paragraph for '$files' describes a Debian source package: files not in this source take no Files paragraph"
  fi
  [[ -n "$licence" ]] || { fail "copyright: the paragraph for '$files' names no licence"; continue; }
  if grep -qE '(^| )(/?usr/lib/|[^ ]*\.(a|o)($| |\())' <<<"$files"; then
    fail "copyright: Files '$files' names built files, not source files"
  fi
  if ! grep -qxF "$licence" <<<"$texts"; then
    for name in $(sed -E 's/ (and|or) /\n/g' <<<"$licence" | sed -E 's/^ +| +$//g; s/ /_/g'); do
      grep -qxF "${name//_/ }" <<<"$texts" || fail "copyright: licence '${name//_/ }' (for '$files') has no text"
    done
  fi
done <<<"$paragraphs"

built_using=$(dpkg-deb --field "$deb" Built-Using)
static_built_using=$(dpkg-deb --field "$deb" Static-Built-Using)
[[ -n "$built_using$static_built_using" ]] ||
  fail "the package has neither Built-Using nor Static-Built-Using (the statically linked source packages)"
names_of() { awk -F', *' '{ for (i = 1; i <= NF; i++) { split($i, word, " "); if (word[1] != "") print word[1] } }' <<<"$1"; }
# "source licence" per paragraph naming a Debian source package.
source_licences=$(awk -F'\037' '$2 != "" { c = $4; gsub(/ +/, " ", c)
  while (match(c, /Debian source package [a-z0-9][a-z0-9+.-]*/)) {
    s = substr(c, RSTART + 22, RLENGTH - 22); sub(/\.$/, "", s); print s "\037" $2; c = substr(c, RSTART + RLENGTH)
  } }' <<<"$paragraphs")
check_sources() {  # check_sources FIELD NAMES GPL(yes/no)
  local field=$1 names=$2 want_gpl=$3 source licences
  for source in $names; do
    licences=$(awk -F'\037' -v s="$source" '$1 == s { print $2 }' <<<"$source_licences")
    if [[ -z "$licences" ]]; then
      fail "copyright: $source is linked statically ($field) but has no paragraph whose Comment says \"Debian source package $source\""
    elif [[ $want_gpl == yes ]] && ! grep -q GPL <<<"$licences"; then
      fail "$source is in Built-Using, but its licence ($(tr '\n' ';' <<<"$licences")) is permissive: it belongs in Static-Built-Using alone"
    elif [[ $want_gpl == any ]] && grep -q GPL <<<"$licences" && ! grep -qw "$source" <<<"$(names_of "$built_using")"; then
      fail "$source is under the GPL family ($(tr '\n' ';' <<<"$licences")) but not in Built-Using"
    fi
  done
}
check_sources Built-Using "$(names_of "$built_using")" yes
check_sources Static-Built-Using "$(names_of "$static_built_using")" any
for source in $(names_of "$built_using"); do
  grep -qxF "$source" <<<"$(names_of "$static_built_using")" ||
    fail "$source is in Built-Using but not in Static-Built-Using, which names every source linked in statically"
done

[[ $failures -eq 0 ]] && echo "ok   copyright covers what is linked statically: Built-Using: $built_using; Static-Built-Using: $static_built_using"
exit $((failures > 0))
