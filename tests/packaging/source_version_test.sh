#!/usr/bin/env bash
# The version and the upstream tarball packaging/make-source.sh gives, on a
# small repository with a history like the project's: every build of other
# code gets another, higher version (dpkg --compare-versions, of the host and,
# with $ORVANE_OLD_ROOT, of Debian 11), one upstream version always has one
# tarball, and only the files git tracks go into it.
# Usage: source_version_test.sh MAKE_SOURCE
set -euo pipefail
make_source=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$work/repo
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

git init -q "$repo"
cd "$repo"
git config user.email test@orvanesuite.invalid
git config user.name test
commit() {  # commit DATE MESSAGE
  git add -A
  GIT_COMMITTER_DATE="$1" GIT_AUTHOR_DATE="$1" git commit -q -m "$2"
}
entry() {  # entry VERSION: a new top entry of debian/changelog
  {
    printf 'orvane-tools (%s) stable; urgency=medium\n\n  * Release %s.\n\n' "$1" "$1"
    printf ' -- OrvaneSuite appliance maintainers <maintainers@orvanesuite.invalid>  Thu, 17 Dec 2026 14:30:00 +0000\n\n'
    cat debian/changelog 2>/dev/null || true
  } > "$work/changelog"
  mkdir -p debian
  mv "$work/changelog" debian/changelog
}
version() { "$make_source" --version "$repo"; }
source_of() {  # source_of OUT: builds the source into OUT, prints the version
  "$make_source" "$repo" "$1"
}

echo "code 1" > program.cc
entry 1.2.1-1
commit "2026-12-10T10:00:00Z" "release 1.2.1-1"
echo "code 2" > program.cc
entry 1.2.2-4
commit "2026-12-17T14:30:00Z" "release 1.2.2-4"
release=$(version)
[[ $release == 1.2.2-4 ]] || fail "at the release's commit: $release, not 1.2.2-4"

versions=("$release")
for n in 1 2 3; do
  echo "code 2.$n" > program.cc
  # A commit dated earlier than the one before (a clock set wrong) still
  # gets a higher version.
  commit "2026-12-1$((8 - n))T12:00:00Z" "change $n"
  versions+=("$(version)")
done
[[ ${versions[1]} =~ ^1\.2\.2\+git\.1\.20261217\.[0-9a-f]{10}-1$ ]] ||
  fail "the first snapshot is ${versions[1]}, not 1.2.2+git.1.20261217.<commit>-1"

# Uncommitted changes to tracked files: just below the commit's own version,
# above the one before; an untracked file changes nothing.
echo "notes" > LOCAL-NOTES.txt
mkdir -p out && echo "cache" > out/CMakeCache.txt
[[ $(version) == "${versions[3]}" ]] || fail "untracked files changed the version: $(version)"
source_of "$work/clean" >/dev/null
echo "code 2.3 changed" > program.cc
dirty=$(version)
[[ $dirty == *~dirty.* ]] || fail "a tree with uncommitted changes gives $dirty"
source_of "$work/dirty" >/dev/null
tar -xzf "$work/dirty/"*.orig.tar.gz -C "$work/dirty"
grep -qx "code 2.3 changed" "$work/dirty/orvane-tools-${dirty%-1}/program.cc" ||
  fail "the uncommitted change is not in the tarball of $dirty"
git checkout -q program.cc
source_of "$work/again" >/dev/null
orig=$(basename "$(ls "$work/clean/"*.orig.tar.gz)")
cmp -s "$work/clean/$orig" "$work/again/$orig" ||
  fail "two sources of one commit have other tarballs"
members=$(tar -tzf "$work/clean/$orig")
grep -qE 'LOCAL-NOTES|CMakeCache|/debian/' <<<"$members" && fail "the tarball holds untracked files or debian/: $members"
[[ $(head -n 1 "$work/clean/orvane-tools-${versions[3]%-1}/debian/changelog") == *"(${versions[3]})"* ]] ||
  fail "the snapshot's tree has no changelog entry for ${versions[3]}"
rm -rf LOCAL-NOTES.txt out

# The next release raises the upstream version; a Debian revision of it that
# changes only debian/ keeps the first revision's tarball; one that changes
# other files is refused.
entry 1.2.2.1-1
commit "2026-12-18T09:00:00Z" "release 1.2.2.1-1"
versions+=("$(version)" "$dirty")
source_of "$work/r1" >/dev/null
echo "# packaging" > debian/rules
entry 1.2.2.1-2
commit "2026-12-18T10:00:00Z" "release 1.2.2.1-2"
versions+=("$(version)")
source_of "$work/r2" >/dev/null
cmp -s "$work/r1/orvane-tools_1.2.2.1.orig.tar.gz" "$work/r2/orvane-tools_1.2.2.1.orig.tar.gz" ||
  fail "two revisions of upstream 1.2.2.1 have other tarballs"
echo "code 3" > program.cc
entry 1.2.2.1-3
commit "2026-12-18T11:00:00Z" "release 1.2.2.1-3 of other code"
if refused=$(version 2>&1); then
  fail "a revision of 1.2.2.1 with other code was given $refused"
elif [[ $refused != *"takes a new upstream version"* ]]; then
  fail "a revision of 1.2.2.1 with other code was refused with: $refused"
fi

# The order: release, snapshots, the next release, its revision; the dirty
# build between the third snapshot's predecessor and the snapshot itself.
ordered=("${versions[0]}" "${versions[1]}" "${versions[2]}" "$dirty" "${versions[3]}" "${versions[4]}" "${versions[6]}")
compare() {  # compare A B: A < B for every dpkg at hand
  dpkg --compare-versions "$1" lt "$2" || return 1
  if [[ -n "${ORVANE_OLD_ROOT:-}" ]]; then
    chroot "$ORVANE_OLD_ROOT" /usr/bin/dpkg --compare-versions "$1" lt "$2" || return 1
  fi
}
for ((i = 1; i < ${#ordered[@]}; i++)); do
  compare "${ordered[i - 1]}" "${ordered[i]}" || fail "${ordered[i - 1]} is not below ${ordered[i]}"
done
echo "versions in order: ${ordered[*]}"
[[ -n "${ORVANE_OLD_ROOT:-}" ]] && echo "(compared by the dpkg of the host and of $ORVANE_OLD_ROOT)"

# A shallow clone fetches the history it needs from its origin and gets the
# version of a full clone; one that cannot cannot count the commits: refused,
# not guessed.
snapshot=${versions[1]#*.20261217.}
git tag first-snapshot "${snapshot%-1}"
git -c advice.detachedHead=false clone -q --depth 1 --branch first-snapshot "file://$repo" "$work/shallow"
shallow_version=$("$make_source" --version "$work/shallow" 2>/dev/null) || shallow_version="refused"
[[ $shallow_version == "${versions[1]}" ]] ||
  fail "a shallow clone with its origin was given $shallow_version, not ${versions[1]}"
git -c advice.detachedHead=false clone -q --depth 1 --branch first-snapshot "file://$repo" "$work/shallow-alone"
git -C "$work/shallow-alone" remote remove origin
if "$make_source" --version "$work/shallow-alone" >/dev/null 2>&1; then
  fail "a shallow clone without its history was given a version"
fi

[[ $failures -eq 0 ]] && echo "ok   versions and tarballs of releases and snapshots"
exit $((failures > 0))
