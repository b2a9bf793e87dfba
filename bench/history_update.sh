#!/usr/bin/env bash
# One sample's history updates at 10^4, 10^5, 10^6 and 3x10^6 entries per
# history, side by side in one run:
#  - `loadscope -run` (one whole sample: both histories), inside a throwaway
#    root (the build's throwaway_root: an overlay over /) where
#    /etc/orvanesuite/ is this benchmark's own directory, so nothing of the
#    machine is written;
#  - PHP's round trip on copies of the same two files: unserialize, add the
#    next key, ksort(SORT_STRING), serialize, write;
#  - the machine's floor: cat reading both files and writing them anew;
#  - with a second build directory, the `loadscope -run` of that build (an
#    earlier version, say) on the same files.
# CPU time is user + system, not wall time: a sample also waits its
# one-second CPU window, which costs no CPU. The kernel splits it into user
# and system time by sampling at its tick, so the split is rough for short
# runs (the sum is exact). Peak is the peak resident memory.
# At the largest size it also prints the daemon's CPU time per sample
# (ParseSystem in one long-lived process, as the daemon runs it) and the wall
# time of one history update, waiting for the disk included.
# The history files are generated for each run in a temporary directory.
#
# Usage: bench/history_update.sh BUILD_DIR [EARLIER_BUILD_DIR]
# HISTORY_SIZES overrides the sizes (entries per history).
set -euo pipefail
build_dir=$(realpath "$1")
earlier_dir=$( [[ -n "${2:-}" ]] && realpath "$2" || true)
here=$(dirname "$(realpath "$0")")
sizes=${HISTORY_SIZES:-10000 100000 1000000 3000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{data,php,cat}

# Inside the root, the build trees and this directory read-only and the
# benchmark's directories writable, all at their own paths.
"$build_dir/bin/throwaway_root" --read-only "$build_dir" ${earlier_dir:+--read-only "$earlier_dir"} \
  --read-only "$here" --bind "$work/data" --bind "$work/php" --bind "$work/cat" \
  --bind "$work/data:/etc/orvanesuite" "$work/root" \
  chroot "$work/root/merged" bash -s "$work" "$build_dir" "$earlier_dir" "$here" "$sizes" <<'INNER'
set -euo pipefail
work=$1 build_dir=$2 earlier_dir=$3 here=$4 sizes=$5
driver="$build_dir/bin/history_update_bench"
data="$work/data"
files=(DASHBOARD_CPU_MAP DASHBOARD_CPU_MEM)

# The median of the driver's "<cpu ms> <peak KiB> <user ms> <system ms>" lines, by CPU time.
median() { sort -n | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }
# Runs "$@" $runs times under the driver's measure; prints the median line.
# Each run starts with every file written out, as the daemon's does ten
# seconds after the last sample.
measure_runs() {
  local runs=$1; shift
  for _ in $(seq "$runs"); do sync; "$driver" measure "$@"; done | median
}
php_round_trip() {
  for _ in $(seq "$1"); do
    for f in "${files[@]}"; do cp "$data/$f" "$work/php/$f"; done
    sync
    "$driver" measure php -d memory_limit=-1 "$here/history_update.php" "$work/php/${files[0]}" "$work/php/${files[1]}"
  done | median
}
cat_floor() {
  for _ in $(seq "$1"); do
    rm -f "$work"/cat/*
    sync
    "$driver" measure sh -c "cat '$data/${files[0]}' > '$work/cat/a' && cat '$data/${files[1]}' > '$work/cat/b'"
  done | median
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

printf '%-9s %7s | %8s %6s %6s %8s | %8s %8s | %8s %8s | %6s | %6s %7s\n' entries MB \
  "-run ms" user sys "peak KiB" "earlier" "peak KiB" "php ms" "peak KiB" "ratio" "cat ms" "-run/cat"
previous_entries="" previous_cpu=""
for entries in $sizes; do
  "$driver" make "$data/${files[0]}" "$entries" cpu
  "$driver" make "$data/${files[1]}" "$entries" memory
  megabytes=$(du -cb "$data/${files[0]}" "$data/${files[1]}" | awk 'END { printf "%.1f", $1 / 1e6 }')
  runs=7 php_runs=$(( entries >= 1000000 ? 3 : 5 ))
  read -r ours ours_peak ours_user ours_system < <(measure_runs "$runs" "$build_dir/bin/loadscope" -run)
  earlier="-" earlier_peak="-" earlier_runs=0
  if [[ -n "$earlier_dir" ]]; then
    earlier_runs=$(( entries >= 1000000 ? 3 : 7 ))
    read -r earlier earlier_peak _ < <(measure_runs "$earlier_runs" "$earlier_dir/bin/loadscope" -run)
  fi
  read -r php php_peak _ < <(php_round_trip "$php_runs")
  read -r floor _ < <(cat_floor "$runs")
  printf '%-9s %7s | %8s %6s %6s %8s | %8s %8s | %8s %8s | %6s | %6s %7s\n' "$entries" "$megabytes" \
    "$ours" "$ours_user" "$ours_system" "$ours_peak" "$earlier" "$earlier_peak" "$php" "$php_peak" \
    "$(ratio "$ours" "$php")" "$floor" "$(ratio "$ours" "$floor")"
  if [[ -n "$previous_entries" ]]; then
    echo "          ${entries}/${previous_entries} = $(ratio "$entries" "$previous_entries")x the entries:" \
      "$(ratio "$ours" "$previous_cpu")x the -run CPU time"
  fi
  previous_entries=$entries previous_cpu=$ours
  # PHP reads what loadscope wrote: keys 1 to n, nothing lost.
  expected=$(( entries + runs + earlier_runs ))
  for f in "${files[@]}"; do
    php -d memory_limit=-1 -r '$a = unserialize(file_get_contents($argv[1]));
      exit(is_array($a) && count($a) == $argv[2] && min(array_keys($a)) == 1 && max(array_keys($a)) == $argv[2] ? 0 : 1);' \
      "$data/$f" "$expected" || echo "          ($f is not a history of $expected entries: check the benchmark)"
  done
done
echo "the daemon's CPU time per sample at $previous_entries entries (median of 5 samples in one process):" \
  "$("$driver" sample "$data" 5 2>/dev/null) ms"
# Wall time, not CPU time: it includes waiting for the disk, which has the
# new file's data (fsync) before the rename and the directory after it.
echo "one history update's wall time at $previous_entries entries, new file and directory synced" \
  "(median of 7 updates in one process): $("$driver" update "$data/${files[0]}" 7) ms"
INNER
