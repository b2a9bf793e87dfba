#!/usr/bin/env bash
# The old build root: a Debian 11 (bullseye) system made with debootstrap, in
# which `make deb` builds the package that ships to appliances (Debian 10 and
# later). Building against bullseye's glibc 2.31 and GCC 10 with the policy
# check of packaging/check-portability.sh keeps the programs loadable on
# Debian 10's glibc 2.28.
#
# The root is kept between runs under $OLD_ROOT_CACHE, named after a digest of
# its suite and package list: a changed list makes a new root beside the old
# ones, which stay (a build of another commit, or one running now, may use
# them). Making it takes six to eleven minutes and a few hundred MB of
# downloads; the packages come from the Debian mirror that the host's apt uses.
#
# Every user of a root holds a shared lock on ROOT.lock for as long as it uses
# it (`run`, `hold`). Roots are removed only by `prune`, and only under an
# exclusive lock on each, taken without waiting: a root in use is never
# removed. (A script of an earlier version takes no such lock: prune only
# while no build of such a version runs.)
#
# Usage (as root):
#   scripts/old-root.sh path                       make the root when missing; print its path
#                                                  (not held: for a use that `prune` may not
#                                                  outlast, use `hold`)
#   scripts/old-root.sh hold CMD...                run CMD with the root held and its path
#                                                  in ORVANE_OLD_ROOT
#   scripts/old-root.sh run SOURCE BUILD CMD...    run CMD inside the root, with SOURCE shown
#                                                  read-only at /src and BUILD writable at /build
#   scripts/old-root.sh prune                      remove the roots of other package lists
#                                                  that nobody holds (nothing else removes one)
# The root is entered with chroot in a private mount namespace: nothing mounted
# for a run outlives it or shows on the host. Inside, only the root's own
# programs and libraries are used, with a clean environment.
set -euo pipefail

suite=bullseye
cache=${OLD_ROOT_CACHE:-/var/cache/orvane-tools}
# What the build of the programs and of the package (debhelper), the package
# test (systemd-analyze verify looks up the unit's manual page with man), the
# systemd test (which boots this systemd, Debian 11's 247, and rotates the log)
# and the SHA-256 benchmark (openssl dgst) inside the root need.
packages=(
  g++ cmake make pkg-config dpkg-dev file debhelper openssl
  libcurl4-openssl-dev libre2-dev libutf8proc-dev libdouble-conversion-dev
  groff-base php-cli
  systemd logrotate man-db
  lintian
)

die() { echo "old-root: $*" >&2; exit 1; }

# The Debian mirror of the host's apt sources (the entry for the host's own
# release), else Debian's redirector.
host_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  local files=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  local found
  found=$(awk -v codename="$codename" '
    # One-line form: deb [options] URI suite components
    $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      if ($(i + 1) == codename) { print $i; exit }
    }
    # deb822 form: stanzas of "Field: value" lines
    /^URIs:/ { uris = $2 }
    /^Suites:/ { for (j = 2; j <= NF; j++) if ($j == codename) suite_match = 1 }
    /^[[:space:]]*$/ { if (suite_match && uris != "") { print uris; exit } uris = ""; suite_match = 0 }
    END { if (suite_match && uris != "") print uris }
  ' "${files[@]}" 2>/dev/null | head -n 1)
  echo "${found:-http://deb.debian.org/debian}"
}

root_key() {
  printf '%s\n' "$suite" minbase "${packages[@]}" | sort | sha256sum | cut -c1-16
}

# Opens ROOT.lock on descriptor $held_lock and takes a shared lock on it: the
# root is not removed while this process (or a child that inherits the
# descriptor) lives.
hold_root() {
  exec {held_lock}>>"$1.lock"
  flock --shared "$held_lock"
}

# Removes the roots of other package lists that nobody holds (`prune`).
# Called with the making lock held, so that no root is being made meanwhile.
prune_others() {
  local keep=$1 other lock
  for other in "$cache/$suite"-*; do
    [[ -d $other && $other != "$keep" && $other != *.partial ]] || continue
    exec {lock}>>"$other.lock"
    if flock --exclusive --nonblock "$lock"; then
      # .complete first: a user that gets the lock afterwards sees no root.
      rm -f "$other/.complete"
      rm -rf "$other"
      echo "old-root: removed $other (another package list, not in use)" >&2
    else
      echo "old-root: kept $other (another package list, in use)" >&2
    fi
    exec {lock}>&-
  done
}

# Makes the root when it is missing, holds it (hold_root) and sets $root.
ensure_root() {
  [[ $(id -u) -eq 0 ]] || die "making and entering the root needs root"
  root=$cache/$suite-$(root_key)
  mkdir -p "$cache"
  hold_root "$root"
  [[ -f $root/.complete ]] && return
  local lock
  exec {lock}>"$cache/.lock"
  flock "$lock"
  if [[ ! -f $root/.complete ]]; then
    command -v debootstrap >/dev/null || die "debootstrap is not installed (scripts/install-deps.sh debootstrap)"
    local mirror include
    mirror=$(host_mirror)
    include=$(IFS=,; echo "${packages[*]}")
    echo "old-root: making the $suite root from $mirror in $root (several minutes, once)" >&2
    rm -rf "$root.partial" "$root"
    local start=$SECONDS
    if ! debootstrap --variant=minbase --include="$include" "$suite" "$root.partial" "$mirror" \
         >"$cache/debootstrap.log" 2>&1; then
      tail -n 30 "$cache/debootstrap.log" >&2
      die "debootstrap failed; its log is $cache/debootstrap.log"
    fi
    # Nothing of the host's apt state is needed later; the package caches go.
    rm -rf "$root.partial"/var/cache/apt/archives/*.deb
    mkdir -p "$root.partial/src" "$root.partial/build"
    mv "$root.partial" "$root"
    touch "$root/.complete"
    echo "old-root: made in $((SECONDS - start)) s" >&2
  fi
  exec {lock}>&-
}

run_in_root() {
  local source build
  source=$(realpath "$1")
  build=$(realpath -m "$2")
  shift 2
  [[ $# -gt 0 ]] || die "run: no command"
  mkdir -p "$build"
  ensure_root
  # In a mount namespace of its own: the source read-only, the build directory
  # writable, /proc, /dev and a fresh /tmp; then chroot with a clean environment.
  unshare --mount --propagation private -- /bin/bash -euo pipefail -c '
    root=$1 source=$2 build=$3
    shift 3
    mount --bind "$source" "$root/src"
    mount -o remount,bind,ro "$root/src"
    mount --bind "$build" "$root/build"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
      HOME=/root LANG=C.UTF-8 "$@"
  ' old-root "$root" "$source" "$build" "$@"
}

case "${1:-}" in
path) ensure_root; echo "$root" ;;
hold)
  shift; [[ $# -ge 1 ]] || die "usage: old-root.sh hold CMD..."
  ensure_root
  ORVANE_OLD_ROOT=$root exec "$@"
  ;;
prune)
  [[ $(id -u) -eq 0 ]] || die "pruning needs root"
  mkdir -p "$cache"
  exec {making}>"$cache/.lock"
  flock "$making"
  prune_others "$cache/$suite-$(root_key)"
  ;;
run) shift; [[ $# -ge 3 ]] || die "usage: old-root.sh run SOURCE BUILD CMD..."; run_in_root "$@" ;;
*) die "usage: old-root.sh path | hold CMD... | run SOURCE BUILD CMD... | prune" ;;
esac
