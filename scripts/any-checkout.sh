#!/usr/bin/env bash
# Shows that the suite passes wherever the checkout is: clones this tree's
# last commit into a folder under /tmp and into a folder under /var/tmp whose
# path holds a space, and runs the suite in each clone, one after the other.
# Each clone builds from nothing; the old build root is the shared one
# (scripts/old-root.sh path).
#
# Usage: scripts/any-checkout.sh        (as root, like `make test`)
#
# Settings, from the environment:
#   CHECKOUT_TARGET  what runs in each clone: "test" (default) is `make test`,
#                    both builds with the package and systemd tests;
#                    "plain" builds (`make build`) and runs the plain build's
#                    ctest, without the package (a quarter of the time)
#   CHECKOUT_JOBS    parallel jobs of the build and of ctest (default nproc)
#   CHECKOUT_PLACES  the parent folders of the clones, separated by ":"
#                    (default "/tmp:/var/tmp/orvane checkout with space")
#   CHECKOUT_KEEP    1: keep the clones (default: removed at the end)
#   CHECKOUT_LOG_DIR where each clone's output goes (default
#                    build/any-checkout-logs/<date> of this tree)
#
# Prints one line per clone, with its time; exit status 0 when every clone
# passed, 1 when any failed, 2 for a wrong setting.
set -uo pipefail
cd "$(dirname "$0")/.."
source_tree=$(pwd)

target=${CHECKOUT_TARGET:-test}
jobs=${CHECKOUT_JOBS:-$(nproc)}
keep=${CHECKOUT_KEEP:-}
log_dir=${CHECKOUT_LOG_DIR:-$source_tree/build/any-checkout-logs/$(date -u +%Y%m%dT%H%M%SZ)}
if [[ -n "${CHECKOUT_PLACES:-}" ]]; then
  mapfile -t places < <(tr ':' '\n' <<< "$CHECKOUT_PLACES")
else
  places=(/tmp "/var/tmp/orvane checkout with space")
fi

die() {
  echo "any-checkout: $*" >&2
  exit 2
}
[[ "$target" == test || "$target" == plain ]] || die "CHECKOUT_TARGET must be test or plain: $target"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || die "CHECKOUT_JOBS must be a positive number: $jobs"
mkdir -p "$log_dir" || die "cannot make $log_dir"

clones=()
remove_clones() {
  [[ -n "$keep" ]] && return
  local clone
  for clone in "${clones[@]}"; do
    rm -rf "$clone"
    rmdir "$(dirname "$clone")" 2> /dev/null  # a parent made for the clone, once empty
  done
}
trap remove_clones EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs the suite in the clone `$1`; its output goes to `$2`.
run_in_clone() {
  local clone=$1 log=$2
  (
    cd "$clone/orvane-tools" || exit 1
    if [[ "$target" == test ]]; then
      make test JOBS="$jobs"
    else
      make build JOBS="$jobs" && cd build &&
        ctest --output-on-failure -j "$jobs" --timeout 600
    fi
  ) > "$log" 2>&1
}

failed=0
index=0
for place in "${places[@]}"; do
  index=$((index + 1))
  mkdir -p "$place" || die "cannot make $place"
  clone=$(mktemp -d "$place/orvane-any-checkout.XXXXXX") || die "cannot make a folder in $place"
  clones+=("$clone")
  log="$log_dir/clone-$index.log"
  if ! git clone --quiet --no-hardlinks "$source_tree" "$clone/orvane-tools" > "$log" 2>&1; then
    echo "FAIL $clone: git clone failed (see $log)"
    failed=1
    continue
  fi
  begin=$SECONDS
  if run_in_clone "$clone" "$log"; then
    verdict=ok
  else
    verdict=FAIL
    failed=1
  fi
  summary=$(grep -E '^[0-9]+% tests passed' "$log" | tr '\n' ';')
  echo "$verdict $target in \"$clone/orvane-tools\" in $((SECONDS - begin)) s: ${summary:-no ctest summary} (log: $log)"
done
exit $failed
