#!/usr/bin/env bash
# Prepares the Debian source of one commit for dpkg-buildpackage: the upstream
# tarball ORIG and the unpacked tree with debian/, both from the files git
# tracks (`git archive`), never from the working tree as it lies: untracked
# files (notes, build directories) are never part of it.
#
# The version:
#   - HEAD is the commit that added the latest entry of debian/changelog (the
#     release commit): that entry's version, e.g. 1.2.2.1-1. Its upstream
#     tarball is made from the commit that first named its upstream version in
#     debian/changelog, so that every Debian revision of one upstream version
#     has the same tarball; a later revision whose files outside debian/ differ
#     from that commit's is refused (it needs a new upstream version).
#   - any later commit: a snapshot, with its own upstream version
#       <release upstream>+git.<commits since the release>.<commit date>.<commit>-1
#     e.g. 1.2.2+git.43.20261217.9297002cdc-1. The count of commits grows
#     along every line of history, so a later commit's snapshot is higher; it
#     is above the release it follows and below the next release, which must
#     raise the upstream version (1.2.2 < 1.2.2+git.… < 1.2.2.1). The tree gets
#     a changelog entry for it (dated like the commit).
#   - tracked files (git's index) changed but not committed: the snapshot version of HEAD
#     followed by ~dirty.<digest of the tree>, which is just below HEAD's own
#     snapshot: a development build, never one to ship (two of them from one
#     commit are in no order). Untracked files play no part.
# Everything is dated by the commit (SOURCE_DATE_EPOCH comes from the
# changelog's latest entry), so that the same commit gives the same bytes.
#
# Usage: make-source.sh REPOSITORY OUT_DIR
#   Writes OUT_DIR/orvane-tools_UPSTREAM.orig.tar.gz and
#   OUT_DIR/orvane-tools-UPSTREAM/, and prints the version.
# Also: make-source.sh --version REPOSITORY  prints the version alone.
set -euo pipefail
umask 022
die() { echo "make-source: $*" >&2; exit 1; }

version_only=0
if [[ ${1:-} == --version ]]; then
  version_only=1
  shift
fi
[[ $# -eq $((2 - version_only)) ]] || die "usage: make-source.sh REPOSITORY OUT_DIR | --version REPOSITORY"
repository=$1
cd "$repository"
git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  die "$repository is not a git checkout: the source is made from a commit"
# A shallow clone first fetches the history it lacks from where it was cloned
# from; only where that fails is it refused.
if [[ $(git rev-parse --is-shallow-repository) == true ]]; then
  git fetch -q --unshallow </dev/null >&2 || true
  [[ $(git rev-parse --is-shallow-repository) == false ]] ||
    die "the clone is shallow and its history cannot be fetched: the snapshot version counts the commits since the release (git fetch --unshallow)"
fi

package=orvane-tools
changelog=debian/changelog
# The latest entry as committed at HEAD.
committed_changelog=$(git show HEAD:$changelog)
release=$(dpkg-parsechangelog --file - --show-field Version <<<"$committed_changelog")
release_upstream=${release%-*}
distribution=$(dpkg-parsechangelog --file - --show-field Distribution <<<"$committed_changelog")
maintainer=$(dpkg-parsechangelog --file - --show-field Maintainer <<<"$committed_changelog")

# The newest commit that added the line of an entry: that entry's commit.
commit_adding() {
  git log -1 --format=%H -S"$1" -- "$changelog"
}
release_commit=$(commit_adding "$package ($release)")
[[ -n $release_commit ]] || die "no commit adds the entry $release of $changelog"
head=$(git rev-parse HEAD)

# The tracked files (those in git's index, new ones added there included) as
# they are in the working tree: HEAD's tree when nothing is changed.
index=$(mktemp)
trap 'rm -f "$index"' EXIT
cp "$(git rev-parse --git-path index)" "$index"
GIT_INDEX_FILE=$index git add --update
tree=$(GIT_INDEX_FILE=$index git write-tree)
head_tree=$(git rev-parse "HEAD^{tree}")

if [[ $head == "$release_commit" && $tree == "$head_tree" ]]; then
  version=$release
  upstream=$release_upstream
  # The upstream tarball of every revision of this upstream version: from the
  # commit that named it first.
  first=$(git log --reverse --format=%H -S"$package ($upstream-" -- "$changelog")
  first=${first%%$'\n'*}
  if [[ -n $(git diff --name-only "$first" "$head" -- . ':(exclude)debian') ]]; then
    die "$release: files outside debian/ changed since $first gave upstream $upstream its tarball; a release of other code takes a new upstream version"
  fi
  orig_tree=$first
  orig_time=$(git log -1 --format=%ct "$first")
  snapshot=0
else
  count=$(git rev-list --count "$release_commit..$head")
  date=$(TZ=UTC git log -1 --format=%cd --date=format-local:%Y%m%d "$head")
  upstream=$release_upstream+git.$count.$date.$(cut -c1-10 <<<"$head")
  if [[ $tree != "$head_tree" ]]; then
    upstream=$upstream~dirty.$(cut -c1-8 <<<"$tree")
  fi
  version=$upstream-1
  orig_tree=$tree
  orig_time=$(git log -1 --format=%ct "$head")
  snapshot=1
fi
if [[ $version_only -eq 1 ]]; then
  echo "$version"
  exit 0
fi

out=$2
mkdir -p "$out"
out=$(realpath "$out")
timestamp=$(git log -1 --format=%ct "$head")  # the snapshot entry's
source_dir=$out/$package-$upstream
orig=$out/${package}_$upstream.orig.tar.gz
rm -rf "$source_dir" "$orig"
mkdir -p "$source_dir"
# The tarball: fixed order, times, owners and modes.
git archive --format=tar "$orig_tree" -- . ':(exclude)debian' |
  tar -x --no-same-permissions --warning=no-timestamp -C "$source_dir"
(cd "$out" && tar --sort=name --mtime="@$orig_time" --owner=0 --group=0 --numeric-owner \
  --mode='u+rw,go-w,go+rX' -cf - "$package-$upstream" | gzip -9 -n > "$orig")
# The tree to build: the upstream files and debian/ of the tree being built.
rm -rf "$source_dir"
mkdir -p "$source_dir"
git archive --format=tar "$tree" | tar -x --no-same-permissions --warning=no-timestamp -C "$source_dir"

if [[ $snapshot -eq 1 ]]; then
  {
    echo "$package ($version) $distribution; urgency=medium"
    echo
    echo "  * Snapshot of commit $head,"
    echo "    $count commits after $release."
    [[ $tree == "$head_tree" ]] || echo "    With changes not committed (tree $(cut -c1-12 <<<"$tree")): not for release."
    echo
    echo " -- $maintainer  $(LC_ALL=C TZ=UTC date --date="@$timestamp" -R)"
    echo
    cat "$source_dir/$changelog"
  } > "$source_dir/$changelog.new"
  mv "$source_dir/$changelog.new" "$source_dir/$changelog"
fi
echo "$version"
